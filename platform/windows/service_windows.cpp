// Windows wrapper over the service control manager, with a console fallback
// that stops on Ctrl+C. The service name is whatever the service was created
// with; the program never installs itself.
#include "platform/service.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace Calvorex::Platform {
namespace {

ServiceObject* g_service = nullptr;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status{};
HANDLE g_stop_event = nullptr;
Error g_result;

void Report(DWORD state, DWORD exit_code = NO_ERROR, DWORD specific = 0) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) : 0;
  g_status.dwWin32ExitCode = specific ? ERROR_SERVICE_SPECIFIC_ERROR : exit_code;
  g_status.dwServiceSpecificExitCode = specific;
  g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 30000;
  SetServiceStatus(g_status_handle, &g_status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      SetEvent(g_stop_event);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      SetServiceStatus(g_status_handle, &g_status);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerExW(L"", ControlHandler, nullptr);
  if (!g_status_handle) {
    g_result = Error("RegisterServiceCtrlHandlerEx failed");
    return;
  }
  Report(SERVICE_START_PENDING);
  if (Error e = g_service->Start()) {
    g_result = e;
    Report(SERVICE_STOPPED, NO_ERROR, 1);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop_event, INFINITE);
  Report(SERVICE_STOP_PENDING);
  if (Error e = g_service->Stop()) {
    g_result = e;
    Report(SERVICE_STOPPED, NO_ERROR, 2);
    return;
  }
  Report(SERVICE_STOPPED);
}

BOOL WINAPI ConsoleHandler(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    SetEvent(g_stop_event);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool RunsAsService() {
  // A service's process runs in session 0 without a console window; the
  // documented test is whether the parent is services.exe, but having no
  // console in session 0 is what every service framework checks in practice.
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
  return session == 0 && GetConsoleWindow() == nullptr;
}

Error RunService(ServiceObject& service) {
  ServiceEnvironment env{RunsAsService()};
  g_service = &service;
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (env.is_service) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      std::error_code ec;
      std::filesystem::current_path(std::filesystem::path(path).parent_path(), ec);
    }
  }
  if (Error e = service.Init(env)) return e;
  if (env.is_service) {
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return Error("StartServiceCtrlDispatcher failed: " + std::to_string(GetLastError()));
    return g_result;
  }
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
  if (Error e = service.Start()) return e;
  WaitForSingleObject(g_stop_event, INFINITE);
  return service.Stop();
}

}  // namespace Calvorex::Platform
