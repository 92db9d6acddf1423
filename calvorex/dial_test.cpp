// Connects with a deadline: the addresses in order, the error naming the
// last one tried, and a silent address given up at the deadline. The test
// network (tests/in_netns) drops what goes to 192.0.2.0/24 without a reply.
#include "calvorex/dial.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace Calvorex {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

TEST(Dial, AddressesInOrderUntilOneAccepts) {
  asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(make_address("127.0.0.1"), 0));
  const int port = listener.local_endpoint().port();
  const std::string p = std::to_string(port);
  struct Case {
    const char* label;
    std::vector<asio::ip::address> addresses;
    std::string error;  // empty: connected
  } cases[] = {
      {"the listener", {make_address("127.0.0.1")}, ""},
      {"a refusal, then the listener", {make_address("127.0.0.2"), make_address("127.0.0.1")}, ""},
      {"refused", {make_address("127.0.0.2")}, "cannot connect to 127.0.0.2:" + p + ": connection refused"},
      {"refused twice: the last one named",
       {make_address("127.0.0.3"), make_address("127.0.0.2")},
       "cannot connect to 127.0.0.2:" + p + ": connection refused"},
      {"no address", {}, "cannot connect: no address to connect to"},
  };
  for (const auto& c : cases) {
    // A new socket for each case keeps the open check below independent of the case before.
    tcp::socket socket(io);
    Error e = ConnectAny(io, socket, c.addresses, port, Clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(e.Text(), c.error) << c.label;
    EXPECT_EQ(socket.is_open(), c.error.empty()) << c.label << ": a failure leaves no socket open";
  }
}

TEST(Dial, SilentAddressEndsAtTheDeadline) {
  asio::io_context io;
  tcp::socket socket(io);
  const auto start = Clock::now();
  // The literal needs no lookup, so the whole 200 ms go to the connect.
  Error e = Dial(io, socket, "192.0.2.55", 5900, start + std::chrono::milliseconds(200));
  EXPECT_EQ(e.Text(), "cannot connect to 192.0.2.55:5900: no answer before the time-out");
  // The bound leaves room for the deadline plus the second at most that AbandonStep may spend on
  // the aborted handler.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(socket.is_open());
}

TEST(Dial, NameAndPortAreCheckedFirst) {
  asio::io_context io;
  tcp::socket socket(io);
  // ResolveHost rejects the empty name itself, and Dial puts its prefix before that text.
  EXPECT_EQ(Dial(io, socket, "", 80, Clock::now() + std::chrono::seconds(1)).Text(),
            "cannot connect: no host name given");
  // The address literal resolves at once, so the port check is what ends this call.
  EXPECT_EQ(Dial(io, socket, "127.0.0.1", 70000, Clock::now() + std::chrono::seconds(1)).Text(),
            "cannot connect to 127.0.0.1: port 70000 is outside 0 to 65535");
}

}  // namespace
}  // namespace Calvorex
