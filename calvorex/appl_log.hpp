// The application log: ApplLog writes a line to the log file (through the
// process log, calvorex/process_log.hpp) and a JSON entry to standard
// output, and returns the line it wrote without date and time. Safe to call
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calvorex/error.hpp"
#include "calvorex/process_log.hpp"

namespace Calvorex {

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

}  // namespace Calvorex
