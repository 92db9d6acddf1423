// The HTTP server of our web layer, over Boost.Beast and Asio: one listener
// on a thread of its own, one io_context per I/O thread (each kept alive by a
// work guard), accepted connections spread over the I/O threads, HTTP/1.1
// keep-alive, and the request handlers run on a worker pool so that a
// handler that blocks for minutes never stalls another connection. Plain HTTP or TLS (handshake on the
// connection's I/O thread with the settings made by the caller).
//
// Limits: request header 1 MiB (answered 431), request body 8 MiB (413);
// there is no time limit on reading requests or writing replies. Connection
// errors (failed handshakes, malformed requests) go to the servers' log.
//
// Thread-safety: Listen and Start once, from one thread; Shutdown from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calvorex/error.hpp"
#include "web/router.hpp"
#include "web/server_log.hpp"

namespace boost::asio::ssl {
class context;
}

namespace Calvorex::Web {

struct ServerOptions {
  unsigned io_threads = 0;        // session threads; 0: one per CPU the process may use
  size_t max_workers = 1024;      // handler threads at most; further requests wait
  uint32_t header_limit = 1u << 20;
  uint64_t body_limit = 8u << 20;
  // The wait for the peer's close_notify when the server closes a TLS
  // connection; a peer that never sends it must not hold the connection.
  std::chrono::milliseconds tls_close_wait{1000};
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
  // interface). make_tls empty: plain HTTP. The error reads like
  // "listen tcp :8443: bind: address already in use".
  Error Listen(const std::string& address, TlsContextFactory make_tls = nullptr);
  // The port actually bound (useful with port 0).
  uint16_t Port() const;
  // Starts the I/O threads and accepting; returns at once. Writes the
  // start line ("https server started on [::]:8443") to the log.
  void Start();
  // Stops accepting, closes idle connections, lets requests in progress
  // finish and their replies be written, then stops the threads. An error
  // ("context deadline exceeded") when connections remain after limit.
  Error Shutdown(std::chrono::milliseconds limit);

  struct Impl;  // opaque; public so that the connection types can name it

 private:
  std::shared_ptr<Impl> impl_;
};

// "host:port" -> host and port; ":8443" gives an empty host.
bool SplitHostPort(const std::string& address, std::string* host, std::string* port);

}  // namespace Calvorex::Web
