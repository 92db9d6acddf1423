// libFuzzer target: the request path as the server reads it (percent
// unescaping, splitting into segments), the cleaning of the static-file
// handler, and the query-string lookup of handlers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "web/http_types.hpp"
#include "web/path.hpp"

using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;

namespace {

void CheckClean(std::string_view p) {
  std::string clean = Web::CleanPath(p);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(clean.size() <= p.size() + 1);
  FUZZ_CHECK(clean == "/" || clean.back() != '/');
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  std::string_view rest(clean);
  while (!rest.empty()) {  // no segment can climb or stay: the folder cannot be left
    rest.remove_prefix(1);
    std::string_view seg = rest.substr(0, rest.find('/'));
    FUZZ_CHECK(seg != "." && seg != "..");
    rest.remove_prefix(seg.size());
  }
  FUZZ_CHECK(Web::CleanPath(clean) == clean);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t q = text.find('?');
  std::string_view raw = text.substr(0, q);

  auto path = Web::PathUnescape(raw);
  auto segments = Web::SplitPath(raw);
  // An escape can never straddle a slash, so both fail or both succeed.
  FUZZ_CHECK(path.has_value() == segments.has_value());
  if (path) {
    FUZZ_CHECK(path->size() <= raw.size());
    // Rejoined, the segments give the unescaped path (less its leading slash).
    std::string joined;
    for (size_t i = 0; i < segments->size(); ++i) {
      if (i) joined += '/';
      joined += (*segments)[i];
    }
    std::string_view expect(*path);
    if (!raw.empty() && raw.front() == '/') expect.remove_prefix(1);
    FUZZ_CHECK(joined == expect);
    // What the static-file handler makes of a "/*" parameter.
    CheckClean("/" + joined);
  }
  CheckClean(text);

  if (q != std::string_view::npos) {
    Web::Request req;
    req.query = std::string(text.substr(q + 1));
    // Each name present in the query is found; a value is never longer
    // than the whole query.
    std::string_view rest(req.query);
    for (int n = 0; n < 8 && !rest.empty(); ++n) {
      std::string_view part = rest.substr(0, rest.find('&'));
      rest.remove_prefix(part.size() < rest.size() ? part.size() + 1 : part.size());
      if (part.empty() || part.find_first_of("%+") != std::string_view::npos) continue;
      std::string_view name = part.substr(0, part.find('='));
      bool has = false;
      std::string value = req.Query(name, &has);
      FUZZ_CHECK(has);
      FUZZ_CHECK(value.size() <= req.query.size());
    }
  }
  return 0;
}
