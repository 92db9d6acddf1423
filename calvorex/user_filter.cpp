#include "calvorex/user_filter.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Calvorex {

std::vector<std::string> ReadLines(const std::string& path, Error& err) {
  err = Error();
  std::vector<std::string> lines;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    err = Error("open " + path + ": " + std::strerror(errno));
    return lines;
  }
  std::string line;
  bool pending = false;  // bytes read since the last line feed
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (line.size() == kMaxLineLength) {
          err = Error("bufio.Scanner: token too long");
          return lines;
        }
        line += buf[i];
        pending = true;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
      pending = false;
    }
  }
  if (std::ferror(f.get())) {
    err = Error("read " + path + ": " + std::strerror(errno));
    return lines;
  }
  if (pending) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

bool NotContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& l : lines) {
    if (l == text) return false;
  }
  return true;
}

}  // namespace Calvorex
