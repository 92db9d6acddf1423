// Datagrams to a local (Unix-domain) socket, as the system's log socket
// takes them. Thread-safe: each call has its own socket.
#pragma once

#include <string>
#include <string_view>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

// Sends data as one datagram to the socket at path without waiting for room
// (a full receiver loses the datagram: the error says so). Systems without
// local sockets always fail.
Error SendLocalDatagram(const std::string& path, std::string_view data);

}  // namespace Calvorex::Platform
