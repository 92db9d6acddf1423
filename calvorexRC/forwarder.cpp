#include "calvorexRC/forwarder.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "calvorex/host_resolver.hpp"
#include "calvorex/metrics.hpp"
#include "calvorex/text.hpp"
#include "calvorexRC/source_filter.hpp"
#include "platform/limits.hpp"
#include "platform/sockets.hpp"

namespace Calvorex {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr auto kKeepAlivePeriod = std::chrono::seconds(60);
constexpr auto kBindResolveTimeout = std::chrono::seconds(2);
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr size_t kCopyBuffer = 64 * 1024;  // per direction, where splice is unavailable
constexpr int kRoundsPerTurn = 32;         // relay steps before yielding to other connections
// A fill shorter than this took all the source had: the sender paused (an
// interactive message rather than a bulk stream), so once the pipe is
// drained the relay waits for readiness instead of trying another fill that
// would most likely find nothing.
constexpr size_t kShortFill = 16 * 1024;

// "host:port", with an IPv6 address in brackets.
std::string HostPort(const std::string& host, int64_t port) {
  const std::string p = std::to_string(port);
  return host.find(':') == std::string::npos ? host + ":" + p : "[" + host + "]:" + p;
}

class Relay;

// The relay loops: a few single-threaded event loops for the whole process
// (one thread each, at most one per usable CPU, detached, living until the
// process ends). A connection stays on one loop from accept to close, so its
// steps never hop between threads or wait on a lock, and a loop keeps a few
// emptied splice pipes for the next connections and one timer for the dial
// time-outs of all its connections.
class RelayLoop {
 public:
  static RelayLoop& ForListener() {
    auto& all = All();
    return *all[next_listener_.fetch_add(1, std::memory_order_relaxed) % all.size()];
  }

  // The loop for the next connection accepted by a listener on this loop:
  // this one, unless it already relays noticeably more than the least busy
  // one (connections arrive while the previous one is still closing, and
  // staying on the accepting loop saves a thread wake-up per connection).
  RelayLoop& ForConnection() {
    RelayLoop* best = this;
    for (auto* loop : All()) {
      if (loop->live_.load(std::memory_order_relaxed) < best->live_.load(std::memory_order_relaxed)) best = loop;
    }
    return live_.load(std::memory_order_relaxed) >= best->live_.load(std::memory_order_relaxed) + 2 ? *best : *this;
  }

  asio::io_context::executor_type Executor() { return io_.get_executor(); }

  // Counts the connections relayed on this loop.
  void Opened() { live_.fetch_add(1, std::memory_order_relaxed); }
  void Closed() { live_.fetch_sub(1, std::memory_order_relaxed); }

  // Splice pipes, reused: only from the loop's own thread.
  std::unique_ptr<Platform::RelayPipe> TakePipe() {
    if (spare_pipes_.empty()) return Platform::RelayPipe::Create();
    auto pipe = std::move(spare_pipes_.back());
    spare_pipes_.pop_back();
    return pipe;
  }
  void GiveBack(std::unique_ptr<Platform::RelayPipe> pipe) {
    if (pipe && pipe->Buffered() == 0 && spare_pipes_.size() < kSparePipes) spare_pipes_.push_back(std::move(pipe));
  }

  // Ends relay's dial when it has not connected within the dial time-out.
  // From the loop's own thread. The dials are kept oldest first (all wait
  // equally long), so one timer for the oldest serves them all; dials that
  // ended are dropped as new ones come.
  void WatchDial(const std::shared_ptr<Relay>& relay);

 private:
  static constexpr size_t kSparePipes = 8;

  struct PendingDial {
    std::chrono::steady_clock::time_point deadline;
    std::weak_ptr<Relay> relay;
  };

  RelayLoop() : io_(1), guard_(asio::make_work_guard(io_)), dial_timer_(io_) {
    std::thread([this] { io_.run(); }).detach();
  }

  void DropEndedDials();
  void DialTimerFired();

