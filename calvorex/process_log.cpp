#include "calvorex/process_log.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "calvorex/text.hpp"
#include "json/time_value.hpp"
#include "platform/log_file.hpp"
#include "platform/shared_mutex.hpp"

namespace Calvorex {
namespace {

// Lines are written under a shared lock: each one goes out in a single
// write that the system never interleaves with another writer's. Opening,
// closing and redirecting, and lines too long for that guarantee, take the
// lock exclusively.
Platform::SharedMutex g_mutex;
constexpr size_t kAtomicLine = 4096;

// The log file: the one handle, owned, and the path it was opened at.
std::FILE* g_file = nullptr;
std::string g_file_path;

// The process log's output.
enum class Output { kStderr, kStream, kLogFile };
Output g_output = Output::kStderr;
std::FILE* g_stream = nullptr;  // Output::kStream, not owned

std::mutex g_hooks_mutex;
std::vector<std::function<void()>>& Hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

// "2021/05/10 14:03:07": formatted once a second per thread (the local
// offset lookup takes a process-wide lock in the C library).
std::string_view Timestamp() {
  thread_local int64_t cached_second = -1;
  thread_local char cached[32];
  int64_t second =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (second == cached_second) return cached;
  TimeValue now = NowLocal();
  CivilTime t = CivilFromSeconds(now.seconds + now.offset);
  std::snprintf(cached, sizeof cached, "%04lld/%02u/%02u %02u:%02u:%02u", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  cached_second = now.seconds;
  return cached;
}

// Caller holds g_mutex exclusively.
void CloseFile() {
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
}

// Caller holds g_mutex exclusively. Keeps a handle that still names path.
bool OpenFile(const std::string& path, std::string* error) {
  if (g_file && path == g_file_path && Platform::NamesSameFile(g_file, path)) return true;
  CloseFile();
  g_file_path = path;
  g_file = Platform::OpenAppendShared(path, error);
  return g_file != nullptr;
}

bool FileIsCurrent(const std::string& path) {
  std::shared_lock<Platform::SharedMutex> lock(g_mutex);
  return g_output == Output::kLogFile && g_file && path == g_file_path && Platform::NamesSameFile(g_file, path);
}

// Writes line to out (nullptr: lost), whole, under the lock its size needs.
template <class Target>
void WriteWhole(const std::string& line, Target target) {
  if (line.size() <= kAtomicLine) {
    std::shared_lock<Platform::SharedMutex> lock(g_mutex);
    if (std::FILE* out = target()) Platform::WriteLine(out, line);
  } else {
    std::unique_lock<Platform::SharedMutex> lock(g_mutex);
    if (std::FILE* out = target()) Platform::WriteLine(out, line);
  }
}

}  // namespace

namespace ProcessLog {

namespace {

// Bytes that a log line carries as they are: printable ASCII and the bytes
// of UTF-8 sequences other than the line breaks escaped below.
bool Plain(unsigned char c) { return c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2; }

// Appends LineText(text) to out: runs of plain bytes in one piece each.
void AppendLineText(std::string& out, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && Plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case 0xC2:  // U+0085 (next line) is C2 85
        if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
          out += "\\u0085";
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
        break;
      case 0xE2:  // U+2028, U+2029 (line and paragraph separators) are E2 80 A8/A9
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
        break;
      default:
        AppendByteEscape(out, c, EscapeStyle::kLogLine);
    }
    ++i;
  }
}

}  // namespace

std::string LineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLineText(out, text);
  return out;
}

// Built in one string, with room for the usual line: one allocation.
std::string StampedLine(std::string_view text) {
  std::string_view stamp = Timestamp();
  std::string line;
  line.reserve(stamp.size() + text.size() + 2);
  line.append(stamp);
  line += ' ';
  AppendLineText(line, text);
  line += '\n';
  return line;
}

void Print(std::string_view text) {
  WriteWhole(StampedLine(text), [] {
    switch (g_output) {
      case Output::kStderr:
        return stderr;
      case Output::kStream:
        return g_stream;
      case Output::kLogFile:
        return g_file;
    }
    return static_cast<std::FILE*>(nullptr);
  });
}

std::string FormatV(const char* fmt, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap2);
  va_end(ap2);
  return text;
}

void Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = FormatV(fmt, ap);
  va_end(ap);
  Print(text);
}

bool RedirectToFile(const std::string& path, std::string* error) {
  // Every ApplLog line comes here: the common case, nothing to change,
  // takes the shared lock only.
  if (FileIsCurrent(path)) return true;
  std::unique_lock<Platform::SharedMutex> lock(g_mutex);
  g_output = Output::kLogFile;
  return OpenFile(path, error);
}

void RedirectToStream(std::FILE* stream) {
  std::unique_lock<Platform::SharedMutex> lock(g_mutex);
  g_output = Output::kStream;
  g_stream = stream;
}

void Release() {
  std::unique_lock<Platform::SharedMutex> lock(g_mutex);
  CloseFile();
}

}  // namespace ProcessLog

namespace LogFile {

bool Open(const std::string& path, std::string* error) {
  std::unique_lock<Platform::SharedMutex> lock(g_mutex);
  return OpenFile(path, error);
}

void Print(std::string_view text) {
  WriteWhole(ProcessLog::StampedLine(text), [] { return g_file; });
}

}  // namespace LogFile

void RegisterReopenOnHangup(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  Hooks().push_back(std::move(hook));
}

void ReopenLogFiles() {
  std::string error;
  bool failed = false;
  {
    std::unique_lock<Platform::SharedMutex> lock(g_mutex);
    if (!g_file_path.empty()) {
      CloseFile();
      g_file = Platform::OpenAppendShared(g_file_path, &error);
      failed = g_file == nullptr;
    }
  }
  if (failed) {
    std::string line = ProcessLog::StampedLine("cannot reopen the log file after a hang-up: " + error);
    Platform::WriteLine(stderr, line);
  }
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    hooks = Hooks();
  }
  for (const auto& hook : hooks) hook();
}

}  // namespace Calvorex
