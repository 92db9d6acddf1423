// TCP socket set-up that the standard Asio calls do not offer portably:
// sockets that child processes never inherit (a listener inherited by the
// run-as tool would keep its port bound after the forwarding closed), and
// TCP keep-alive with a period. Thread-safe: each call acts on its argument.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace Calvorex::Platform {

using boost::system::error_code;
using Tcp = boost::asio::ip::tcp;

// Opens the socket (closed before) for protocol, not inheritable.
error_code OpenNonInheritable(Tcp::socket& socket, const Tcp& protocol);
error_code OpenNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol);

// Accepts one pending connection of a non-blocking acceptor into out (closed
// before) as a non-inheritable socket; would_block when none is pending.
// protocol: the listener's (the accepted socket's too).
error_code AcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol, Tcp::socket& out);

// Waits for the next connection on the listening acceptor (of protocol) and
// accepts it as a non-inheritable socket whose executor is peer_executor; handler runs on
// the acceptor's executor (with operation_aborted once the acceptor is
// closed). POSIX waits for readiness and accepts with close-on-exec; Windows
// accepts through the completion port (a listening socket there cannot be
// waited on for readiness) and then clears the inherit flag.
using AcceptHandler = std::function<void(const error_code&, Tcp::socket)>;
void AsyncAcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol,
                               const boost::asio::any_io_executor& peer_executor, AcceptHandler handler);

// Switches TCP keep-alive on with idle time and probe interval of period.
error_code SetKeepAlive(Tcp::socket& socket, std::chrono::seconds period);
error_code SetKeepAlive(Tcp::acceptor& acceptor, std::chrono::seconds period);

// Whether a connection accepted from a listener starts with the listener's
// keep-alive and no-delay settings (Linux): then they are set once on the
// listener instead of on every connection it accepts.
bool AcceptedSocketsInheritTcpOptions();

// Whether each I/O thread of a server accepts its own connections from the
// one listening socket (Linux): a connection is then accepted, handshaken
// and served on one thread. Where not, one thread accepts and hands each
// connection on.
bool EachThreadAccepts();

// out (closed before) becomes another, non-inheritable descriptor of the
// listening socket listener, waited on by out's own executor.
error_code DuplicateListener(Tcp::acceptor& listener, const Tcp& protocol, Tcp::acceptor& out);

// A kernel pipe through which a relay moves bytes from one socket to another
// without copying them through user space (Linux splice(2)). Owned by one
// relay direction; not thread-safe.
class RelayPipe {
 public:
  enum class Status { kMoved, kEnd, kWouldBlock, kError };
  struct Step {
    Status status;
    size_t bytes = 0;
    error_code error;
  };

  // nullptr where the platform has no zero-copy path; the relay then copies
  // through a bounded buffer.
  static std::unique_ptr<RelayPipe> Create();
  virtual ~RelayPipe() = default;

  // Moves what the non-blocking socket has (up to the pipe's room) into the
  // pipe; kEnd when the peer has closed its side.
  virtual Step Fill(Tcp::socket::native_handle_type from) = 0;
  // Moves buffered bytes into the non-blocking socket.
  virtual Step Drain(Tcp::socket::native_handle_type to) = 0;
  // Bytes in the pipe, not yet drained.
  virtual size_t Buffered() const = 0;
};

}  // namespace Calvorex::Platform
