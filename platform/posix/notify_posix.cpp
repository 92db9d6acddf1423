/*
 * Sends short state messages as single datagrams to the Unix socket that NOTIFY_SOCKET names. Both
 * public calls hand their text to Notify, which reads the variable afresh, builds the address,
 * sends and closes the socket, so no state outlasts a call.
 */
#include "platform/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calvorex/text.hpp"

namespace Calvorex::Platform {
namespace {

Error Notify(const char* state) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  if (target == nullptr || *target == '\0') return {};
  std::string name = target;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name[0] != '/' && name[0] != '@') return Error("NOTIFY_SOCKET " + name + ": neither a path nor an abstract name");
  if (name.size() >= sizeof(addr.sun_path)) return Error("NOTIFY_SOCKET " + name + ": name too long");
  std::memcpy(addr.sun_path, name.data(), name.size());
  if (name[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  // The length counts only the name's own bytes: every byte within it is part of an abstract name,
  // so trailing zeros would address a different socket.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Error("cannot open a socket to tell the service manager: " + LowerFirst(std::strerror(errno)));
  }
  size_t size = std::strlen(state);
  ssize_t sent;
  do {
    sent = ::sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (sent < 0 && errno == EINTR);
  // Saved first, since close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (sent < 0) {
    return Error("cannot tell the service manager at " + name + ": " + LowerFirst(std::strerror(err)));
  }
  return {};
}

}  // namespace

Error NotifyReady() { return Notify("READY=1"); }
Error NotifyStopping() { return Notify("STOPPING=1"); }

}  // namespace Calvorex::Platform
