/*
 * Finds the file behind a program name. A name with a separator or colon is checked as a path; a
 * bare one is looked for in the current directory, then in the PATH folders in order, and the
 * first regular file wins.
 */
#include "platform/programs.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace Calvorex::Platform {
namespace {

// Empty parts are dropped, so a doubled semicolon in PATH adds no empty folder.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// name as given, then with each of PATHEXT's extensions when it has none.
std::optional<std::string> WithExtension(const std::filesystem::path& name) {
  // With an error code the checks do not throw: a folder that cannot be read counts as no match.
  std::error_code ec;
  if (std::filesystem::is_regular_file(name, ec)) return name.string();
  // For example, tool.exe is not tried as tool.exe.com.
  if (name.has_extension()) return std::nullopt;
  const char* env = std::getenv("PATHEXT");
  for (const std::string& ext : Split(env ? env : ".COM;.EXE;.BAT;.CMD", ';')) {
    std::filesystem::path candidate = name;
    candidate += ext;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of("/\\:") != std::string::npos) return WithExtension(name);
  if (auto here = WithExtension(std::filesystem::current_path() / name)) return here;
  const char* env = std::getenv("PATH");
  for (const std::string& dir : Split(env ? env : "", ';')) {
    if (auto found = WithExtension(std::filesystem::path(dir) / name)) return found;
  }
  return std::nullopt;
}

}  // namespace Calvorex::Platform
