/*
 * Checks the echo message functions on bytes alone, without a socket. Replies are made from the
 * built request by changing its type byte, then damaged in one place per case, so a wrong match
 * points at the one check that let it through. The matching cases run for both address families.
 */
#include "platform/icmp_packet.hpp"

#include <gtest/gtest.h>

namespace Calvorex::Platform {
namespace {

// A reply is the request with the type changed (and the checksum redone,
// which the matcher does not look at).
std::vector<uint8_t> ReplyTo(std::vector<uint8_t> msg, bool ipv6) {
  // The message was taken by value, so the caller's request stays intact for the next case.
  msg[0] = ipv6 ? 129 : 0;
  return msg;
}

TEST(IcmpPacket, RequestCarriesTokenAndValidChecksum) {
  EchoToken t = NewEchoToken();
  auto v4 = BuildEchoRequest(t, false);
  EXPECT_EQ(v4[0], 8);
  EXPECT_EQ(InternetChecksum(v4), 0) << "a message with its checksum sums to zero";
  auto v6 = BuildEchoRequest(t, true);
  EXPECT_EQ(v6[0], 128);
}

TEST(IcmpPacket, MatchesOnlyThisExchangesReply) {
  EchoToken t = NewEchoToken();
  EchoToken other = t;
  // One changed byte in the middle of the payload, with identifier and sequence equal, leaves only
  // the payload comparison to tell the two apart.
  other.payload[3] ^= 0xff;
  for (bool v6 : {false, true}) {
    auto request = BuildEchoRequest(t, v6);
    struct Case {
      const char* label;
      std::vector<uint8_t> msg;
      bool match;
    } cases[] = {
        {"own reply", ReplyTo(request, v6), true},
        {"own request seen on loopback", request, false},
        {"reply of another identifier",
         [&] {
           auto m = ReplyTo(request, v6);
           // Byte 5 is the low half of the identifier; flipping a bit makes it differ whatever
           // random value was drawn.
           m[5] ^= 1;
           return m;
         }(),
         false},
        {"reply of another sequence",
         [&] {
           auto m = ReplyTo(request, v6);
           m[7] ^= 1;
           return m;
         }(),
         false},
        {"reply with another token", ReplyTo(BuildEchoRequest(other, v6), v6), false},
        {"truncated reply",
         [&] {
           auto m = ReplyTo(request, v6);
           // 12 bytes keep the whole header but only 4 of the 16 payload bytes, so the length
           // check has to reject it.
           m.resize(12);
           return m;
         }(),
         false},
        {"reply of the other family", ReplyTo(request, !v6), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsEchoReplyOf(c.msg, t, v6), c.match) << c.label << (v6 ? " v6" : " v4");
  }
}

TEST(IcmpPacket, StripsIpv4Header) {
  std::vector<uint8_t> datagram(24, 0);
  datagram[0] = 0x46;  // version 4, header of 24 bytes (options)
  // The header fills all 24 bytes: it is well formed, but nothing is left after it.
  EXPECT_EQ(StripIpv4Header(datagram).size(), 0u);
  datagram.resize(30);
  EXPECT_EQ(StripIpv4Header(datagram).size(), 6u);
  datagram[0] = 0x60;  // not IPv4
  EXPECT_TRUE(StripIpv4Header(datagram).empty());
  // The nibble 15 means 15 * 4 = 60 bytes, more than the 30 present.
  datagram[0] = 0x4f;  // header longer than the datagram
  EXPECT_TRUE(StripIpv4Header(datagram).empty());
}

}  // namespace
}  // namespace Calvorex::Platform