  static std::vector<RelayLoop*>& All() {
    static auto* loops = [] {
      auto* v = new std::vector<RelayLoop*>();
      const unsigned n = std::clamp(Platform::UsableCpuCount(), 1U, 4U);
      for (unsigned i = 0; i < n; ++i) v->push_back(new RelayLoop());
      return v;
    }();
    return *loops;
  }

  static inline std::atomic<unsigned> next_listener_{0};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::atomic<int> live_{0};
  std::vector<std::unique_ptr<Platform::RelayPipe>> spare_pipes_;
  asio::steady_timer dial_timer_;
  bool dial_timer_armed_ = false;
  std::deque<PendingDial> dials_;
};

// Where a forwarding's connections go: the host as configured and, when it
// is an address, that address, parsed once for all connections.
struct Target {
  std::string host;
  uint16_t port = 0;
  std::optional<tcp::endpoint> literal;
};

// What a forwarding shares with its connections: the counters, and the
// connections themselves (weakly, only to close them on demand). The mutex
// guards the list alone; the relay's data path never takes it.
struct Shared {
  ForwardStats stats;
  std::mutex mutex;
  std::vector<std::weak_ptr<Relay>> relays;
};

// One relayed connection: the accepted socket, the dialled socket and the
// two directions between them, all on one relay loop.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(RelayLoop& loop, tcp::socket client, std::shared_ptr<const Target> target, std::shared_ptr<Shared> shared,
        bool client_has_options)
      : loop_(loop),
        client_(std::move(client)),
        server_(loop.Executor()),
        target_(std::move(target)),
        shared_(std::move(shared)),
        client_has_options_(client_has_options) {
    loop_.Opened();
    shared_->stats.connections_open.fetch_add(1, std::memory_order_relaxed);
    shared_->stats.connections_total.fetch_add(1, std::memory_order_relaxed);
  }
  ~Relay() {
    shared_->stats.connections_open.fetch_sub(1, std::memory_order_relaxed);
    loop_.Closed();
  }

  void Start() {
    asio::dispatch(loop_.Executor(), [self = shared_from_this()] { self->Dial(); });
  }

  // Ends the connection from any thread.
  void Cut() {
    asio::post(loop_.Executor(), [self = shared_from_this()] { self->Finish(); });
  }

  // Whether the target is still being dialled; from the relay loop.
  bool Dialling() const { return dialling_ && !closed_; }
  // The dial time-out: from the relay loop.
  void DialTimedOut() {
    if (Dialling()) Finish();
  }

 private:
  struct Direction {
    tcp::socket* from;
    tcp::socket* to;
    std::unique_ptr<Platform::RelayPipe> pipe;
    std::vector<char> buffer;
    std::atomic<uint64_t>* delivered;  // the counter of this direction
  };

  // Once per relay turn, not per read or write: the counters are shared
  // with the other connections of the forwarding and with readers.
  void Count(Direction& d, uint64_t bytes) {
    if (bytes == 0) return;
    Metrics::RcBytesForwarded(&d == &up_, bytes);
    d.delivered->fetch_add(bytes, std::memory_order_relaxed);
    shared_->stats.last_activity_ns.store(ForwardStats::SteadyNowNs(), std::memory_order_relaxed);
  }

  void Dial() {
    // Splice pipes where the platform has them, taken now: the sockets are
    // set up for the way the bytes will move before the dial.
    up_.pipe = loop_.TakePipe();
    down_.pipe = loop_.TakePipe();
    splicing_ = up_.pipe && down_.pipe;
    if (!splicing_) {
      loop_.GiveBack(std::move(up_.pipe));
      loop_.GiveBack(std::move(down_.pipe));
    }
    dialling_ = true;
    loop_.WatchDial(shared_from_this());
    if (target_->literal) {
      endpoints_.push_back(*target_->literal);
      ConnectNext();
      return;
    }
    resolver_.emplace(loop_.Executor());
    resolver_->async_resolve(target_->host, std::to_string(target_->port),
                             [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                               if (ec || self->closed_) return self->Finish();
                               for (const auto& e : found) self->endpoints_.push_back(e.endpoint());
                               self->ConnectNext();
                             });
  }

  // The options of both sockets, set on the dialled one before it connects
  // (and on the accepted one unless it has them from the listener): no
  // delay for small interactive writes and keep-alive probes, both best
  // effort; and for splicing, non-blocking mode (set before the connect,
  // the connect needs no mode change of its own).
  error_code SetOptions(tcp::socket& s, bool tcp_options) const {
    error_code ec;
    if (tcp_options) {
      Platform::SetKeepAlive(s, kKeepAlivePeriod);
      s.set_option(tcp::no_delay(true), ec);
      ec.clear();
    }
    if (splicing_) s.native_non_blocking(true, ec);
    return ec;
  }

  void ConnectNext() {
    if (closed_ || next_ >= endpoints_.size()) return Finish();
    const tcp::endpoint ep = endpoints_[next_++];
    if (Platform::OpenNonInheritable(server_, ep.protocol()) || SetOptions(server_, true)) return ConnectNext();
    server_.async_connect(ep, [self = shared_from_this()](const error_code& ec) {
      if (self->closed_) return;
      if (ec) return self->ConnectNext();
      self->dialling_ = false;
      self->Relaying();
    });
  }

  void Relaying() {
    Metrics::RcConnectionForwarded();
    if (SetOptions(client_, !client_has_options_)) return Finish();
    up_.from = &client_;
    up_.to = &server_;
    up_.delivered = &shared_->stats.bytes_to_target;
    down_.from = &server_;
    down_.to = &client_;
    down_.delivered = &shared_->stats.bytes_from_target;
    if (splicing_) {
      // Neither side has had time to send yet (the client waits for the
      // server's greeting, which follows the accept just done): wait for
      // readiness rather than try a step that would only find nothing.
      WaitThen(up_, client_, tcp::socket::wait_read);
      WaitThen(down_, server_, tcp::socket::wait_read);
    } else {
      up_.buffer.resize(kCopyBuffer);
      down_.buffer.resize(kCopyBuffer);
      Copy(up_);
      Copy(down_);
    }
  }

  // Zero-copy path: drain the pipe into the destination first, refill it
  // from the source only when empty; wait for readiness when a step would
  // block.
  void Splice(Direction& d) {
    using S = Platform::RelayPipe::Status;
    uint64_t delivered = 0;
    bool drained_source = false;
    for (int round = 0; round < kRoundsPerTurn; ++round) {
      if (closed_) return Count(d, delivered);
      if (d.pipe->Buffered() > 0) {
        auto step = d.pipe->Drain(d.to->native_handle());
        if (step.status == S::kMoved) {
          delivered += step.bytes;
          continue;
        }
        Count(d, delivered);
        if (step.status == S::kWouldBlock) return WaitThen(d, *d.to, tcp::socket::wait_write);
        return Finish();
      }
      if (drained_source) break;
      auto step = d.pipe->Fill(d.from->native_handle());
      if (step.status == S::kMoved) {
        drained_source = step.bytes < kShortFill;
        continue;
      }
      Count(d, delivered);
      if (step.status == S::kWouldBlock) return WaitThen(d, *d.from, tcp::socket::wait_read);
      return Finish();  // end of stream or error
    }
    Count(d, delivered);
    if (drained_source && d.pipe->Buffered() == 0) return WaitThen(d, *d.from, tcp::socket::wait_read);
    asio::post(loop_.Executor(), [self = shared_from_this(), &d] { self->Splice(d); });
  }

  void WaitThen(Direction& d, tcp::socket& s, tcp::socket::wait_type what) {
    s.async_wait(what, [self = shared_from_this(), &d](const error_code& ec) {
      if (ec) return self->Finish();
      self->Splice(d);
    });
  }

  // Portable path through a bounded buffer.
  void Copy(Direction& d) {
    d.from->async_read_some(asio::buffer(d.buffer), [self = shared_from_this(), &d](const error_code& ec, size_t n) {
      if (ec || self->closed_) return self->Finish();
      asio::async_write(*d.to, asio::buffer(d.buffer.data(), n), [self, &d](const error_code& ec, size_t n) {
        self->Count(d, n);
        if (ec || self->closed_) return self->Finish();
        self->Copy(d);
      });
    });
  }

  void Finish() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    if (resolver_) resolver_->cancel();
    client_.close(ec);
    server_.close(ec);
    loop_.GiveBack(std::move(up_.pipe));
    loop_.GiveBack(std::move(down_.pipe));
  }

  RelayLoop& loop_;
  tcp::socket client_;
  tcp::socket server_;
  std::optional<tcp::resolver> resolver_;  // only for a target given by name
  std::shared_ptr<const Target> target_;
  std::vector<tcp::endpoint> endpoints_;
  size_t next_ = 0;
  bool splicing_ = false;  // else copying through buffers
  bool dialling_ = false;
  bool closed_ = false;
  std::shared_ptr<Shared> shared_;
  const bool client_has_options_;
  Direction up_{};
  Direction down_{};
};

