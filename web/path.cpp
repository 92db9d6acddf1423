/*
 * Unescapes, splits and cleans paths by plain text scans: splitting cuts at literal slashes before
 * it unescapes each piece, while cleaning unescapes nothing and keeps a stack of segments.
 */
#include "web/path.hpp"

#include "calvorex/text.hpp"

namespace Calvorex::Web {
std::optional<std::string> PathUnescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // Both digits must exist: in "a%4" the second would be at index 3, which equals the size, so
    // the escape is refused.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = HexVal(raw[i + 1]), lo = HexVal(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path) {
  std::vector<std::string> segments;
  if (!raw_path.empty() && raw_path.front() == '/') raw_path.remove_prefix(1);
  while (true) {
    size_t slash = raw_path.find('/');
    // Without another slash, npos makes substr take the whole rest, so "" and "/" both give one
    // empty segment.
    auto seg = PathUnescape(raw_path.substr(0, slash));
    if (!seg) return std::nullopt;
    segments.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    raw_path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    if (seg == "..") {
      // With nothing to pop, ".." is dropped: "/a/../../b" pushes a, pops it, ignores the second
      // ".." and gives "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto s : parts) {
    out.push_back('/');
    out.append(s);
  }
  if (out.empty()) out.push_back('/');  // (assigning "/" trips GCC 12's -Wrestrict, bug 105329)
  return out;
}

}  // namespace Calvorex::Web
