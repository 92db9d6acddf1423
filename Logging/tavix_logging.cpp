/*
 * Turns log calls into JSON lines on a shared stream. Logger::Log maps an integer level and passes
 * the text to a JsonLogger, which filters it by threshold and writes it under one lock. Loggers
 * come from a registry keyed by prefix or straight from the factory; both read the default level
 * and the stream when a logger is made, so later changes reach only loggers made afterwards.
 */
#include "Logging/tavix_logging.hpp"

#include <atomic>
#include <map>

#include "json/time_value.hpp"
#include "json/writer.hpp"

namespace TavixLogging {
namespace {

std::atomic<Level> g_default_level{Level::kWarning};
std::atomic<std::FILE*> g_output{nullptr};
std::mutex g_registry_mutex;
std::map<std::string, Logger>* g_registry = nullptr;
std::mutex g_write_mutex;

const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarning:
      return "warning";
    case Level::kError:
      return "error";
  }
  return "info";
}

}  // namespace

void JsonLogger::Write(Level level, std::string_view msg) const {
  if (static_cast<int>(level) < static_cast<int>(threshold_)) return;
  std::string line;
  line.reserve(msg.size() + 128);
  line.append("{\"information_type\":\"application_log\",\"level\":\"");
  line.append(LevelName(level));
  line.append("\",\"msg\":");
  // AppendQuoted has to add the surrounding quotes itself: the text before it ends at the colon
  // and the text after it begins with a comma.
  Calvorex::Json::AppendQuoted(line, msg);
  line.append(",\"time\":\"");
  line.append(Calvorex::FormatRfc3339(Calvorex::NowLocal(), 0));
  line.append("\"}\n");
  std::lock_guard<std::mutex> lock(g_write_mutex);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void Logger::Log(std::string_view text, int level) const {
  // With a warning threshold, level 7 becomes info (1) here and Write then drops it, because 1 is
  // below 2.
  Level l = level >= 0 && level <= 3 ? static_cast<Level>(level) : Level::kInfo;
  if (log) log->Write(l, text);
}

void SetDefaultLevel(Level level) { g_default_level = level; }
Level DefaultLevel() { return g_default_level; }

Logger LoggerFactory(const std::string& prefix) {
  std::FILE* out = g_output.load();
  if (out == nullptr) out = stdout;
  return Logger{prefix, std::make_shared<JsonLogger>(out, g_default_level.load()), out};
}

Logger GetLoggerInstance(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (g_registry == nullptr) g_registry = new std::map<std::string, Logger>();  // lives for the process
  auto it = g_registry->find(prefix);
  if (it != g_registry->end()) return it->second;
  Logger l = LoggerFactory(prefix);
  // The map and the caller hold copies that share one JsonLogger through its shared_ptr.
  g_registry->emplace(prefix, l);
  return l;
}

void ResetRegistryForTesting() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (g_registry) g_registry->clear();
}

void SetOutputForTesting(std::FILE* out) {
  g_output = out;
  // Loggers made before write to the old stream, which the caller may close.
  ResetRegistryForTesting();
}

}  // namespace TavixLogging
