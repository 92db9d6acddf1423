// The process-wide pools of database connections, one per connection string.
// Sessions of every request draw from the pool of their settings, so a
// request's many short sessions reuse a few connections instead of logging in
// each time. Limits: at most kMaxOpen connections open at once (a thread that
// already holds one, or reads for one that does (Nested), is never made to
// wait, so nested sessions cannot deadlock), at most kMaxIdle kept idle, and
// no connection reused once kLifetime has passed since it was opened; a
// background task closes expired idle connections. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "calvorex/error.hpp"
#include "calvorexLS/odbc.hpp"

namespace Calvorex::Odbc {

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr int kMaxOpen = 20;
  static constexpr int kMaxIdle = 20;
  static constexpr std::chrono::seconds kLifetime{10};

  // The pool of this connection string, made on first use; lives as long as
  // the process.
  static std::shared_ptr<ConnectionPool> For(const std::string& connection_string);

  // A connection taken from the pool; given back when the lease ends
  // (closed instead when broken or expired).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { Release(); }
    explicit operator bool() const { return conn_ != nullptr; }
    Connection& Conn() { return *conn_; }
    // Whether the connection had served before this lease.
    bool Reused() const { return reused_; }
    // The connection failed: close it instead of giving it back.
    void MarkBroken() { broken_ = true; }
    void Release();

   private:
    friend class ConnectionPool;
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> conn_;
    std::chrono::steady_clock::time_point opened_;
    bool reused_ = false;
    bool broken_ = false;
  };

  // An idle connection that is still young enough, or a new one (the login
  // is bounded by the login time-out).
  Error Acquire(Lease& out);

  // While one lives, the calling thread's Acquire never waits, as though it
  // held a connection already: for a thread that reads on behalf of a
  // request thread which holds, or will hold, a connection while it waits
  // for that reading. Its sessions nest in the request's, in effect.
  class Nested {
   public:
    Nested();
    ~Nested();
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };

  struct Stats {
    int open = 0;  // connections open now (idle or leased)
    int idle = 0;
    uint64_t opened_total = 0;  // logins since the pool was made
  };
  Stats GetStats() const;

  // Closes the idle connections whose lifetime has passed.
  void CloseExpired();

 private:
  explicit ConnectionPool(std::string connection_string) : connection_string_(std::move(connection_string)) {}
  void GiveBack(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point opened, bool broken);

  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point opened;
  };

  const std::string connection_string_;  // secret
  mutable std::mutex mutex_;
  std::condition_variable capacity_;
  std::deque<Idle> idle_;  // most recently returned at the back
  int open_ = 0;
  uint64_t opened_total_ = 0;
};

}  // namespace Calvorex::Odbc
