// The application log: ApplLog writes a line to the log file (through the
// process log) and a JSON entry to standard output, and returns the line it
// wrote without date and time. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

inline constexpr const char* kLogFilePath = "../log/calvorex.log";

enum LogLevel : int { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Levels 0..3 get "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: "; others none.
// With an error the message is text + " [" + error text + "]". The secrets
// of the SecretScopes open on the calling thread are masked in it (see
// calvorex/secrets.hpp); the log-file line has its control characters
// escaped (ProcessLog::LineText), the returned text and the standard output
// entry keep them.
std::string ApplLog(const Error& err, std::string_view text, int level);
inline std::string ApplLog(std::string_view text, int level) { return ApplLog(Error(), text, level); }

// ApplLog lines held back: while a HoldLogLines lives on a thread, the lines
// that thread logs are kept in its HeldLogLines instead of being written
// (ApplLog returns them as usual). WriteLogLines writes them later, in
// order; lines never written are dropped. For a step read ahead on a thread
// of its own, whose lines belong where (and whether) its result is used.
struct HeldLogLines {
  std::vector<std::pair<std::string, int>> lines;  // message, level
};
class HoldLogLines {
 public:
  explicit HoldLogLines(HeldLogLines& into);
  ~HoldLogLines();
  HoldLogLines(const HoldLogLines&) = delete;
  HoldLogLines& operator=(const HoldLogLines&) = delete;

 private:
  HeldLogLines* previous_;
};
void WriteLogLines(const HeldLogLines& held);

// The process log: "2021/05/10 14:03:07 text\n" lines, each written whole.
// Its output is standard error until redirected.
namespace ProcessLog {
// text as the body of one log-file line: a single line feed at its end is
// the line's end and dropped; every other control character (C0, DEL, and
// the line breaks U+0085, U+2028, U+2029) is written escaped as \n, \r,
// \t, \x1b or \u2028, so that one event stays one line whatever a caller or
// a child program put into it. Text without them comes back unchanged.
std::string LineText(std::string_view text);
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(std::string_view text);
// Opens path (append, create, 0666) and makes it the output; the previous
// file handle is released. On failure lines are lost until the next
// successful redirect, and false is returned.
bool RedirectToFile(const std::string& path, std::string* error = nullptr);
// Makes an already open descriptor-backed stream the output (not owned).
void RedirectToStream(std::FILE* stream);
}  // namespace ProcessLog

// Opens the log file the way every part of the service does: read-write,
// append, created with mode 0666. Returns nullptr and fills error on failure.
std::FILE* OpenLogFile(const std::string& path, std::string* error);

}  // namespace Calvorex
