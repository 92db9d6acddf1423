#include "calvorex/appl_log.hpp"

#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "Logging/tavix_logging.hpp"
#include "calvorex/metrics.hpp"
#include "calvorex/secrets.hpp"
#include "json/time_value.hpp"
#include "platform/log_file.hpp"

namespace Calvorex {
namespace {

// Lines are written under a shared lock: each one goes out in a single
// write that the system never interleaves with another writer's. Redirects,
// and lines too long for that guarantee, take the lock exclusively.
std::shared_mutex g_log_mutex;
constexpr size_t kAtomicLine = 4096;
std::FILE* g_output = nullptr;  // nullptr means stderr
bool g_owned = false;
bool g_discard = false;  // the last redirect failed: lines are lost

// "2021/05/10 14:03:07": formatted once a second per thread (the local
// offset lookup takes a process-wide lock in the C library).
std::string_view Timestamp() {
  thread_local int64_t cached_second = -1;
  thread_local char cached[32];
  int64_t second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (second == cached_second) return cached;
  TimeValue now = NowLocal();
  int64_t local = now.seconds + now.offset;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  std::snprintf(cached, sizeof cached, "%04lld/%02u/%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  cached_second = now.seconds;
  return cached;
}

}  // namespace

std::FILE* OpenLogFile(const std::string& path, std::string* error) {
  return Platform::OpenAppendShared(path, error);
}

namespace ProcessLog {

std::string LineText(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char buf[8];
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0xC2:  // U+0085 (next line) is C2 85
        if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
          out += "\\u0085";
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
        continue;
      case 0xE2:  // U+2028, U+2029 (line and paragraph separators) are E2 80 A8/A9
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
        continue;
      default:
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
    }
  }
  return out;
}

void Print(std::string_view text) {
  std::string body = LineText(text);
  std::string line;
  std::string_view stamp = Timestamp();
  line.reserve(stamp.size() + body.size() + 2);
  line.append(stamp);
  line += ' ';
  line.append(body);
  line += '\n';
  auto write = [&] {
    if (g_discard) return;
    Platform::WriteLine(g_output ? g_output : stderr, line);
  };
  if (line.size() <= kAtomicLine) {
    std::shared_lock<std::shared_mutex> lock(g_log_mutex);
    write();
  } else {
    std::unique_lock<std::shared_mutex> lock(g_log_mutex);
    write();
  }
}

void Printf(const char* fmt, ...) {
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

bool RedirectToFile(const std::string& path, std::string* error) {
  std::FILE* f = OpenLogFile(path, error);
  std::unique_lock<std::shared_mutex> lock(g_log_mutex);
  if (g_owned && g_output) std::fclose(g_output);
  g_output = f;
  g_owned = f != nullptr;
  g_discard = f == nullptr;
  return f != nullptr;
}

void RedirectToStream(std::FILE* stream) {
  std::unique_lock<std::shared_mutex> lock(g_log_mutex);
  if (g_owned && g_output) std::fclose(g_output);
  g_output = stream;
  g_owned = false;
  g_discard = false;
}

}  // namespace ProcessLog

namespace {

// The threads whose lines are held, by id. Looked at only while some thread
// holds lines, so that every other call costs one atomic read.
std::atomic<int> g_holds{0};

struct Holds {
  std::mutex mutex;
  std::unordered_map<std::thread::id, HeldLogLines*> by_thread;
};
Holds& HoldsOfThreads() {
  static Holds holds;
  return holds;
}

HeldLogLines* HeldLinesOfThisThread() {
  if (g_holds.load(std::memory_order_acquire) == 0) return nullptr;
  Holds& holds = HoldsOfThreads();
  std::lock_guard<std::mutex> lock(holds.mutex);
  auto it = holds.by_thread.find(std::this_thread::get_id());
  return it == holds.by_thread.end() ? nullptr : it->second;
}

const char* PrefixOf(int level) {
  switch (level) {
    case kDebug: return "DEBUG: ";
    case kInfo: return "INFO: ";
    case kWarning: return "WARNING: ";
    case kError: return "ERROR: ";
    default: return "";
  }
}

std::string Write(const std::string& message, int level) {
  Metrics::LogLine(level);
  ProcessLog::RedirectToFile(kLogFilePath);  // a removed log file is created again
  TavixLogging::GetLoggerInstance("CALVOREX").Log(message, level);
  std::string line = PrefixOf(level) + message;
  ProcessLog::Print(line);
  return line;
}

}  // namespace

std::string ApplLog(const Error& err, std::string_view text, int level) {
  std::string message(text);
  if (err) {
    message += " [";
    message += err.Text();
    message += "]";
  }
  if (std::vector<std::string> secrets = ScopedSecrets(); !secrets.empty()) {
    message = MaskSecrets(std::move(message), secrets);
  }
  if (HeldLogLines* held = HeldLinesOfThisThread()) {
    std::string line = PrefixOf(level) + message;
    held->lines.emplace_back(std::move(message), level);
    return line;
  }
  return Write(message, level);
}

HoldLogLines::HoldLogLines(HeldLogLines& into) {
  Holds& holds = HoldsOfThreads();
  std::lock_guard<std::mutex> lock(holds.mutex);
  HeldLogLines*& slot = holds.by_thread[std::this_thread::get_id()];
  previous_ = slot;
  slot = &into;
  g_holds.fetch_add(1, std::memory_order_release);
}

HoldLogLines::~HoldLogLines() {
  Holds& holds = HoldsOfThreads();
  std::lock_guard<std::mutex> lock(holds.mutex);
  if (previous_) {
    holds.by_thread[std::this_thread::get_id()] = previous_;
  } else {
    holds.by_thread.erase(std::this_thread::get_id());
  }
  g_holds.fetch_sub(1, std::memory_order_release);
}

void WriteLogLines(const HeldLogLines& held) {
  for (const auto& [message, level] : held.lines) Write(message, level);
}

}  // namespace Calvorex
