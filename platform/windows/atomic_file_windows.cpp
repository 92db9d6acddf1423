/*
 * Replaces a file's whole content by writing a temporary file beside it, flushing that to disk and
 * renaming it over the target. Until the rename the target is untouched, so an earlier failure
 * leaves the old content in place. Once the temporary file is created, a failing step builds its
 * error first, since the clean-up calls may change the Windows error code, and then deletes the
 * file.
 */
#include "platform/atomic_file.hpp"

#include <windows.h>

#include <algorithm>

namespace Calvorex::Platform {
namespace {

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// "cannot <step> <file>[ to <target>]: <reason>", the reason read first.
Error Fail(const char* step, const std::string& file, const std::string& target = {}) {
  const DWORD err = GetLastError();  // before anything here may change it
  std::string text = std::string("cannot ") + step + " " + file;
  if (!target.empty()) text += " to " + target;
  return Error(text + ": " + "Windows error " + std::to_string(err));
}

}  // namespace

Error ReplaceFileAtomically(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp";
  const std::wstring wtemp = Wide(temp);
  // Share mode 0 keeps others from opening the file meanwhile; CREATE_ALWAYS empties one left by
  // an interrupted run.
  HANDLE h = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("create", temp);
  size_t done = 0;
  while (done < content.size()) {
    DWORD n = 0;
    // Keeps the length within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
    if (!WriteFile(h, content.data() + done, chunk, &n, nullptr)) {
      Error e = Fail("write", temp);
      CloseHandle(h);
      DeleteFileW(wtemp.c_str());
      return e;
    }
    done += n;
  }
  if (!FlushFileBuffers(h)) {
    Error e = Fail("flush", temp, "the disk");
    CloseHandle(h);
    DeleteFileW(wtemp.c_str());
    return e;
  }
  // Must come before the rename, which the unshared open handle would block.
  CloseHandle(h);
  if (!MoveFileExW(wtemp.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = Fail("rename", temp, path);
    DeleteFileW(wtemp.c_str());
    return e;
  }
  return {};
}

}  // namespace Calvorex::Platform
