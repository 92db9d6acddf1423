// POSIX wrapper: console mode waits for SIGINT or SIGTERM (SIGHUP calls
// Hangup and waits on); under systemd
// (parent is PID 1 and INVOCATION_ID is set) it is service mode, which makes
// the executable's folder the working directory.
#include "platform/service.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace Calvorex::Platform {

bool RunsAsService() { return ::getppid() == 1 && std::getenv("INVOCATION_ID") != nullptr; }

Error RunService(ServiceObject& service) {
  ServiceEnvironment env{RunsAsService()};

  // Block the signals waited for before any thread exists so that every thread
  // inherits the mask and sigwait below is their only receiver.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);  // not a stop: the log files are reopened
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a peer closing a socket must not end the process

  if (env.is_service) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) std::filesystem::current_path(exe.parent_path(), ec);
  }

  if (Error e = service.Init(env)) return e;
  if (Error e = service.Start()) return e;
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig != SIGHUP) break;
    service.Hangup();
  }
  return service.Stop();
}

}  // namespace Calvorex::Platform
