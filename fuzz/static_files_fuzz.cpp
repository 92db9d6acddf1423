// libFuzzer target: the request headers the static files read (Range,
// If-Range, If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since)
// against a real file of fuzzed size and age, and the HTTP dates alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "web/static_files.hpp"

using Calvorex::Fuzz::MemFile;
using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;
using Clock = std::chrono::system_clock;

namespace {

// A parsed date written again reads back as the same instant, unless it
// lay beyond the clock's range (then it reads as the clock's first or last
// instant).
void CheckDate(const std::string& text) {
  auto t = Web::ParseHttpDate(text);
  if (!t || *t == Clock::time_point::min() || *t == Clock::time_point::max()) return;
  std::string again = Web::FormatHttpDate(*t);
  FUZZ_CHECK(again.size() == 29);
  auto back = Web::ParseHttpDate(again);
  FUZZ_CHECK(back && *back == *t);
}

std::string_view NextLine(std::string_view& text) {
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The decimal number at the start of text (blanks skipped), consumed.
uint64_t NextNumber(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  uint64_t v = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    v = v * 10 + static_cast<uint64_t>(text.front() - '0');
    text.remove_prefix(1);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  QuietLog quiet;
  // "<size> <modified> <method>\n" (file size, modification time in seconds
  // since the epoch), then header lines "Name: value".
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view first = NextLine(text);
  uint64_t file_size = NextNumber(first) % 4097;
  auto modified = static_cast<int64_t>(NextNumber(first) % 4'102'444'800);  // up to 2100
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  Web::Request req;
  req.method = std::string(first);
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    CheckDate(std::string(value));
    (void)Web::ContentTypeByName(value);  // as for the request path's file name
  }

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
