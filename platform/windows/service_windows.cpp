// Windows wrapper over the service control manager, with a console fallback
// that stops on Ctrl+C. The service runs under whatever name it was created
// with; the program never installs itself.
//
// Threads: in service mode the dispatcher runs the control handler on the
// main thread while ServiceMain runs on a thread of its own; the status is
// shared between them (and the pending-state ticker) under one mutex.
#include "platform/service.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/win_text.hpp"

namespace Calvorex::Platform {
namespace {

// While Start or Stop runs, the pending state is reported again every
// kCheckpointEvery with a higher check point, so the manager sees progress
// however long restoring the forwarding sessions takes.
constexpr DWORD kPendingWaitHintMs = 10000;
constexpr auto kCheckpointEvery = std::chrono::seconds(2);
// Service-specific exit codes: Start failed, Stop failed.
constexpr DWORD kStartFailed = 1;
constexpr DWORD kStopFailed = 2;

struct ServiceState {
  ServiceObject* service = nullptr;
  HANDLE stop_event = nullptr;   // manual reset: Stop/Shutdown control or console interrupt
  HANDLE ended_event = nullptr;  // manual reset: Stop has returned (console mode)
  Error result;                  // written by ServiceMain, read after the dispatcher returns

  std::mutex mutex;  // guards what follows
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  SERVICE_STATUS status{};
};

ServiceState g_state;

bool IsPending(DWORD state) { return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING; }

// Caller holds g_state.mutex.
void SetStatusLocked(DWORD state, DWORD specific_exit_code) {
  SERVICE_STATUS& s = g_state.status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) : 0;
  s.dwWin32ExitCode = specific_exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  s.dwServiceSpecificExitCode = specific_exit_code;
  s.dwCheckPoint = IsPending(state) ? s.dwCheckPoint + 1 : 0;
  s.dwWaitHint = IsPending(state) ? kPendingWaitHintMs : 0;
  SetServiceStatus(g_state.status_handle, &s);
}

void Report(DWORD state, DWORD specific_exit_code = 0) {
  std::lock_guard<std::mutex> lock(g_state.mutex);
  SetStatusLocked(state, specific_exit_code);
}

// Reports `state` (a pending one), runs step, and keeps the check point
// moving until step returns.
Error WhilePending(DWORD state, ServiceObject& service, Error (ServiceObject::*step)()) {
  Report(state);
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread ticker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!cv.wait_for(lock, kCheckpointEvery, [&] { return done; })) {
      std::lock_guard<std::mutex> status_lock(g_state.mutex);
      if (g_state.status.dwCurrentState == state) SetStatusLocked(state, 0);
    }
  });
  Error e = (service.*step)();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  ticker.join();
  return e;
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetEvent(g_state.stop_event);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard<std::mutex> lock(g_state.mutex);
      SetServiceStatus(g_state.status_handle, &g_state.status);
      return NO_ERROR;
    }
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  // An own-process service gets its name as the first argument.
  const wchar_t* name = argc > 0 && argv && argv[0] ? argv[0] : L"";
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name, ControlHandler, nullptr);
  if (!handle) {
    g_state.result = Error("RegisterServiceCtrlHandlerEx: " + Win::ErrorText(GetLastError()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_state.mutex);
    g_state.status_handle = handle;
  }
  ServiceObject& service = *g_state.service;
  if (Error e = WhilePending(SERVICE_START_PENDING, service, &ServiceObject::Start)) {
    g_state.result = e;
    Report(SERVICE_STOPPED, kStartFailed);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_state.stop_event, INFINITE);
  if (Error e = WhilePending(SERVICE_STOP_PENDING, service, &ServiceObject::Stop)) {
    g_state.result = e;
    Report(SERVICE_STOPPED, kStopFailed);
    return;
  }
  Report(SERVICE_STOPPED);
}

BOOL WINAPI ConsoleHandler(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_state.stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this handler returns: give Stop its time
      // (the system allows about five seconds).
      SetEvent(g_state.stop_event);
      WaitForSingleObject(g_state.ended_event, 5000);
      return TRUE;
    default:
      return FALSE;
  }
}

// The parent process's id and executable name, from a process snapshot.
bool ParentProcess(DWORD* parent_id, std::wstring* parent_exe) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found_self = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found_self = true;
      break;
    }
  }
  bool found_parent = false;
  if (found_self) {
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        *parent_id = parent;
        *parent_exe = entry.szExeFile;
        found_parent = true;
        break;
      }
    }
  }
  CloseHandle(snap);
  return found_parent;
}

void MakeExecutableFolderCurrent() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  path.resize(slash + 1);
  SetCurrentDirectoryW(path.c_str());
}

// The system's own services.exe, by full path.
bool IsSystemServicesExe(DWORD pid) {
  wchar_t system_dir[MAX_PATH];
  UINT len = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return false;
  std::wstring expected = std::wstring(system_dir, len) + L"\\services.exe";
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t image[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  bool same = QueryFullProcessImageNameW(process, 0, image, &size) &&
              CompareStringOrdinal(image, static_cast<int>(size), expected.c_str(), -1, TRUE) == CSTR_EQUAL;
  CloseHandle(process);
  return same;
}

}  // namespace

// The service control manager starts a service's process itself, as a child
// of services.exe: the test the .NET and Go service hosts make. They also
// require the parent to run in session 0; the parent's full path is checked
// where its session is not 0 (wine puts every process in session 1). A
// console, a scheduled task or a remote shell has another parent.
bool RunsAsService() {
  DWORD parent = 0;
  std::wstring exe;
  if (!ParentProcess(&parent, &exe)) return false;
  size_t slash = exe.find_last_of(L"\\/");
  if (slash != std::wstring::npos) exe.erase(0, slash + 1);
  if (CompareStringOrdinal(exe.c_str(), -1, L"services.exe", -1, TRUE) != CSTR_EQUAL) return false;
  DWORD session = 1;
  if (ProcessIdToSessionId(parent, &session) && session == 0) return true;
  return IsSystemServicesExe(parent);
}

Error RunService(ServiceObject& service) {
  ServiceEnvironment env{RunsAsService()};
  g_state.service = &service;
  g_state.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_state.ended_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_state.stop_event || !g_state.ended_event) return Error("CreateEvent: " + Win::ErrorText(GetLastError()));

  if (env.is_service) MakeExecutableFolderCurrent();
  if (Error e = service.Init(env)) return e;

  if (env.is_service) {
    wchar_t no_name[] = L"";  // ignored for an own-process service
    SERVICE_TABLE_ENTRYW table[] = {{no_name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
      return Error("StartServiceCtrlDispatcher: " + Win::ErrorText(GetLastError()));
    }
    return g_state.result;
  }

  if (!SetConsoleCtrlHandler(ConsoleHandler, TRUE)) {
    return Error("SetConsoleCtrlHandler: " + Win::ErrorText(GetLastError()));
  }
  if (Error e = service.Start()) return e;
  WaitForSingleObject(g_state.stop_event, INFINITE);
  Error e = service.Stop();
  SetEvent(g_state.ended_event);
  return e;
}

}  // namespace Calvorex::Platform
