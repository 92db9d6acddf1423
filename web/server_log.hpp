// The HTTP servers' log: lines "2021/05/10 14:03:07 text", control
// characters escaped as in ApplLog's lines, each written whole. By default
// they go to the service's log file through its one writer
// (calvorex/process_log.hpp), so they follow it when it is reopened.
// Thread-safe.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace Calvorex::Web {

class ServerLog {
 public:
  ServerLog() = default;                             // the log file (LogFile::Print)
  explicit ServerLog(std::FILE* out) : out_(out) {}  // a stream of the caller's (not owned)
  void Print(std::string_view text);
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
};

}  // namespace Calvorex::Web
