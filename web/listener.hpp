// The state behind HttpServer (web/server.hpp): the I/O threads and their
// contexts, the acceptors and the connection cap, the worker pool and the
// table of open connections that Shutdown waits on. The listener's code is
// in listener.cpp; the connections reach the server through this struct.
// Internal to web/.
//
// Thread-safety: each acceptor belongs to its context's thread; the
// refusal counters are guarded by refusal_mutex, the connection table by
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
  // One listening socket with its accept in progress; used on the thread
  // of its context only.
  struct Acceptor {
    Acceptor(asio::io_context& ctx, size_t c) : socket(ctx), retry(ctx), context(c) {}
    tcp::acceptor socket;
    asio::steady_timer retry;  // the pause after an accept error
    size_t context;            // the index of the context that runs it
    std::optional<Socket> pending;
    tcp::endpoint pending_peer;  // filled in by the accept itself
  };

  Impl(std::shared_ptr<const Router> r, std::shared_ptr<ServerLog> l, ServerOptions o);

  void Accept(Acceptor& a);
  // Starts a connection on the accepted socket, whose executor is that of
  // contexts[i], or refuses it over the cap.
  void Serve(Socket&& socket, const tcp::endpoint& peer, size_t i);
  void Refuse(Socket& socket, const tcp::endpoint& peer, size_t open);
  // Under the cap: a new id whose place in the connection table is taken,
  // to be filled by Register. Over it: false, with the count open.
  bool Admit(uint64_t* id, size_t* open);
  void Register(uint64_t id, std::weak_ptr<Connection> c);
  void Unregister(uint64_t id);

  std::shared_ptr<const Router> router;
  std::shared_ptr<ServerLog> log;
  ServerOptions opt;
  RequestLimits limits;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::vector<std::thread> threads;
  // Where each session thread accepts its own connections
  // (Platform::EachThreadAccepts), every context runs sessions and one
  // acceptor (first_session 0); otherwise contexts[0] runs the only
  // acceptor and no session (first_session 1).
  size_t first_session = 1;
  // One per session thread, indexed like contexts (null below
  // first_session); empty: plain HTTP.
  std::vector<std::shared_ptr<asio::ssl::context>> tls;
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  bool listener_sets_no_delay = false;  // accepted sockets inherit it (set before Start)
  std::string listen_text;
  size_t next_context = 0;  // the round-robin of the only acceptor (its thread only)
  // Connections refused over the cap since the last line saying so, and
  // when that line was written; the acceptors' threads share them.
  std::mutex refusal_mutex;
  uint64_t refused_unlogged = 0;
  std::optional<Clock::time_point> refusal_logged;
  WorkerPool pool;
  std::atomic<bool> shutting_down{false};
  bool started = false;
  bool stopped = false;  // Shutdown completed: threads joined

  std::mutex sessions_mutex;
  std::condition_variable sessions_cv;
  // A connection admitted but not yet made holds an empty entry.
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
