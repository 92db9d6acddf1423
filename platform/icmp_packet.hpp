// ICMP echo messages as bytes: building this exchange's request and telling
// its reply apart from every other ICMP packet a raw socket receives. Shared
// by the POSIX and Windows echo clients; no operating-system headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Calvorex::Platform {

// What identifies one exchange: identifier, sequence number and a random
// payload token (the identifier alone is 16 bits and may collide).
struct EchoToken {
  uint16_t id = 0;
  uint16_t seq = 0;
  std::array<uint8_t, 16> payload{};
};

EchoToken NewEchoToken();

// The echo request (type 8, or 128 for IPv6). The IPv4 checksum is filled in;
// for IPv6 the stack computes it (it covers the pseudo-header).
std::vector<uint8_t> BuildEchoRequest(const EchoToken& token, bool ipv6);

// The ICMP message inside a datagram read from a raw IPv4 socket (which
// delivers the IP header too); empty when the datagram is malformed.
std::span<const uint8_t> StripIpv4Header(std::span<const uint8_t> datagram);

// Whether msg (an ICMP message without IP header) is the echo reply of token:
// type 0 (or 129), code 0, same identifier, sequence and payload token.
bool IsEchoReplyOf(std::span<const uint8_t> msg, const EchoToken& token, bool ipv6);

// The Internet checksum (RFC 1071) of data.
uint16_t InternetChecksum(std::span<const uint8_t> data);

}  // namespace Calvorex::Platform
