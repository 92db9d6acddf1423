/*
 * Refuses every local datagram with an Error that names the path; nothing is sent.
 */
#include "platform/local_datagram.hpp"

namespace Calvorex::Platform {

Error SendLocalDatagram(const std::string& path, std::string_view) {
  return Error("local datagram sockets (" + path + ") are not available on Windows; use udp:// or tcp://");
}

}  // namespace Calvorex::Platform
