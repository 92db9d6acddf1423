/*
 * Resolves a program name to an executable regular file: as given when it holds a slash, otherwise
 * the first match along PATH.
 */
#include "platform/programs.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace Calvorex::Platform {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st;
  // Any execute bit counts, even one that does not apply to this user.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? std::optional(name) : std::nullopt;
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With <=, an empty entry after a trailing colon counts too: "/bin:" tries /bin, then the
  // current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace Calvorex::Platform
