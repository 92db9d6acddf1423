/*
 * Builds one log line from a text and an optional error, masks the calling thread's secrets in it,
 * and then either stores it in the thread's hold or passes it to Write, which counts it and sends
 * it to the logger and the process log. Masking comes before that choice, so held lines are
 * already masked when WriteLogLines writes them, even after the scope has ended.
 */
#include "calvorex/appl_log.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Logging/tavix_logging.hpp"
#include "calvorex/metrics.hpp"
#include "calvorex/secrets.hpp"

namespace Calvorex {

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

// The count may come from other threads' holds, so the map decides. The pointer is used after the
// lock is released, which relies on a hold being created and destroyed on the thread it serves.
HeldLogLines* HeldLinesOfThisThread() {
  if (g_holds.load(std::memory_order_acquire) == 0) return nullptr;
  Holds& holds = HoldsOfThreads();
  std::lock_guard<std::mutex> lock(holds.mutex);
  auto it = holds.by_thread.find(std::this_thread::get_id());
  return it == holds.by_thread.end() ? nullptr : it->second;
}

const char* PrefixOf(int level) {
  switch (level) {
    case kDebug:
      return "DEBUG: ";
    case kInfo:
      return "INFO: ";
    case kWarning:
      return "WARNING: ";
    case kError:
      return "ERROR: ";
    default:
      return "";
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
  // A first hold finds a fresh null slot, which later tells the destructor to erase the entry; a
  // nested one remembers the outer hold, so holds must end in reverse order.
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

// Calls Write directly, so a hold on the calling thread does not catch these lines again. They are
// counted in the metrics only now.
void WriteLogLines(const HeldLogLines& held) {
  for (const auto& [message, level] : held.lines) Write(message, level);
}

}  // namespace Calvorex
