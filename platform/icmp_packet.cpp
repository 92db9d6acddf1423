/*
 * Builds and recognises the bytes of one ICMP echo exchange. A fresh token goes into the request
 * high byte first, the peer echoes it back, and the matcher compares the identifier, sequence and
 * payload with those it was given. No state is kept here, so the caller holds the token until the
 * reply is matched. An IPv4 datagram from a raw socket goes through the header stripper first,
 * because the matcher counts its offsets from the ICMP type byte.
 */
#include "platform/icmp_packet.hpp"

#include <algorithm>
#include <random>

namespace Calvorex::Platform {
namespace {

constexpr uint8_t kEchoRequestV4 = 8;
constexpr uint8_t kEchoReplyV4 = 0;
constexpr uint8_t kEchoRequestV6 = 128;
constexpr uint8_t kEchoReplyV6 = 129;
constexpr size_t kHeaderSize = 8;

}  // namespace

EchoToken NewEchoToken() {
  std::random_device rd;
  EchoToken t;
  t.id = static_cast<uint16_t>(rd());
  t.seq = static_cast<uint16_t>(rd());
  // One 32-bit draw fills four bytes, so the payload size must stay a multiple of 4 or the inner
  // loop writes past its end.
  for (size_t i = 0; i < t.payload.size(); i += 4) {
    uint32_t r = rd();
    for (size_t j = 0; j < 4; ++j) t.payload[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  return t;
}

uint16_t InternetChecksum(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte is the high half of a word padded with zero: a lone 0x01 adds 0x0100.
  if (i < data.size()) sum += static_cast<uint32_t>(data[i] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> BuildEchoRequest(const EchoToken& token, bool ipv6) {
  std::vector<uint8_t> msg(kHeaderSize + token.payload.size(), 0);
  msg[0] = ipv6 ? kEchoRequestV6 : kEchoRequestV4;
  msg[4] = static_cast<uint8_t>(token.id >> 8);
  msg[5] = static_cast<uint8_t>(token.id);
  msg[6] = static_cast<uint8_t>(token.seq >> 8);
  msg[7] = static_cast<uint8_t>(token.seq);
  std::copy(token.payload.begin(), token.payload.end(), msg.begin() + kHeaderSize);
  if (!ipv6) {
    // The checksum bytes must still be zero here, since the sum covers them too.
    uint16_t c = InternetChecksum(msg);
    msg[2] = static_cast<uint8_t>(c >> 8);
    msg[3] = static_cast<uint8_t>(c);
  }
  return msg;
}

std::span<const uint8_t> StripIpv4Header(std::span<const uint8_t> datagram) {
  if (datagram.empty() || (datagram[0] >> 4) != 4) return {};
  size_t ihl = static_cast<size_t>(datagram[0] & 0x0f) * 4;
  // The length nibble counts 4-byte words: 0x46 gives 6 * 4 = 24, and less than 20 cannot hold the
  // fixed header.
  if (ihl < 20 || ihl > datagram.size()) return {};
  return datagram.subspan(ihl);
}

bool IsEchoReplyOf(std::span<const uint8_t> msg, const EchoToken& token, bool ipv6) {
  // Checked first, because the indexing and the payload comparison below rely on these 24 bytes;
  // extra bytes at the end are tolerated.
  if (msg.size() < kHeaderSize + token.payload.size()) return false;
  if (msg[0] != (ipv6 ? kEchoReplyV6 : kEchoReplyV4) || msg[1] != 0) return false;
  uint16_t id = static_cast<uint16_t>(msg[4] << 8 | msg[5]);
  uint16_t seq = static_cast<uint16_t>(msg[6] << 8 | msg[7]);
  if (id != token.id || seq != token.seq) return false;
  return std::equal(token.payload.begin(), token.payload.end(), msg.begin() + kHeaderSize);
}

}  // namespace Calvorex::Platform
