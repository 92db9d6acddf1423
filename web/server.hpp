// The HTTP server of our web layer, over Boost.Beast and Asio: one io_context
// per I/O thread (each kept alive by a work guard), each I/O thread accepting
// its own connections from the one listening socket (on Linux; elsewhere one
// listener on a thread of its own spreads them over the I/O threads), HTTP/1.1
// keep-alive, and the request handlers run on a worker pool so that a
// handler that blocks for minutes never stalls another connection. Plain HTTP or TLS (handshake on the
// connection's I/O thread with the settings made by the caller).
//
// Limits (ServerOptions): the request head 1 MiB and each field 65 533
// bytes (answered 431), the body 8 MiB (413); deadlines on the TLS
// handshake, the request head, the body and each write, an idle limit
// between requests, and a cap on open connections (over it new connections
// are closed at accept). A connection that misses a deadline is closed
// without an answer. No request ends the process: every failure of a
// connection closes that connection. Connection errors (failed handshakes,
// malformed requests, missed deadlines, refused connections) go to the
// servers' log.
//
// The code: the listener (listener.cpp), the connections (connection.cpp,
// and session_plain.cpp / session_tls.cpp for each stream type), the reply
// writer (reply_writer.cpp, reply_head.cpp, file_body.cpp).
//
// Thread-safety: Listen and Start once, from one thread; Shutdown from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calvorex/error.hpp"
#include "web/request_limits.hpp"
#include "web/router.hpp"
#include "web/server_log.hpp"

namespace boost::asio::ssl {
class context;
}

namespace Calvorex::Web {

// Checked right after a request's head is read, before any byte of its
// body: a reply answers the request there (the body is never read, and the
// connection ends after the reply when one was announced); nullopt lets the
// request go on. Runs on the connection's I/O thread: it must be cheap.
using HeadCheck = std::function<std::optional<Response>(const Request&)>;

// A head check from a middleware: the request (without its body) passes
// when the middleware calls its next handler; otherwise the middleware's
// reply is the answer.
HeadCheck HeadCheckFrom(Middleware middleware);

struct ServerOptions {
  unsigned io_threads = 0;    // session threads; 0: one per CPU the process may use
  size_t max_workers = 1024;  // handler threads at most; further requests wait
  RequestLimits limits;
  // From the accept of a TLS connection to the end of its handshake.
  std::chrono::milliseconds handshake_timeout{30000};
  // The whole request head: from the start of a connection (after the
  // handshake), or from the first byte of a later request.
  std::chrono::milliseconds head_timeout{30000};
  // The whole body, from the end of the head.
  std::chrono::milliseconds body_timeout{30000};
  // Each write: the client must take some part of a reply within it (a
  // large reply to a client that keeps reading is not cut off).
  std::chrono::milliseconds write_timeout{30000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{120000};
  // Open connections at most; over it new connections are closed at accept.
  // A held TLS connection costs about 110 kB (OpenSSL's and Asio's record
  // buffers, the client certificate): some 230 MB at this cap.
  size_t max_connections = 2048;
  // The wait for the peer's close_notify when the server closes a TLS
  // connection; a peer that never sends it must not hold the connection.
  std::chrono::milliseconds tls_close_wait{1000};
  HeadCheck head_check;  // empty: none
};

// Makes one TLS context; called once per I/O thread so that handshakes on
// different threads do not contend on one context's locks.
using TlsContextFactory = std::function<std::shared_ptr<boost::asio::ssl::context>()>;

class HttpServer {
 public:
  HttpServer(std::shared_ptr<const Router> router, std::shared_ptr<ServerLog> log, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on address ("host:port"; an empty host: every
  // interface). make_tls empty: plain HTTP. The error names the address
  // and the system's reason: "cannot listen on :8443: address already in use".
  Error Listen(const std::string& address, TlsContextFactory make_tls = nullptr);
  // The port actually bound (useful with port 0).
  uint16_t Port() const;
  // Starts the I/O threads and accepting; returns at once. Writes the
  // start line ("https server started on [::]:8443") to the log.
  void Start();
  // Stops accepting, closes idle connections, lets requests in progress
  // finish and their replies be written, then stops the threads. An error
  // ("connections still open when the shutdown limit passed") when
  // connections remain after limit.
  Error Shutdown(std::chrono::milliseconds limit);

  struct Impl;  // web/listener.hpp; public so that the connection types can name it

 private:
  std::shared_ptr<Impl> impl_;
};

// "host:port" -> host and port; ":8443" gives an empty host.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port);

}  // namespace Calvorex::Web
