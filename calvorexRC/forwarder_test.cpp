#include "calvorexRC/forwarder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LoopbackServer;
using Testing::tcp;
namespace asio = boost::asio;

#ifdef SIGPIPE
// The service ignores SIGPIPE from its start: the forwarder splices into
// sockets, and a client that goes away mid-reply must not end the process.
// The test process does the same, else an abandoned connection kills it.
[[maybe_unused]] const auto kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN);
#endif

// Echoes every byte back until the peer closes; each connection on its own
// thread so that several connections can be open at once. The threads are
// joined before the server's sockets go away, once their peers have closed.
class EchoServer {
 public:
  EchoServer()
      : server_([this](tcp::socket& s) {
          std::lock_guard<std::mutex> hold(lock_);
          threads_.emplace_back([s = std::move(s)]() mutable {
            std::vector<char> buf(65536);
            boost::system::error_code ec;
            for (;;) {
              size_t n = s.read_some(asio::buffer(buf), ec);
              if (ec) return;
              asio::write(s, asio::buffer(buf.data(), n), ec);
              if (ec) return;
            }
          });
        }) {}
  ~EchoServer() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& t : threads_) t.join();
  }
  int Port() const { return server_.Port(); }

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
  LoopbackServer server_;
};

struct Client {
  asio::io_context io;
  tcp::socket s{io};
  explicit Client(int port) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  }
  bool TryConnect(int port) {
    boost::system::error_code ec;
    tcp::socket t(io);
    t.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)), ec);
    return !ec;
  }
  std::string RoundTrip(const std::string& data) {
    asio::write(s, asio::buffer(data));
    std::string back(data.size(), '\0');
    asio::read(s, asio::buffer(back));
    return back;
  }
};

std::shared_ptr<Forwarder> StartTo(int target_port, Error* err = nullptr) {
  Error e;
  auto f = Forwarder::Start("127.0.0.1", 0, "127.0.0.1", target_port, &e);
  if (err) *err = e;
  return f;
}

TEST(Forwarder, RelaysLargeStreamsBothWays) {
  EchoServer echo;
  auto fwd = StartTo(echo.Port());
  ASSERT_TRUE(fwd);
  std::mt19937 rng(7);
  std::string data(8 << 20, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  Client c(fwd->Port());
  // Written and read at the same time: the relay must not stall when both
  // directions are full.
  auto writer = std::async(std::launch::async, [&] { asio::write(c.s, asio::buffer(data)); });
  std::string back(data.size(), '\0');
  asio::read(c.s, asio::buffer(back));
  writer.get();
  EXPECT_TRUE(back == data);
  fwd->Close();
}

TEST(Forwarder, ManyConnectionsAtOnce) {
  EchoServer echo;
  auto fwd = StartTo(echo.Port());
  ASSERT_TRUE(fwd);
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 64; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      Client c(fwd->Port());
      std::string msg = "hello " + std::to_string(i);
      for (int k = 0; k < 20; ++k) {
        if (c.RoundTrip(msg) != msg) return false;
      }
      return true;
    }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  fwd->Close();
}

