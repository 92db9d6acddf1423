// The maker's small JSON logging library: one JSON entry per line on standard
// output. Thread-safe: the registry is guarded by one mutex and every entry is
// written whole under the output lock.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace TavixLogging {

enum class Level { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// A JSON logger with a fixed threshold; entries below it are dropped.
class JsonLogger {
 public:
  JsonLogger(std::FILE* out, Level threshold) : out_(out), threshold_(threshold) {}
  void Write(Level level, std::string_view msg) const;
  Level Threshold() const { return threshold_; }

 private:
  std::FILE* out_;
  Level threshold_;
};

struct Logger {
  std::string prefix;
  std::shared_ptr<JsonLogger> log;
  std::FILE* outChannel = stdout;

  // Writes one entry with information_type "application_log". Levels outside
  // 0..3 are written at info.
  void Log(std::string_view text, int level) const;
};

// The process-wide default level a new logger copies as its threshold.
// Starts at warning.
void SetDefaultLevel(Level level);
Level DefaultLevel();

// Makes a logger on stdout whose threshold is the default level read now.
Logger LoggerFactory(const std::string& prefix);
// Returns the logger registered under prefix, creating it on first use.
Logger GetLoggerInstance(const std::string& prefix);

// For tests: where loggers write (stdout by default; setting it forgets the
// loggers made so far) and a registry reset.
void SetOutputForTesting(std::FILE* out);
void ResetRegistryForTesting();

}  // namespace TavixLogging
