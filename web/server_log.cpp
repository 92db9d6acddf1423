#include "web/server_log.hpp"

#include <cstdarg>
#include <string>

#include "calvorex/appl_log.hpp"
#include "json/time_value.hpp"

namespace Calvorex::Web {

void ServerLog::Print(std::string_view text) {
  TimeValue now = NowLocal();
  int64_t local = now.seconds + now.offset;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld/%02u/%02u %02d:%02d:%02d ", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string line = stamp;
  line.append(ProcessLog::LineText(text));  // one event, one line, whatever a client sent
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  std::FILE* out = out_ ? out_ : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void ServerLog::Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  va_end(ap2);
  Print(text);
}

}  // namespace Calvorex::Web
