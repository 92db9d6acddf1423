// The remote-control handlers called directly, many requests at once (the
// same test runs under ThreadSanitizer). Non-standard ports only: no
// deployment, just the forwarding and the session table.
#include "calvorexRC/rc_handlers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <set>

#include "calvorex/nat_sessions.hpp"
#include "json/record.hpp"
#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LoopbackServer;
using Testing::tcp;
namespace asio = boost::asio;

Web::Request Post(const std::string& item, const std::string& body) {
  Web::Request req;
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  req.params["item"] = item;
  return req;
}

Web::Request Get(const std::string& item) {
  Web::Request req;
  req.method = "GET";
  if (!item.empty()) req.params["item"] = item;
  return req;
}

// The first line a connection to the local port receives.
std::string LineThrough(int64_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)), ec);
  std::string line;
  if (!ec) asio::read_until(s, asio::dynamic_buffer(line), '\n', ec);
  return line;
}

// The first of `count` free loopback ports below the ephemeral range (from
// 32768 on, where outgoing connections could hold a port the forwarding
// wants to listen on).
int FreeLowPorts(int count) {
  for (int base = 20000 + ::getpid() % 9000;; base = 20000 + (base - 20000 + 97) % 12000) {
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    boost::system::error_code ec;
    for (int i = 0; i < count && !ec; ++i) {
      held.emplace_back(io);
      held.back().open(tcp::v4(), ec);
      if (!ec)
        held.back().bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(base + i)), ec);
    }
    if (!ec) return base;
  }
}

class RcHandlersTest : public Testing::LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    cfg_.CxJsonFile = (root_ / "nat.json").string();
    cfg_.FirstNatPort = FreeLowPorts(8);
    cfg_.VncTavixPort = 5900;
  }
  void TearDown() override {
    for (const auto& s : NatSessionsSnapshot()) CloseSessionNat(s.ItemName, s.ItemPort);
    NatSessions().Clear();
    LogDirTest::TearDown();
  }
  ConfigStruct cfg_;
};

// Starts for four PCs, two requests each at a time, with stops and state
// requests in between: every start gets a port of its own PC (never another
// PC's live listener), and the final table has one record per PC, each
// port relaying to its own PC.
TEST_F(RcHandlersTest, ConcurrentStartStopAndState) {
  // Answers with the address it was reached on: 127.0.0.41 .. 127.0.0.44.
  LoopbackServer target(
      [](tcp::socket& s) {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(s.local_endpoint().address().to_string() + "\n"), ec);
      },
      "0.0.0.0");
  const std::string body = "{\"remote_port\": " + std::to_string(target.Port()) + ", \"ip_bind\": \"127.0.0.1\"}";
  auto start = StartRC(cfg_), stop = StopRC(cfg_);
  auto state = StateRC(), state_item = StateItemRC();

  std::vector<std::future<void>> runs;
  for (int w = 0; w < 8; ++w) {
    runs.push_back(std::async(std::launch::async, [&, w] {
      for (int k = 0; k < 6; ++k) {
        const std::string item = "127.0.0.4" + std::to_string(1 + (w + k) % 4);
        Web::Response r = start(Post(item, body));
        ASSERT_EQ(r.status, 200) << r.body;
        InfoNatStruct rec;
        ASSERT_FALSE(Json::FromJson(r.body, rec));
        EXPECT_EQ(rec.ItemName, item);
        EXPECT_EQ(state(Get("")).status, 200);
        const int got = state_item(Get(item)).status;
        EXPECT_TRUE(got == 200 || got == 404) << got;
        if (k % 3 == 2) {
          const int stopped = stop(Post(item, body)).status;
          EXPECT_TRUE(stopped == 200 || stopped == 404) << stopped;
        }
      }
    }));
  }
  for (auto& r : runs) r.get();

  // One more start each settles the table: four records, four ports.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(start(Post("127.0.0.4" + std::to_string(i), body)).status, 200);
  auto table = NatSessionsSnapshot();
  ASSERT_EQ(table.size(), 4u);
  std::set<int64_t> ports;
  for (const auto& s : table) {
    EXPECT_TRUE(ports.insert(s.BindPort).second) << "port shared: " << s.BindPort;
    EXPECT_EQ(LineThrough(s.BindPort), s.ItemName + "\n") << s.BindPort;
  }
}

}  // namespace
}  // namespace Calvorex
