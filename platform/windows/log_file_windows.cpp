#include "platform/log_file.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/win_text.hpp"

namespace Calvorex::Platform {

std::FILE* OpenAppendShared(const std::string& path, std::string* error) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the end of the file, whoever else appends to it. Deletion is not shared:
  // where removing an open file only marks it for deletion (before Windows
  // 10's POSIX semantics, and under wine) every later open would fail and the
  // log would be lost until the service restarts; refusing the removal keeps
  // the log going.
  HANDLE h = CreateFileW(Win::Widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = "cannot open " + path + ": " + Win::ErrorText(GetLastError());
    return nullptr;
  }
  // Binary: lines end in a line feed alone, as on every platform.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    if (error) *error = "cannot open " + path + ": no descriptor left";
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "ab+");
  if (!f) {
    _close(fd);  // closes the handle too
    if (error) *error = "cannot open " + path + ": no stream left";
  }
  return f;
}

bool NamesSameFile(std::FILE*, const std::string&) {
  // Every ApplLog line opens the log file anew here, as it always has: the
  // file cannot be moved or removed while open (see OpenAppendShared).
  return false;
}

bool WriteLine(std::FILE* out, std::string_view line) {
  // The C runtime locks the stream for each call; the flush puts the line
  // into the file at once (FILE_APPEND_DATA places it at the end).
  _lock_file(out);
  bool whole = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  whole = std::fflush(out) == 0 && whole;
  _unlock_file(out);
  return whole;
}

}  // namespace Calvorex::Platform
