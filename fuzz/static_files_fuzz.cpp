// libFuzzer target: the request headers the static files read (Range,
// If-Range, If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since)
// against a real file of fuzzed size and age, and the HTTP dates alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "web/static_files.hpp"

using Calvorex::Fuzz::MemFile;
using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;
using Clock = std::chrono::system_clock;

namespace {

// A parsed date written again reads back as the same instant (unless the
// reading's leniency, a 31st of any month or a 60th second, carried it past
// the year 9999 that the format can hold).
void CheckDate(const std::string& text) {
  auto t = Web::ParseHttpDate(text);
  if (!t) return;
  std::string again = Web::FormatHttpDate(*t);
  if (again.size() != 29) {
    FUZZ_CHECK(text.substr(12, 4) == "9999");
    return;
  }
  auto back = Web::ParseHttpDate(again);
  FUZZ_CHECK(back && *back == *t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  QuietLog quiet;
  FuzzedDataProvider in(data, size);

  uint64_t file_size = in.ConsumeIntegralInRange<uint64_t>(0, 4096);
  int64_t modified = in.ConsumeIntegralInRange<int64_t>(0, 4'102'444'800);  // up to 2100
  static const char* kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  Web::Request req;
  req.method = kMethods[in.ConsumeIntegralInRange<size_t>(0, 3)];
  static const char* kHeaders[] = {"Range",         "If-Range",          "If-Match",
                                   "If-None-Match", "If-Modified-Since", "If-Unmodified-Since"};
  for (const char* name : kHeaders) {
    if (in.ConsumeBool()) req.headers.emplace_back(name, in.ConsumeRandomLengthString(64));
  }
  std::string date = in.ConsumeRemainingBytesAsString();
  CheckDate(date);
  for (const auto& [name, value] : req.headers) CheckDate(value);
  (void)Web::ContentTypeByName(date);

  file.Write(std::string(file_size, 'x'));
  file.SetModified(static_cast<time_t>(modified));
  Web::Response r = Web::ServeFile(req, file.Path());

  switch (r.status) {
    case 200:
      FUZZ_CHECK(r.file_offset == 0 && r.file_length == static_cast<int64_t>(file_size));
      break;
    case 206: {
      FUZZ_CHECK(r.file_length >= 1);
      FUZZ_CHECK(r.file_offset + static_cast<uint64_t>(r.file_length) <= file_size);
      std::string want = "bytes " + std::to_string(r.file_offset) + "-" +
                         std::to_string(r.file_offset + static_cast<uint64_t>(r.file_length) - 1) + "/" +
                         std::to_string(file_size);
      bool found = false;
      for (const auto& [k, v] : r.headers) found |= k == "Content-Range" && v == want;
      FUZZ_CHECK(found);
      break;
    }
    case 304:
    case 412:
      FUZZ_CHECK(r.head_only && r.file_path.empty());
      break;
    case 416:
      FUZZ_CHECK(r.file_path.empty());
      break;
    default:
      FUZZ_CHECK(!"unexpected status");
  }
  // Last-Modified, or for 416 the Content-Range of the whole file.
  FUZZ_CHECK(!r.headers.empty());
  return 0;
}
