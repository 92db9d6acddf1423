/*
 * Sends one datagram through a socket opened and closed within the call, so calls share no state.
 */
#include "platform/local_datagram.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "calvorex/text.hpp"

namespace Calvorex::Platform {

Error SendLocalDatagram(const std::string& path, std::string_view data) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero, which the zeroed address supplies: a
  // 108-byte field takes at most 107 characters.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return Error("local socket path " + path + " is not usable");
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("cannot open a local datagram socket: " + LowerFirst(std::strerror(errno)));
  ssize_t n;
  do {
    // A full receiver gives an error at once instead of blocking the caller.
    n = ::sendto(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 sizeof addr);
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (n < 0) return Error("cannot send to the local socket " + path + ": " + LowerFirst(std::strerror(err)));
  return {};
}

}  // namespace Calvorex::Platform
