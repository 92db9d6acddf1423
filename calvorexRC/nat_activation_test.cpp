/*
 * Exercises forwardings end to end over loopback: a small server plays the target, the forwarding
 * relays a local port to it, and a client connecting to that port shows whether bytes get across.
 * The session table is shared by the whole process, so the fixture empties it before and after
 * each test. The tests compare the table in memory, the state file and the behaviour of the port,
 * which must agree.
 */
#include "calvorexRC/nat_activation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <regex>

#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::LoopbackServer;
using Testing::tcp;
namespace asio = boost::asio;

// The 12 is the length of the greeting with its newline but without the terminating zero. A failed
// write is ignored, since a peer may connect and leave without reading.
std::function<void(tcp::socket&)> Greeter() {
  return [](tcp::socket& s) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer("RFB 003.008\n", 12), ec);
  };
}

// Connecting throws when nothing listens and so fails the test; a read error only leaves the line
// short or empty, which the caller's comparison catches.
std::string ReadLine(int port) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  std::string line;
  boost::system::error_code ec;
  asio::read_until(s, asio::dynamic_buffer(line), '\n', ec);
  return line;
}

// True only for an active refusal: a successful connection or another error, such as a time-out,
// gives false.
bool Refused(int port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)), ec);
  return ec == asio::error::connection_refused;
}

class NatActivationTest : public Testing::LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    cfg_.CxJsonFile = (root_ / "nat.json").string();
    cfg_.FirstNatPort = 6000;
    Clear();
  }
  void TearDown() override {
    // Ends every forwarding these tests opened.
    for (const auto& s : NatSessionsSnapshot()) CloseSessionNat(s.ItemName, s.ItemPort);
    // Closing goes by the records of the table, so the table is emptied only afterwards.
    Clear();
    LogDirTest::TearDown();
  }
  static void Clear() { NatSessions().Clear(); }
  // Reads the table back from disk; a decoding error is recorded as a test failure, but the test
  // goes on.
  std::vector<InfoNatStruct> FileTable() const {
    std::vector<InfoNatStruct> t;
    EXPECT_FALSE(DecodeNatFile(ReadFile(cfg_.CxJsonFile), t));
    return t;
  }
  ConfigStruct cfg_;
};

TEST_F(NatActivationTest, ActivateReactivateAndClose) {
  LoopbackServer target(Greeter());
  const int port = Testing::FreePort();
  auto [text, err] = NatActivation(cfg_, "127.0.0.1", target.Port(), "127.0.0.1", port);
  const std::string what = "Nat for 127.0.0.1:" + std::to_string(target.Port()) + " on port " + std::to_string(port);
  EXPECT_FALSE(err);
  EXPECT_EQ(text, "INFO: " + what + " is on");
  EXPECT_EQ(ReadLine(port), "RFB 003.008\n");
  auto first = NatSessionsSnapshot();
  ASSERT_EQ(first.size(), 1u);
  // The fixed 1 opening the third group is the UUID version, the time-based kind.
  EXPECT_TRUE(
      std::regex_match(first[0].UuidCtx, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << first[0].UuidCtx;
  EXPECT_EQ(FileTable(), first) << "saved before the forwarder starts";

  // Again for the same pair: the old listener is closed first, the port is
  // reused at once, and the record gets a new handle.
  auto [text2, err2] = NatActivation(cfg_, "127.0.0.1", target.Port(), "127.0.0.1", port);
  EXPECT_FALSE(err2) << text2;
  auto second = NatSessionsSnapshot();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].UuidCtx, first[0].UuidCtx);
  EXPECT_NE(Log().find("INFO: Context " + first[0].UuidCtx + " terminated"), std::string::npos);
  EXPECT_EQ(ReadLine(port), "RFB 003.008\n");

  EXPECT_TRUE(CloseSessionNat("127.0.0.1", target.Port()));
  // Checked without a pause: the listener must already be closed when the close call returns.
  EXPECT_TRUE(Refused(port));
}

TEST_F(NatActivationTest, PortTakenKeepsTheRecord) {
  // Holds its port for the whole test, so the forwarder cannot listen there.
  LoopbackServer taken([](tcp::socket&) {});
  auto [text, err] = NatActivation(cfg_, "pc", 5900, "127.0.0.1", taken.Port());
  ASSERT_TRUE(err);
  EXPECT_EQ(text, "ERROR: Nat for pc:5900 on port " + std::to_string(taken.Port()) +
                      " is dead [cannot listen on 127.0.0.1:" + std::to_string(taken.Port()) +
                      ": address already in use]");
  EXPECT_EQ(NatSessionsSnapshot().size(), 1u);
  EXPECT_EQ(FileTable().size(), 1u);
}

TEST_F(NatActivationTest, RestoreKeepsLiveTargetsAndDropsDeadOnes) {
  LoopbackServer live(Greeter());
  const int dead_port = Testing::FreePort();
  const int local = Testing::FreePort();
  std::vector<InfoNatStruct> saved(3);
  // The live target sits between two dead ones, so dropping has to work on both sides of it, for
  // an address and for a host name.
  saved[0] = {"127.0.0.1", dead_port, 6001, "", {}, "", "old-1"};
  saved[1] = {"127.0.0.1", live.Port(), local, "127.0.0.1", {}, "", "old-2"};
  saved[2] = {"localhost", dead_port, 6003, "", {}, "", "old-3"};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // load.
  std::ofstream(cfg_.CxJsonFile) << EncodeNatFile(saved);

  NatPortManager("load", cfg_);
  EXPECT_EQ(NatSessionsSnapshot(), saved);
  NatPortManager("restore", cfg_);
  auto t = NatSessionsSnapshot();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].ItemPort, live.Port());
  EXPECT_EQ(t[0].BindPort, local);
  EXPECT_NE(t[0].UuidCtx, "old-2") << "re-activated";
  EXPECT_EQ(FileTable(), t);
  EXPECT_EQ(ReadLine(local), "RFB 003.008\n");

  // A second restore finds the listener alive and leaves the record as is,
  // and the file unwritten (the trailing newline marks this copy).
  std::ofstream(cfg_.CxJsonFile) << EncodeNatFile(t) << "\n";
  NatPortManager("load", cfg_);
  NatPortManager("restore", cfg_);
  EXPECT_EQ(NatSessionsSnapshot(), t);
  std::ifstream in(cfg_.CxJsonFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), EncodeNatFile(t) + "\n");
  NatPortManager("bogus", cfg_);
  EXPECT_EQ(NatSessionsSnapshot(), t);
}

}  // namespace
}  // namespace Calvorex