void RelayLoop::WatchDial(const std::shared_ptr<Relay>& relay) {
  DropEndedDials();
  dials_.push_back({std::chrono::steady_clock::now() + kDialTimeout, relay});
  if (dial_timer_armed_) return;
  dial_timer_armed_ = true;
  dial_timer_.expires_at(dials_.front().deadline);
  dial_timer_.async_wait([this](const error_code&) { DialTimerFired(); });
}

void RelayLoop::DropEndedDials() {
  while (!dials_.empty()) {
    auto relay = dials_.front().relay.lock();
    if (relay && relay->Dialling()) return;
    dials_.pop_front();
  }
}

void RelayLoop::DialTimerFired() {
  const auto now = std::chrono::steady_clock::now();
  while (!dials_.empty() && dials_.front().deadline <= now) {
    auto relay = dials_.front().relay.lock();
    dials_.pop_front();
    if (relay) relay->DialTimedOut();
  }
  DropEndedDials();
  if (dials_.empty()) {
    dial_timer_armed_ = false;
    return;
  }
  dial_timer_.expires_at(dials_.front().deadline);
  dial_timer_.async_wait([this](const error_code&) { DialTimerFired(); });
}

class TcpForwarder final : public Forwarder, public std::enable_shared_from_this<TcpForwarder> {
 public:
  TcpForwarder(std::string host, uint16_t port, ForwardOptions options)
      : loop_(RelayLoop::ForListener()),
        acceptor_(loop_.Executor()),
        retry_(loop_.Executor()),
        allowed_(std::move(options.allowed_sources)),
        shared_(std::make_shared<Shared>()) {
    auto target = std::make_shared<Target>();
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) target->literal.emplace(literal, port);
    target->host = std::move(host);
    target->port = port;
    target_ = std::move(target);
    if (allowed_ && allowed_->Empty()) allowed_.reset();
    shared_->stats.last_activity_ns.store(ForwardStats::SteadyNowNs(), std::memory_order_relaxed);
  }

  Error Listen(const std::string& bind_ip, int64_t bind_port) {
    const std::string where =
        "cannot listen on " +
        (bind_ip.empty() ? "port " + std::to_string(bind_port) + " of every interface" : HostPort(bind_ip, bind_port));
    if (bind_port < 0 || bind_port > 65535) return Error(where + ": a port is a number from 0 to 65535");
    std::vector<tcp::endpoint> candidates;
    const auto port = static_cast<uint16_t>(bind_port);
    if (bind_ip.empty()) {
      candidates = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
    } else {
      ResolveResult r = ResolveHost(bind_ip, std::chrono::steady_clock::now() + kBindResolveTimeout);
      if (r.error) return Error(where + ": " + r.error.Text());
      candidates.emplace_back(r.addresses.front(), port);
    }
    Error last;
    for (const auto& ep : candidates) {
      error_code ec;
      if ((ec = Platform::OpenNonInheritable(acceptor_, ep.protocol()))) {
        last = Error(where + ": no socket: " + LowerFirst(ec.message()));
        continue;
      }
      // All interfaces: one dual-stack socket where IPv6 exists, else IPv4.
      if (bind_ip.empty() && ep.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
      if (Platform::ListenerReusesAddress()) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (acceptor_.bind(ep, ec); ec) {
        last = Error(where + ": " + LowerFirst(ec.message()));
        const bool in_use = ec == asio::error::address_in_use;
        acceptor_.close(ec);
        if (in_use) break;  // IPv4 would not be free either
        continue;
      }
      if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) {
        last = Error(where + ": " + LowerFirst(ec.message()));
        acceptor_.close(ec);
        continue;
      }
      acceptor_.native_non_blocking(true, ec);
      // Where accepted connections start with the listener's options, they
      // are set here once rather than on every connection.
      if (Platform::AcceptedSocketsInheritTcpOptions()) {
        ec = Platform::SetKeepAlive(acceptor_, kKeepAlivePeriod);
        if (!ec) acceptor_.set_option(tcp::no_delay(true), ec);
        accepted_have_options_ = !ec;
      }
      protocol_ = ep.protocol();
      listening_port_ = acceptor_.local_endpoint(ec).port();
      return {};
    }
    return last;
  }

  void Begin() {
    asio::dispatch(loop_.Executor(), [self = shared_from_this()] { self->AwaitConnection(); });
  }

  void Close() override {
    std::promise<void> done;
    asio::post(loop_.Executor(), [&] {
      closed_ = true;
      error_code ec;
      retry_.cancel();
      acceptor_.close(ec);
      done.set_value();
    });
    done.get_future().wait();
  }

  void CloseConnections() override {
    std::vector<std::weak_ptr<Relay>> relays;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      relays.swap(shared_->relays);
    }
    for (auto& weak : relays) {
      if (auto relay = weak.lock()) relay->Cut();
    }
  }

  uint16_t Port() const override { return listening_port_; }

  const ForwardStats& Stats() const override { return shared_->stats; }

 private:
  // Closes a connection whose source is not allowed; true when it was.
  bool Refused(tcp::socket& client) {
    if (!allowed_) return false;
    error_code ec;
    const tcp::endpoint peer = client.remote_endpoint(ec);
    if (!ec && allowed_->Allows(peer.address())) return false;
    client.close(ec);
    shared_->stats.connections_refused.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  void Relayed(tcp::socket client, RelayLoop& relay_loop) {
    auto relay = std::make_shared<Relay>(relay_loop, std::move(client), target_, shared_, accepted_have_options_);
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      std::erase_if(shared_->relays, [](const std::weak_ptr<Relay>& r) { return r.expired(); });
      shared_->relays.push_back(relay);
    }
    relay->Start();
  }

  void AwaitConnection() {
    if (closed_) return;
    RelayLoop& relay_loop = loop_.ForConnection();
    Platform::AsyncAcceptNonInheritable(
        acceptor_, protocol_, relay_loop.Executor(),
        [self = shared_from_this(), &relay_loop](const error_code& ec, tcp::socket client) {
          if (self->closed_ || ec == asio::error::operation_aborted) return;
          if (ec) {
            // Out of descriptors or similar: try again shortly instead of spinning.
            self->retry_.expires_after(kAcceptRetryDelay);
            self->retry_.async_wait([self](const error_code& e) {
              if (!e) self->AwaitConnection();
            });
            return;
          }
          if (!self->Refused(client)) self->Relayed(std::move(client), relay_loop);
          self->AwaitConnection();
        });
  }

  RelayLoop& loop_;
  tcp::acceptor acceptor_;
  tcp protocol_ = tcp::v4();  // the listener's
  bool accepted_have_options_ = false;
  asio::steady_timer retry_;
  std::shared_ptr<const Target> target_;
  uint16_t listening_port_ = 0;
  bool closed_ = false;
  std::shared_ptr<const SourceFilter> allowed_;  // null: every source
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<Forwarder> Forwarder::Start(const std::string& bind_ip, int64_t bind_port,
                                            const std::string& target_host, int64_t target_port, Error* error,
                                            ForwardOptions options) {
  auto fwd = std::make_shared<TcpForwarder>(target_host, static_cast<uint16_t>(target_port), std::move(options));
  if (Error e = fwd->Listen(bind_ip, bind_port)) {
    if (error) *error = e;
    return nullptr;
  }
  fwd->Begin();
  return fwd;
}

}  // namespace Calvorex
