// SIGHUP through a self-pipe: the handler only writes a byte (all a signal
// handler may safely do); a thread reads it and runs the actions.
#include "platform/reopen_signal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace Calvorex::Platform {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  char byte = 1;
  // A full pipe already holds a pending request: losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

struct Actions {
  std::mutex mutex;
  std::vector<std::function<void()>> list;
};

Actions& TheActions() {
  static Actions actions;
  return actions;
}

void Serve() {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<std::function<void()>> list;
    {
      std::lock_guard<std::mutex> lock(TheActions().mutex);
      list = TheActions().list;
    }
    for (auto& a : list) a();
  }
}

}  // namespace

void OnReopenSignal(std::function<void()> action) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(Serve).detach();  // lives as long as the process
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &sa, nullptr);
  });
  std::lock_guard<std::mutex> lock(TheActions().mutex);
  TheActions().list.push_back(std::move(action));
}

}  // namespace Calvorex::Platform
