/*
 * Checks the syslog output of the audit trail, from address text to bytes on the wire. The first
 * two tests compare text only: parsed addresses, the two message forms and the stream framing. The
 * other two send over real loopback sockets. There the receiver binds port 0 and must exist before
 * the sender, whose address is built from the port the system picked.
 */
#include "calvorex/audit_syslog.hpp"

#include <gtest/gtest.h>

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <string>
#include <thread>

namespace Calvorex::Audit {
namespace {

namespace asio = boost::asio;

TEST(SyslogAddress, ParsesEachFormAndExplainsTheRest) {
  using K = SyslogAddress::Kind;
  // host_or_path is compared with the path for a unix socket and with the host otherwise. The
  // brackets of an IPv6 host must be gone after parsing.
  struct Good {
    const char* text;
    K kind;
    const char* host_or_path;
    uint16_t port;
  } good[] = {
      {"unix:/dev/log", K::kUnix, "/dev/log", 0},
      {"udp://127.0.0.1:514", K::kUdp, "127.0.0.1", 514},
      {"tcp://logs.example:6514", K::kTcp, "logs.example", 6514},
      {"tcp://[::1]:10514", K::kTcp, "::1", 10514},
  };
  for (const auto& g : good) {
    SyslogAddress a;
    ASSERT_FALSE(ParseSyslogAddress(g.text, &a)) << g.text;
    EXPECT_EQ(a.kind, g.kind) << g.text;
    EXPECT_EQ(g.kind == K::kUnix ? a.path : a.host, g.host_or_path) << g.text;
    EXPECT_EQ(a.port, g.port) << g.text;
  }
  // Ports 0 and 65536 lie just outside the range, and 51x must fail as a whole, not be read as 51.
  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {
      {"unix:", "socket path is missing"}, {"syslog://h:514", "expected unix:"}, {"udp://host", "port is missing"},
      {"udp://:514", "host is missing"},   {"tcp://h:0", "from 1 to 65535"},     {"tcp://h:65536", "from 1 to 65535"},
      {"tcp://h:51x", "from 1 to 65535"},  {"/dev/log", "expected unix:"},
  };
  for (const auto& b : bad) {
    SyslogAddress a;
    Error e = ParseSyslogAddress(b.text, &a);
    ASSERT_TRUE(e) << b.text;
    EXPECT_NE(e.Text().find(b.says), std::string::npos) << b.text << ": " << e.Text();
  }
}

TEST(SyslogMessage, NetworkFormIsRfc5424LocalFormIsTheDaemonsOwn) {
  // The second number of TimeValue is nanoseconds: 5000 become .000005. The space in the host name
  // turns into an underscore, because spaces separate the header fields.
  const std::string m = SyslogMessage(R"({"event":"request"})", TimeValue{1700000000, 5000, 0}, "agent host");
  EXPECT_EQ(m, R"(<85>1 2023-11-14T22:13:20.000005Z agent_host calvorex - audit - {"event":"request"})");
  EXPECT_EQ(SyslogMessage("x", TimeValue{0, 0, 0}, ""), "<85>1 1970-01-01T00:00:00Z - calvorex - audit - x");
  EXPECT_EQ(LocalSyslogMessage("x", TimeValue{1700000000, 0, 3600}), "<85>Nov 14 23:13:20 calvorex: x");
  // The third number is the offset from UTC in seconds. 1701475200 is midnight UTC on 2 December,
  // so -3600 moves it to 23:00 on the 1st; the one-digit day is padded with a space to two
  // columns.
  EXPECT_EQ(LocalSyslogMessage("x", TimeValue{1701475200, 0, -3600}), "<85>Dec  1 23:00:00 calvorex: x");
  EXPECT_EQ(FrameForStream("abc", false), "3 abc");
  EXPECT_EQ(FrameForStream("abc", true), "abc\n");
}

TEST(SyslogSender, DeliversOverUdp) {
  asio::io_context io;
  asio::ip::udp::socket receiver(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::unique_ptr<SyslogSender> sender;
  ASSERT_FALSE(
      SyslogSender::Make("udp://127.0.0.1:" + std::to_string(receiver.local_endpoint().port()), false, &sender));
  sender->Send("first");
  sender->Send("second");
  char buf[2048];
  for (const char* want : {"first", "second"}) {
    size_t n = receiver.receive(asio::buffer(buf));
    std::string got(buf, n);
    EXPECT_EQ(got.rfind("<85>1 ", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.size() - std::string(want).size()), want) << got;
  }
}

// The receiver drops the connection after the first message; the sender
// notices and delivers the next one on a new connection.
TEST(SyslogSender, DeliversOverTcpAndReconnectsAfterTheReceiverCloses) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::unique_ptr<SyslogSender> sender;
  ASSERT_FALSE(
      SyslogSender::Make("tcp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), false, &sender));
  // Reads one message framed by its byte count. read_until may take in bytes beyond the space, and
  // these count towards the message: if "3 abc" arrives as "3 ab" first, rest is "ab" and one more
  // byte is read.
  auto read_one = [](asio::ip::tcp::socket& s) {
    asio::streambuf buf;
    asio::read_until(s, buf, ' ');
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    size_t space = head.find(' ');
    size_t length = std::stoul(head.substr(0, space));
    std::string rest = head.substr(space + 1);
    if (rest.size() < length) {
      std::string more(length - rest.size(), '\0');
      asio::read(s, asio::buffer(more));
      rest += more;
    }
    return rest;
  };
  sender->Send("one");
  {
    asio::ip::tcp::socket conn = acceptor.accept();
    std::string m = read_one(conn);
    EXPECT_EQ(m.substr(m.size() - 3), "one");
  }  // closed here
  // Leaves time for the close to reach the sender. A write before that could still succeed
  // locally, and the message would be lost with the old connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sender->Send("two");
  asio::ip::tcp::socket conn = acceptor.accept();
  std::string m = read_one(conn);
  EXPECT_EQ(m.substr(m.size() - 3), "two");
}

}  // namespace
}  // namespace Calvorex::Audit
