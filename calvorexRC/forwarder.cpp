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
#include <future>
#include <thread>
#include <vector>

#include "calvorex/host_resolver.hpp"
#include "calvorex/text.hpp"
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

// The relay loops: a few single-threaded event loops for the whole process
// (one thread each, detached, living until the process ends). A connection
// stays on one loop from accept to close, so its steps never hop between
// threads or wait on a lock, and a loop keeps a few emptied splice pipes for
// the next connections.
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

 private:
  static constexpr size_t kSparePipes = 8;

  RelayLoop() : io_(1), guard_(asio::make_work_guard(io_)) {
    std::thread([this] { io_.run(); }).detach();
  }

  static std::vector<RelayLoop*>& All() {
    static auto* loops = [] {
      auto* v = new std::vector<RelayLoop*>();
      const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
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
};

// One relayed connection: the accepted socket, the dialled socket and the
// two directions between them, all on one relay loop.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(RelayLoop& loop, tcp::socket client, std::string host, uint16_t port)
      : loop_(loop),
        client_(std::move(client)),
        server_(loop.Executor()),
        resolver_(loop.Executor()),
        timer_(loop.Executor()),
        host_(std::move(host)),
        port_(port) {
    loop_.Opened();
  }
  ~Relay() { loop_.Closed(); }

  void Start() {
    asio::dispatch(loop_.Executor(), [self = shared_from_this()] { self->Dial(); });
  }

 private:
  struct Direction {
    tcp::socket* from;
    tcp::socket* to;
    std::unique_ptr<Platform::RelayPipe> pipe;
    std::vector<char> buffer;
  };

  void Dial() {
    timer_.expires_after(kDialTimeout);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Finish();  // dial time-out
    });
    error_code ec;
    auto literal = asio::ip::make_address(host_, ec);
    if (!ec) {
      endpoints_.emplace_back(literal, port_);
      ConnectNext();
      return;
    }
    resolver_.async_resolve(host_, std::to_string(port_),
                            [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type found) {
                              if (ec || self->closed_) return self->Finish();
                              for (const auto& e : found) self->endpoints_.push_back(e.endpoint());
                              self->ConnectNext();
                            });
  }

  void ConnectNext() {
    if (closed_ || next_ >= endpoints_.size()) return Finish();
    const tcp::endpoint ep = endpoints_[next_++];
    if (Platform::OpenNonInheritable(server_, ep.protocol())) return ConnectNext();
    server_.async_connect(ep, [self = shared_from_this()](const error_code& ec) {
      if (self->closed_) return;
      if (ec) return self->ConnectNext();
      self->timer_.cancel();
      self->Relaying();
    });
  }

  void Relaying() {
    Platform::SetKeepAlive(client_, kKeepAlivePeriod);
    Platform::SetKeepAlive(server_, kKeepAlivePeriod);
    error_code ec;
    client_.set_option(tcp::no_delay(true), ec);
    server_.set_option(tcp::no_delay(true), ec);
    up_ = {&client_, &server_, loop_.TakePipe(), {}};
    down_ = {&server_, &client_, loop_.TakePipe(), {}};
    if (up_.pipe && down_.pipe) {
      client_.native_non_blocking(true, ec);
      if (!ec) server_.native_non_blocking(true, ec);
      if (ec) return Finish();
      Splice(up_);
      Splice(down_);
    } else {
      up_.pipe.reset();
      down_.pipe.reset();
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
    for (int round = 0; round < kRoundsPerTurn; ++round) {
      if (closed_) return;
      if (d.pipe->Buffered() > 0) {
        auto step = d.pipe->Drain(d.to->native_handle());
        if (step.status == S::kMoved) continue;
        if (step.status == S::kWouldBlock) return WaitThen(d, *d.to, tcp::socket::wait_write);
        return Finish();
      }
      auto step = d.pipe->Fill(d.from->native_handle());
      if (step.status == S::kMoved) continue;
      if (step.status == S::kWouldBlock) return WaitThen(d, *d.from, tcp::socket::wait_read);
      return Finish();  // end of stream or error
    }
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
      asio::async_write(*d.to, asio::buffer(d.buffer.data(), n),
                        [self, &d](const error_code& ec, size_t) {
                          if (ec || self->closed_) return self->Finish();
                          self->Copy(d);
                        });
    });
  }

  void Finish() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    timer_.cancel();
    resolver_.cancel();
    client_.close(ec);
    server_.close(ec);
    loop_.GiveBack(std::move(up_.pipe));
    loop_.GiveBack(std::move(down_.pipe));
  }

  RelayLoop& loop_;
  tcp::socket client_;
  tcp::socket server_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::string host_;
  uint16_t port_;
  std::vector<tcp::endpoint> endpoints_;
  size_t next_ = 0;
  bool closed_ = false;
  Direction up_{};
  Direction down_{};
};

class TcpForwarder final : public Forwarder, public std::enable_shared_from_this<TcpForwarder> {
 public:
  TcpForwarder(std::string host, uint16_t port)
      : loop_(RelayLoop::ForListener()),
        acceptor_(loop_.Executor()),
        retry_(loop_.Executor()),
        host_(std::move(host)),
        port_(port) {}

  Error Listen(const std::string& bind_ip, int64_t bind_port) {
    const std::string where = "listen tcp " + bind_ip + ":" + std::to_string(bind_port);
    if (bind_port < 0 || bind_port > 65535) return Error(where + ": invalid port " + std::to_string(bind_port));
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
        last = Error(where + ": socket: " + LowerFirst(ec.message()));
        continue;
      }
      // All interfaces: one dual-stack socket where IPv6 exists, else IPv4.
      if (bind_ip.empty() && ep.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
      if (Platform::ListenerReusesAddress()) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
      if (acceptor_.bind(ep, ec); ec) {
        last = Error(where + ": bind: " + LowerFirst(ec.message()));
        const bool in_use = ec == asio::error::address_in_use;
        acceptor_.close(ec);
        if (in_use) break;  // IPv4 would not be free either
        continue;
      }
      if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) {
        last = Error(where + ": listen: " + LowerFirst(ec.message()));
        acceptor_.close(ec);
        continue;
      }
      acceptor_.native_non_blocking(true, ec);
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

  uint16_t Port() const override { return listening_port_; }

 private:
  void AwaitConnection() {
    if (closed_) return;
    RelayLoop& relay_loop = loop_.ForConnection();
    Platform::AsyncAcceptNonInheritable(
        acceptor_, relay_loop.Executor(),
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
          std::make_shared<Relay>(relay_loop, std::move(client), self->host_, self->port_)->Start();
          self->AwaitConnection();
        });
  }

  RelayLoop& loop_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::string host_;
  uint16_t port_;
  uint16_t listening_port_ = 0;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Forwarder> Forwarder::Start(const std::string& bind_ip, int64_t bind_port,
                                            const std::string& target_host, int64_t target_port, Error* error) {
  auto fwd = std::make_shared<TcpForwarder>(target_host, static_cast<uint16_t>(target_port));
  if (Error e = fwd->Listen(bind_ip, bind_port)) {
    if (error) *error = e;
    return nullptr;
  }
  fwd->Begin();
  return fwd;
}

}  // namespace Calvorex
