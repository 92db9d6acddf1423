#include "calvorex/user_filter.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "calvorex/text.hpp"

namespace Calvorex {

std::vector<std::string> ReadLines(const std::string& path, Error& err) {
  err = Error();
  std::vector<std::string> lines;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    err = Error("cannot open " + path + ": " + LowerFirst(std::strerror(errno)));
    return lines;
  }
  std::string line;
  bool pending = false;  // bytes read since the last line feed
  auto overlong = [&]() {
    return Error("cannot read " + path + ": line " + std::to_string(lines.size() + 1) + " is longer than 64 KiB");
  };
  // One line ends: its carriage return goes, then its length counts, so a
  // file saved with CR LF reads like one saved with LF.
  auto end_line = [&]() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineLength) {
      err = overlong();
      return false;
    }
    lines.push_back(std::move(line));
    line.clear();
    pending = false;
    return true;
  };
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!end_line()) return lines;
        continue;
      }
      // Room for the line and its carriage return, no more.
      if (line.size() > kMaxLineLength) {
        err = overlong();
        return lines;
      }
      line += buf[i];
      pending = true;
    }
  }
  if (std::ferror(f.get())) {
    err = Error("cannot read " + path + ": " + LowerFirst(std::strerror(errno)));
    return lines;
  }
  if (pending) end_line();
  return lines;
}

bool NotContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& l : lines) {
    if (l == text) return false;
  }
  return true;
}

}  // namespace Calvorex
