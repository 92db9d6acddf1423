/*
 * Formats log events and writes them to the service's log file or, as one stamped line under the
 * mutex and flushed at once, to the stream given at construction.
 */
#include "web/server_log.hpp"

#include <cstdarg>
#include <string>

#include "calvorex/process_log.hpp"

namespace Calvorex::Web {

void ServerLog::Print(std::string_view text) {
  if (!out_) {
    LogFile::Print(text);
    return;
  }
  std::string line = ProcessLog::StampedLine(text);  // one event, one line, whatever a client sent
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void ServerLog::Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = ProcessLog::FormatV(fmt, ap);
  va_end(ap);
  Print(text);
}

}  // namespace Calvorex::Web
