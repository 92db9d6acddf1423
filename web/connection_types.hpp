// The socket, stream, timer and completion-handler types shared by the HTTP
// server's listener, sessions and reply writer. Internal to web/.
#pragma once

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace Calvorex::Web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Sockets and timers bound to their I/O thread's context by type: no
// type-erased executor on every operation.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TlsStream = beast::ssl_stream<Socket>;
using Clock = std::chrono::steady_clock;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

// A reply's pieces written with one call: head, body, trailer (any may be
// empty).
using Buffers = std::array<asio::const_buffer, 3>;

// The first read of a TLS connection, and of a kept-alive one waiting for
// its next request.
constexpr size_t kFirstRead = 4096;

// "30s", "1500ms": a limit as the log lines name it.
std::string LimitText(std::chrono::milliseconds d);

class Connection;

// The completion handler of every read and write of a connection: it keeps
// the connection alive and calls one of its steps. One handler type for all
// of them, so that each Asio and Beast operation is instantiated once per
// stream type, whatever step follows it; a plain function pointer, so no
// allocation either.
struct Step {
  using Fn = void (*)(Connection& c, const beast::error_code& ec, size_t n);
  std::shared_ptr<Connection> self;
  Fn fn;
  void operator()(const beast::error_code& ec, size_t n = 0) const { fn(*self, ec, n); }
};

}  // namespace Calvorex::Web
