// The HTTP servers' own log: lines "2021/05/10 14:03:07 text" on a file
// handle (the log file opened for the servers at start), each written whole
// under a lock, control characters escaped as in ApplLog's lines.
// Thread-safe. The handle is not owned.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace Calvorex::Web {

class ServerLog {
 public:
  explicit ServerLog(std::FILE* out) : out_(out) {}  // nullptr: standard error
  void Print(std::string_view text);
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace Calvorex::Web
