// The state behind HttpServer (web/server.hpp): the I/O threads and their
// contexts, the acceptor and its connection cap, the worker pool and the
// table of open connections that Shutdown waits on. The listener's code is
// in listener.cpp; the connections reach the server through this struct.
// Internal to web/.
//
// Thread-safety: the acceptor and the refusal counters belong to the
// acceptor's thread (contexts[0]); the connection table is guarded by
// sessions_mutex; the rest is set before Start and read-only after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/connection_types.hpp"
#include "web/request_limits.hpp"
#include "web/router.hpp"
#include "web/server.hpp"
#include "web/server_log.hpp"
#include "web/worker_pool.hpp"

namespace Calvorex::Web {

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::shared_ptr<const Router> r, std::shared_ptr<ServerLog> l, ServerOptions o);

  void Accept();
  void Refuse(Socket& socket, size_t open);
  void Register(uint64_t id, std::weak_ptr<Connection> c);
  void Unregister(uint64_t id);

  std::shared_ptr<const Router> router;
  std::shared_ptr<ServerLog> log;
  ServerOptions opt;
  RequestLimits limits;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::vector<std::thread> threads;
  // One per session thread, indexed like contexts ([0], the acceptor's, is
  // null); empty: plain HTTP.
  std::vector<std::shared_ptr<asio::ssl::context>> tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  // The socket and peer address of the accept in progress (acceptor's
  // thread only).
  std::optional<Socket> pending;
  tcp::endpoint pending_peer;
  bool listener_sets_no_delay = false;  // accepted sockets inherit it (set before Start)
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::string listen_text;
  size_t next_context = 0;  // used on the acceptor's thread only
  // Connections refused over the cap since the last line saying so, and
  // when that line was written (acceptor's thread only).
  uint64_t refused_unlogged = 0;
  std::optional<Clock::time_point> refusal_logged;
  WorkerPool pool;
  std::atomic<bool> shutting_down{false};
  bool started = false;
  bool stopped = false;  // Shutdown completed: threads joined

  std::mutex sessions_mutex;
  std::condition_variable sessions_cv;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> sessions;
  uint64_t next_id = 0;
};

// The connections the listener starts, one unit each (session_plain.cpp,
// session_tls.cpp): made on the accepted socket, not yet begun.
std::shared_ptr<Connection> MakePlainSession(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket,
                                             const tcp::endpoint& peer);
std::shared_ptr<Connection> MakeTlsSession(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket,
                                           const tcp::endpoint& peer, asio::ssl::context& tls);

}  // namespace Calvorex::Web
