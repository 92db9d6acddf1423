// The forwarder's figures on the metrics page: connections relayed and the
// bytes of each direction.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "calvorex/metrics.hpp"
#include "calvorexRC/forwarder.hpp"
#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LoopbackServer;
using Testing::tcp;
namespace asio = boost::asio;

#ifdef SIGPIPE
[[maybe_unused]] const auto kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN);
#endif

long long Figure(const std::string& series) {
  const std::string page = Metrics::Page({});
  size_t at = page.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stoll(page.substr(at + series.size() + 2));
}

TEST(ForwarderMetrics, CountsConnectionsAndBytesEachWay) {
  constexpr size_t kUp = 1000, kDown = 300;  // unequal: a swapped direction shows
  // The target reads what the client sent, answers with fewer bytes, closes.
  LoopbackServer target([](tcp::socket& s) {
    std::string in(kUp, '\0');
    boost::system::error_code ec;
    asio::read(s, asio::buffer(in), ec);
    asio::write(s, asio::buffer(std::string(kDown, 'r')), ec);
  });
  const long long connections = Figure("calvorex_rc_forwarded_connections_total");
  const long long up = Figure("calvorex_rc_forwarded_bytes_total{direction=\"to_target\"}");
  const long long down = Figure("calvorex_rc_forwarded_bytes_total{direction=\"from_target\"}");

  Error err;
  auto fwd = Forwarder::Start("127.0.0.1", 0, "127.0.0.1", target.Port(), &err);
  ASSERT_TRUE(fwd) << err.Text();
  asio::io_context io;
  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), fwd->Port()));
  asio::write(client, asio::buffer(std::string(kUp, 'c')));
  std::string back(kDown, '\0');
  asio::read(client, asio::buffer(back));
  client.close();

  // The relay counts right after each move, on its own thread: the client
  // may have its bytes a moment before.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Figure("calvorex_rc_forwarded_bytes_total{direction=\"from_target\"}") <
             down + static_cast<long long>(kDown) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Figure("calvorex_rc_forwarded_connections_total"), connections + 1);
  EXPECT_EQ(Figure("calvorex_rc_forwarded_bytes_total{direction=\"to_target\"}"), up + static_cast<long long>(kUp));
  EXPECT_EQ(Figure("calvorex_rc_forwarded_bytes_total{direction=\"from_target\"}"),
            down + static_cast<long long>(kDown));
  fwd->Close();
}

}  // namespace
}  // namespace Calvorex
