/*
 * Replaces a file so that readers see either the old content or the new, not a half-written mix.
 * The content goes to a temporary file beside the target, is flushed to disk and only then renamed
 * over it. A step that fails before the rename is done removes the temporary file and leaves the
 * target as it was.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "calvorex/text.hpp"

namespace Calvorex::Platform {
namespace {

// "cannot <step> <file>[ to <target>]: <reason>", the reason read first.
Error Fail(const char* step, const std::string& file, const std::string& target = {}) {
  const int err = errno;  // before anything here may change it
  std::string text = std::string("cannot ") + step + " " + file;
  if (!target.empty()) text += " to " + target;
  return Error(text + ": " + LowerFirst(std::strerror(err)));
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/etc/a.txt" gives "/etc".
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Error ReplaceFileAtomically(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp";
  // Truncation discards what an interrupted earlier run may have left under this name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("create", temp);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before close and unlink, which may overwrite errno.
      Error e = Fail("write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return e;
    }
    // A write may take only part of the data; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  // The umask or a leftover file may have given another mode, hence fchmod. The flush must precede
  // the rename, or a crash could leave the new name on incomplete content.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    Error e = Fail("flush", temp, "the disk");
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error e = Fail("rename", temp, path);
    ::unlink(temp.c_str());
    return e;
  }
  // The rename itself reaches the disk with the folder's entry.
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or flush the folder is not reported: the new content is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace Calvorex::Platform