// Splice pipes are reused across connections: a connection abandoned with
// bytes still in flight must not hand them to a later one.
TEST(Forwarder, LaterConnectionsGetOnlyTheirOwnBytes) {
  constexpr size_t kSize = 2 << 20;
  const std::string hello = "hello\n";
  std::mutex lock;
  std::vector<std::thread> writers;
  std::atomic<int> strange_hellos{0};
  // Each connection: the client says hello, the target answers with 2 MiB
  // of a letter of the connection's own.
  LoopbackServer target([&](tcp::socket& s) {
    std::lock_guard<std::mutex> hold(lock);
    const auto mark = static_cast<char>('a' + writers.size() % 26);
    writers.emplace_back([&, s = std::move(s), mark]() mutable {
      boost::system::error_code ec;
      std::string heard(hello.size(), '\0');
      asio::read(s, asio::buffer(heard), ec);
      if (heard != hello) ++strange_hellos;
      asio::write(s, asio::buffer(std::string(kSize, mark)), ec);  // fails once the client is gone
    });
  });
  auto fwd = StartTo(target.Port());
  ASSERT_TRUE(fwd);
  for (int i = 0; i < 12; ++i) {
    Client c(fwd->Port());
    asio::write(c.s, asio::buffer(hello));
    std::string got;
    boost::system::error_code ec;
    if (i % 2 == 0) {  // abandoned after the first bytes
      got.resize(1);
      asio::read(c.s, asio::buffer(got));
      continue;
    }
    asio::read(c.s, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(got.size(), kSize) << "connection " << i;
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "connection " << i << " got another's bytes";
  }
  fwd->Close();
  std::lock_guard<std::mutex> hold(lock);
  for (auto& w : writers) w.join();
  EXPECT_EQ(strange_hellos, 0) << "a target heard bytes of an earlier connection";
}

TEST(Forwarder, ClosingStopsNewConnectionsOnly) {
  EchoServer echo;
  auto fwd = StartTo(echo.Port());
  ASSERT_TRUE(fwd);
  Client open(fwd->Port());
  EXPECT_EQ(open.RoundTrip("before"), "before");
  const int port = fwd->Port();
  fwd->Close();
  EXPECT_FALSE(open.TryConnect(port)) << "new connections are refused at once";
  EXPECT_EQ(open.RoundTrip("after"), "after") << "the open connection goes on";
  fwd->Close();  // idempotent
  // The port is free again: a new forwarder can take it immediately.
  Error e;
  auto again = Forwarder::Start("127.0.0.1", port, "127.0.0.1", echo.Port(), &e);
  ASSERT_TRUE(again) << e.Text();
  again->Close();
}

TEST(Forwarder, OneSideClosingClosesBoth) {
  std::promise<void> server_saw_eof;
  LoopbackServer target([&](tcp::socket& s) {
    asio::write(s, asio::buffer("bye", 3));
    s.close();
  });
  auto fwd = StartTo(target.Port());
  ASSERT_TRUE(fwd);
  Client c(fwd->Port());
  std::string got;
  boost::system::error_code ec;
  asio::read(c.s, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(got, "bye");
  EXPECT_EQ(ec, asio::error::eof);
  fwd->Close();
}

TEST(Forwarder, UnreachableTargetClosesTheAcceptedConnection) {
  auto fwd = StartTo(Testing::FreePort());
  ASSERT_TRUE(fwd);
  Client c(fwd->Port());
  char b;
  boost::system::error_code ec;
  c.s.read_some(asio::buffer(&b, 1), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  fwd->Close();
}

// A target that does not answer: its listener's one-place queue is taken, so
// the SYNs of the forwarder's dials are dropped until the test accepts the
// connection in that place; then the next SYN sent again (after about 1 s)
// gets through. Two dials wait; the place is freed for the first one only,
// which connects before either dial times out (10 s).
TEST(Forwarder, DialTimeOutEndsOnlyDialsStillWaiting) {
  asio::io_context io;
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  silent.listen(0);  // room for one connection not yet accepted
  tcp::socket filler(io);
  filler.connect(silent.local_endpoint());
  auto fwd = StartTo(silent.local_endpoint().port());
  ASSERT_TRUE(fwd);

  Client connects(fwd->Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  Client waits(fwd->Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tcp::socket taken(io);
  silent.accept(taken);  // the first dial's next SYN takes the place; the second's finds it taken again

  char b;
  boost::system::error_code ec;
  waits.s.read_some(asio::buffer(&b, 1), ec);  // returns when the forwarder closes it
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_GE(waited, std::chrono::seconds(9)) << "ended before the dial time-out";
  EXPECT_LE(waited, std::chrono::seconds(30)) << "not ended by the dial time-out";

  // The first dial's time-out came first, after it had connected: still open.
  asio::write(connects.s, asio::buffer("x", 1));
  connects.s.non_blocking(true);
  connects.s.read_some(asio::buffer(&b, 1), ec);
  EXPECT_EQ(ec, asio::error::would_block) << "a connected relay was ended by the dial time-out: " << ec.message();
  // The ended relay lets go of its count once its last step has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fwd->Stats().connections_open.load() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fwd->Stats().connections_open.load(), 1);
  fwd->Close();
}

TEST(Forwarder, ListenFailures) {
  LoopbackServer taken([](tcp::socket&) {});
  Error e;
  EXPECT_FALSE(Forwarder::Start("127.0.0.1", taken.Port(), "127.0.0.1", 1, &e));
  EXPECT_EQ(e.Text(), "cannot listen on 127.0.0.1:" + std::to_string(taken.Port()) + ": address already in use");
  EXPECT_FALSE(Forwarder::Start("", taken.Port(), "127.0.0.1", 1, &e)) << "all interfaces include 127.0.0.1";
  EXPECT_EQ(e.Text().rfind("cannot listen on port " + std::to_string(taken.Port()) + " of every interface: ", 0), 0u)
      << e.Text();
  EXPECT_FALSE(Forwarder::Start("192.0.2.1", 0, "127.0.0.1", 1, &e)) << "an address that is not local";
  EXPECT_EQ(e.Text().rfind("cannot listen on 192.0.2.1:0: ", 0), 0u) << e.Text();
  EXPECT_NE(e.Text().find("cannot assign requested address"), std::string::npos) << e.Text();
  EXPECT_FALSE(Forwarder::Start("::1", 70000, "127.0.0.1", 1, &e));
  EXPECT_EQ(e.Text(), "cannot listen on [::1]:70000: a port is a number from 0 to 65535");
}

}  // namespace
}  // namespace Calvorex
