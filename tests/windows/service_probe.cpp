// Test helper: a service object run through the platform's service wrapper,
// whose Start and Stop can be told to fail or to take their time. Every call
// is appended to "probe.log" in the working directory (the executable's
// folder in service mode), so the test can check order and environment.
//   service_probe.exe [--fail-start] [--fail-stop] [--start-ms=N]
// It also sends controls that wine's sc.exe cannot send, and prints the
// status the service answered with:
//   service_probe.exe --control <service name> <control code>
//   -> "state=4 accepted=5 exit=0 specific=0" or "error=<code>"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/service.hpp"

namespace {

using Calvorex::Error;

void Note(const std::string& line) {
  std::FILE* f = std::fopen("probe.log", "ab");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

class ProbeService : public Calvorex::Platform::ServiceObject {
 public:
  bool fail_start = false;
  bool fail_stop = false;
  int start_ms = 0;

  Error Init(const Calvorex::Platform::ServiceEnvironment& env) override {
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    char narrow[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, cwd, -1, narrow, sizeof narrow, nullptr, nullptr);
    Note(std::string("init service=") + (env.is_service ? "true" : "false") + " cwd=" + narrow);
    return {};
  }
  Error Start() override {
    Note("start");
    if (start_ms > 0) Sleep(static_cast<DWORD>(start_ms));
    if (fail_start) return Error("start refused");
    return {};
  }
  Error Stop() override {
    Note("stop");
    if (fail_stop) return Error("stop refused");
    return {};
  }
};

int SendControl(const char* name, DWORD code) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    std::printf("error=%lu\n", GetLastError());
    return 1;
  }
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  BOOL ok = service && ControlService(service, code, &status);
  if (ok) {
    std::printf("state=%lu accepted=%lu exit=%lu specific=%lu\n", status.dwCurrentState, status.dwControlsAccepted,
                status.dwWin32ExitCode, status.dwServiceSpecificExitCode);
  } else {
    std::printf("error=%lu\n", GetLastError());
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--control") == 0) {
    return SendControl(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  }
  ProbeService probe;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-start") == 0) probe.fail_start = true;
    if (std::strcmp(argv[i], "--fail-stop") == 0) probe.fail_stop = true;
    if (std::strncmp(argv[i], "--start-ms=", 11) == 0) probe.start_ms = std::atoi(argv[i] + 11);
  }
  Error e = Calvorex::Platform::RunService(probe);
  Note("run returned " + (e ? "error: " + e.Text() : std::string("no error")));
  return e ? 1 : 0;
}
