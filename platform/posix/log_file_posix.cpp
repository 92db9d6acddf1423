#include "platform/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "calvorex/text.hpp"

namespace Calvorex::Platform {

std::FILE* OpenAppendShared(const std::string& path, std::string* error) {
  // The umask must not narrow the mode: the log file is shared with other
  // accounts (0666).
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) {
      *error = "cannot open " + path + ": " + LowerFirst(std::strerror(errno));
    }
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0 && (st.st_mode & 0777) != 0666) ::fchmod(fd, 0666);
  std::FILE* f = ::fdopen(fd, "a+");
  if (!f) ::close(fd);
  return f;
}

bool NamesSameFile(std::FILE* out, const std::string& path) {
  struct stat held {
  }, named{};
  int fd = ::fileno(out);
  if (fd < 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool WriteLine(std::FILE* out, std::string_view line) {
  // One write(2) on the stream's descriptor: appends to a file and writes of
  // up to PIPE_BUF bytes to a pipe are never split by other writers.
  int fd = ::fileno(out);
  if (fd < 0) return false;
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace Calvorex::Platform
