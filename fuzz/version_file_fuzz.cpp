// libFuzzer target: the inventory product's version file (web.ver) through
// the /lsversion handler that reads it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calvorex/common_records.hpp"
#include "calvorexLS/monitoring_handlers.hpp"
#include "fuzz/fuzz_support.hpp"

using Calvorex::Fuzz::MemFile;
using Calvorex::Fuzz::QuietLog;
namespace Json = Calvorex::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  // The handler is built once, after the file whose path it is given; each input then changes only
  // the content.
  static const Calvorex::Web::Handler handler = Calvorex::GetLsVersion(file.Path());
  QuietLog quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  file.Write(text);

  // A version is found exactly when an '=' stands before the first "Schema", or anywhere if that
  // word is missing. In "a=1.2Schema=9" the head is "a=1.2"; the version must be shorter than the
  // head because the '=' is no part of it.
  auto version = Calvorex::ExtractLsVersion(text);
  std::string_view head = text.substr(0, text.find("Schema"));
  FUZZ_CHECK(version.has_value() == (head.find('=') != std::string_view::npos));
  if (version) {
    FUZZ_CHECK(version->size() < head.size());
    for (char c : *version) FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || c == '.');
  }

  // The handler must answer with well-formed JSON in both cases, and its result must agree with
  // the direct call above.
  Calvorex::Web::Response r = handler(Calvorex::Web::Request{});
  Calvorex::OutputMessage msg;
  FUZZ_CHECK(!Json::FromJson(r.body, msg));
  if (version) {
    FUZZ_CHECK(r.status == 200 && msg.Message == "INFO: LS Version " + *version);
  } else {
    FUZZ_CHECK(r.status == 500 && msg.Message == "ERROR: Unable to read lansweeperfile file");
  }
  return 0;
}
