/*
 * Looks up a request's values by name: headers regardless of case, path parameters exactly, query
 * parameters by scanning the raw string on each call. Absent values come back empty; only Query's
 * has tells absent from empty.
 */
#include "web/http_types.hpp"

#include <cctype>

#include "calvorex/text.hpp"

namespace Calvorex::Web {
namespace {

// Query-string unescaping: %XX and '+' as blank. Bad escapes stay as they are.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      // Skips the two digits, so decoded text is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (IEquals(k, name)) return v;
  return {};
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::Query(std::string_view name, bool* has) const {
  if (has) *has = false;
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // Unescaping follows the split, so %26 or %3D inside a value cannot break it. Without '=' the
    // whole part is the key.
    std::string key = QueryUnescape(part.substr(0, eq));
    if (key != name) continue;
    if (has) *has = true;
    return eq == std::string_view::npos ? std::string() : QueryUnescape(part.substr(eq + 1));
  }
  return {};
}

}  // namespace Calvorex::Web
