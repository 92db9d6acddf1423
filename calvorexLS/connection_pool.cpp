/*
 * Lends database connections to threads and takes them back, with one pool per connection string
 * kept in a process-wide registry. Acquire fills a lease from the idle queue or by a new login,
 * and ending the lease hands the connection to GiveBack, which keeps or closes it. The open count
 * covers idle, leased and still logging-in connections, and a per-thread count of held leases
 * decides who may wait at the limit. Logins and closings happen outside the pool's mutex, so a
 * slow one does not hold up other threads.
 */
#include "calvorexLS/connection_pool.hpp"

#include <thread>
#include <unordered_map>
#include <vector>

#include "calvorex/metrics.hpp"
#include "calvorexLS/connection_string.hpp"

namespace Calvorex::Odbc {
namespace {

// Connections the current thread holds, whatever the pool.
thread_local int t_held = 0;

// The mutex guards the map only; each pool locks its own contents.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<ConnectionPool>> pools;
};

// Never destroyed: pools may be used by request threads until the process
// ends, and the cleaner below runs until then too.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void CleanerLoop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The pools are copied out so that the registry lock is free again before connections are
    // closed; otherwise a slow close would block callers of For.
    std::vector<std::shared_ptr<ConnectionPool>> pools;
    {
      Registry& r = TheRegistry();
      std::lock_guard<std::mutex> lock(r.mutex);
      pools.reserve(r.pools.size());
      for (auto& [key, pool] : r.pools) pools.push_back(pool);
    }
    for (auto& pool : pools) pool->CloseExpired();
  }
}

}  // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::For(const std::string& connection_string) {
  static std::once_flag cleaner_started;
  std::call_once(cleaner_started, [] { std::thread(CleanerLoop).detach(); });
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A new key yields a null slot. Checking and filling it under one lock gives two threads that
  // ask for the same string the same pool.
  auto& slot = r.pools[connection_string];
  if (!slot) slot.reset(new ConnectionPool(connection_string));
  return slot;
}

// A move leaves the held count alone, as the connection is still out, and the emptied source does
// nothing on Release. The count belongs to the thread, so a lease must end on the thread that
// acquired it.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)),
      conn_(std::move(other.conn_)),
      opened_(other.opened_),
      reused_(other.reused_),
      broken_(other.broken_) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Without this the old connection would be destroyed by the assignment and its slot in the
    // open count never returned.
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    opened_ = other.opened_;
    reused_ = other.reused_;
    broken_ = other.broken_;
  }
  return *this;
}

// Raises the same count as a lease, so it must be destroyed on the thread that made it.
ConnectionPool::Nested::Nested() { ++t_held; }
ConnectionPool::Nested::~Nested() { --t_held; }

void ConnectionPool::Lease::Release() {
  if (!conn_) return;
  --t_held;
  Metrics::DbConnectionsInUse(-1);
  pool_->GiveBack(std::move(conn_), opened_, broken_);
  pool_.reset();
  // A lease can be filled again; a flag left set would get its next connection closed too.
  broken_ = false;
  reused_ = false;
}

Error ConnectionPool::Acquire(Lease& out) {
  // This also lowers the held count, so a thread refilling its only lease can be made to wait like
  // any other.
  out.Release();
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Connection>> expired;  // closed outside the lock
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!idle_.empty()) {
        Idle idle = std::move(idle_.back());
        idle_.pop_back();
        if (now - idle.opened >= kLifetime) {
          expired.push_back(std::move(idle.conn));
          --open_;
          continue;
        }
        out.pool_ = shared_from_this();
        out.conn_ = std::move(idle.conn);
        out.opened_ = idle.opened;
        out.reused_ = true;
        ++t_held;
        Metrics::DbConnectionsInUse(1);
        return {};
      }
      // At 20 open, a thread holding nothing waits, while one already holding a lease goes on and
      // opens number 21. After a wake-up the loop looks at the idle queue and the count again.
      if (open_ < kMaxOpen || t_held > 0) break;
      Metrics::DbConnectionWait();
      capacity_.wait(lock);
    }
    ++open_;  // reserved while logging in
  }
  expired.clear();
  std::unique_ptr<Connection> conn;
  Error err = Connection::Open(connection_string_, kLoginTimeoutSeconds, conn);
  std::lock_guard<std::mutex> lock(mutex_);
  if (err) {
    // A failed login returns the slot reserved above and lets one waiter try.
    --open_;
    capacity_.notify_one();
    Metrics::DbError();
    return err;
  }
  ++opened_total_;
  out.pool_ = shared_from_this();
  out.conn_ = std::move(conn);
  out.opened_ = std::chrono::steady_clock::now();
  out.reused_ = false;
  ++t_held;
  Metrics::DbConnectionsInUse(1);
  return {};
}

void ConnectionPool::GiveBack(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point opened,
                              bool broken) {
  // Whether the connection is kept or closed, one waiter can go on: it finds an idle connection or
  // a free slot.
  bool keep = !broken && std::chrono::steady_clock::now() - opened < kLifetime;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep && static_cast<int>(idle_.size()) < kMaxIdle) {
      idle_.push_back(Idle{std::move(conn), opened});
    } else {
      --open_;
    }
    capacity_.notify_one();
  }
  conn.reset();  // a connection not kept is closed here, outside the lock
}

void ConnectionPool::CloseExpired() {
  std::vector<std::unique_ptr<Connection>> expired;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->opened >= kLifetime) {
        expired.push_back(std::move(it->conn));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }
    // Several slots may have come free at once, so all waiters are woken.
    if (!expired.empty()) capacity_.notify_all();
  }
}

ConnectionPool::Stats ConnectionPool::GetStats() const {
  // One lock over all the numbers makes them belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return Stats{open_, static_cast<int>(idle_.size()), opened_total_};
}

}  // namespace Calvorex::Odbc
