// Windows socket set-up. Windows has no splice: the relay copies through a
// bounded buffer. See platform/sockets.hpp.
#include "platform/sockets.hpp"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

namespace Calvorex::Platform {
namespace {

error_code LastError() { return error_code(WSAGetLastError(), boost::system::system_category()); }

template <class S>
error_code OpenInto(S& s, const Tcp& protocol) {
  error_code ec;
  if (s.is_open()) s.close(ec);
  SOCKET h = WSASocketW(protocol.family(), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (h == INVALID_SOCKET) return LastError();
  s.assign(protocol, h, ec);
  if (ec) closesocket(h);
  return ec;
}

}  // namespace

error_code OpenNonInheritable(Tcp::socket& socket, const Tcp& protocol) { return OpenInto(socket, protocol); }
// A listener's port is its own: without SO_EXCLUSIVEADDRUSE another socket
// that sets SO_REUSEADDR could bind the same port and take its connections.
// (Windows needs no SO_REUSEADDR to bind a port again while closed
// connections linger, unlike POSIX.)
error_code OpenNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol) {
  if (error_code ec = OpenInto(acceptor, protocol)) return ec;
  BOOL on = TRUE;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    error_code ec = LastError();
    error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  return {};
}

error_code AcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol, Tcp::socket& out) {
  error_code ec;
  if (out.is_open()) out.close(ec);
  SOCKET h = accept(acceptor.native_handle(), nullptr, nullptr);
  if (h == INVALID_SOCKET) {
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return boost::asio::error::would_block;
    return error_code(err, boost::system::system_category());
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
  // An accepted socket inherits the listener's non-blocking mode; Asio
  // expects a fresh socket in blocking mode.
  u_long blocking = 0;
  ioctlsocket(h, FIONBIO, &blocking);
  out.assign(protocol, h, ec);
  if (ec) closesocket(h);
  return ec;
}

void AsyncAcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp&, const boost::asio::any_io_executor& peer_executor,
                               AcceptHandler handler) {
  acceptor.async_accept(peer_executor, [handler = std::move(handler)](const error_code& ec, Tcp::socket peer) {
    if (!ec) {
      SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(peer.native_handle())), HANDLE_FLAG_INHERIT, 0);
    }
    handler(ec, std::move(peer));
  });
}

namespace {

error_code KeepAlive(SOCKET handle, std::chrono::seconds period) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(period.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(period.count() * 1000);
  DWORD returned = 0;
  if (WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0) {
    return LastError();
  }
  return {};
}

}  // namespace

error_code SetKeepAlive(Tcp::socket& socket, std::chrono::seconds period) {
  return KeepAlive(socket.native_handle(), period);
}

error_code SetKeepAlive(Tcp::acceptor& acceptor, std::chrono::seconds period) {
  return KeepAlive(acceptor.native_handle(), period);
}

bool AcceptedSocketsInheritTcpOptions() { return false; }

// One thread accepts, through the completion port, and hands each
// connection on.
bool EachThreadAccepts() { return false; }

error_code DuplicateListener(Tcp::acceptor&, const Tcp&, Tcp::acceptor&) {
  return boost::asio::error::operation_not_supported;
}

std::unique_ptr<RelayPipe> RelayPipe::Create() { return nullptr; }

}  // namespace Calvorex::Platform
