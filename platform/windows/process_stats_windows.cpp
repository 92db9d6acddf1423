/*
 * Takes a snapshot of this process's working set, open handles and thread count. Each figure is
 * read on its own, so a call that fails leaves just its own field at the default.
 */
#include "platform/process_stats.hpp"

#include <windows.h>
#include <tlhelp32.h>
// K32GetProcessMemoryInfo lives in kernel32: no psapi library to link.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>

namespace Calvorex::Platform {

ProcessStats ReadProcessStats() {
  ProcessStats s;
  HANDLE self = GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS mem{};
  if (K32GetProcessMemoryInfo(self, &mem, sizeof mem)) s.resident_bytes = static_cast<int64_t>(mem.WorkingSetSize);
  DWORD handles = 0;
  if (GetProcessHandleCount(self, &handles)) s.open_descriptors = handles;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    const DWORD pid = GetCurrentProcessId();
    int64_t n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
      // The snapshot lists the threads of the whole system, whatever process id it was asked for,
      // so the owner has to be compared.
      if (te.th32OwnerProcessID == pid) ++n;
    }
    CloseHandle(snap);
    s.threads = n;
  }
  return s;
}

}  // namespace Calvorex::Platform
