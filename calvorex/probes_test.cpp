/*
 * Runs CheckReachability and CheckListener against the local host and checks both the flag they
 * return and the text they leave in the log. Where a peer is needed, a LoopbackServer handler
 * plays the server's side and the probe dials its port. The expected log lines are spelled out in
 * full, so a change to a probe's wording has to be made here as well.
 */
#include "calvorex/probes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <vector>

#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LoopbackServer;
using Testing::tcp;

class ProbesTest : public Testing::LogDirTest {};

TEST_F(ProbesTest, LoopbackAddressesAreReachable) {
  // As root the echo really runs; without raw sockets every host counts as
  // reachable, so these hold either way.
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) EXPECT_TRUE(CheckReachability(host)) << host;
  EXPECT_EQ(Log(), "") << "a successful probe logs nothing";
}

TEST_F(ProbesTest, EmptyHostFailsResolution) {
  EXPECT_FALSE(CheckReachability(""));
  // Ends at the reachability check, so port 5900 is never dialled.
  EXPECT_FALSE(CheckListener("", 5900));
  // The two blanks after the colon enclose the empty host name.
  EXPECT_NE(Log().find("ERROR: Resolve IPAddr:  not found [no host name given]"), std::string::npos) << Log();
}

// A raw socket sees every echo reply of the host: concurrent probes (and the
// probe's own request on loopback) must not end each other's runs.
TEST_F(ProbesTest, ConcurrentProbesDoNotStealEachOthersReplies) {
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 48; ++i) {
    // std::launch::async makes the probes overlap; the default policy may defer each one until
    // get() and run them in turn. Odd i probes IPv4, even i IPv6, 24 of each.
    runs.push_back(std::async(std::launch::async, [i] { return CheckReachability(i % 2 ? "127.0.0.1" : "::1"); }));
  }
  int reachable = 0;
  for (auto& r : runs) reachable += r.get() ? 1 : 0;
  EXPECT_EQ(reachable, 48);
}

TEST_F(ProbesTest, ListenerGreetings) {
  using namespace std::chrono_literals;
  struct Case {
    const char* label;
    std::string greeting;
    std::chrono::milliseconds delay;
    std::string logged;
  } cases[] = {
      {"VNC server", "RFB 003.008\n", 0ms, "INFO: Message from server [VNC Server]: RFB 003.008\n"},
      {"late VNC server", "RFB 003.008\n", 300ms, "INFO: Message from server [VNC Server]: RFB 003.008\n"},
      {"other protocol version", "RFB 003.003\n", 0ms, "INFO: Message from server: RFB 003.003\n"},
      {"first line only", "hello\nworld\n", 0ms, "INFO: Message from server: hello\n"},
      {"closes at once", "", 0ms, "INFO: Message from server: \n"},
      {"no line feed before close", "SSH-2.0", 0ms, "INFO: Message from server: SSH-2.0\n"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](tcp::socket& s) {
      std::this_thread::sleep_for(c.delay);
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(c.greeting), ec);
    });
    // The log grows from case to case, so only the text added after this point is compared.
    std::string before = Log();
    EXPECT_TRUE(CheckListener("127.0.0.1", server.Port())) << c.label;
    std::string added = Log().substr(before.size());
    // Stops the test here on a short line, since substr(20) throws when the string has fewer than
    // 20 characters.
    ASSERT_GE(added.size(), 20u) << c.label;
    EXPECT_EQ(added.substr(20), c.logged) << c.label;  // after "YYYY/MM/DD hh:mm:ss "
  }
}

TEST_F(ProbesTest, SilentServerIsAliveAfterBoundedWait) {
  std::promise<void> release;
  // Shared, because a plain future cannot be copied into the handler's capture.
  auto released = release.get_future().share();
  LoopbackServer server([released](tcp::socket&) { released.wait(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CheckListener("127.0.0.1", server.Port()));
  // The greeting wait ends after 1.5 s, which leaves about as much again for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  release.set_value();
  EXPECT_NE(Log().find("INFO: Message from server: \n"), std::string::npos);
}

TEST_F(ProbesTest, Ipv6Listener) {
  // 12 counts the eleven visible characters and the line feed, leaving out the literal's closing
  // zero byte.
  LoopbackServer server([](tcp::socket& s) { boost::asio::write(s, boost::asio::buffer("RFB 003.008\n", 12)); }, "::1");
  EXPECT_TRUE(CheckListener("::1", server.Port()));
}

TEST_F(ProbesTest, ClosedPortIsDead) {
  int port = Testing::FreePort();
  // Shows that the failure below comes from the connect and not from the echo before it.
  EXPECT_TRUE(CheckReachability("127.0.0.1"));
  EXPECT_FALSE(CheckListener("127.0.0.1", port));
  const std::string p = std::to_string(port);
  EXPECT_NE(Log().find("INFO: Listener on 127.0.0.1:" + p + " already death [cannot connect to 127.0.0.1:" + p +
                       ": connection refused]"),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace Calvorex
