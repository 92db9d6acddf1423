// libFuzzer target: datagrams read from the raw ICMP socket of the
// reachability probe. The first 20 bytes are the exchange's token and the
// address family; the rest is the datagram (IPv4: with its IP header).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/icmp_packet.hpp"

namespace Platform = Calvorex::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTokenBytes = 4 + 16;
  if (size < kTokenBytes + 1) return 0;
  Platform::EchoToken token;
  token.id = static_cast<uint16_t>(data[0] << 8 | data[1]);
  token.seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
  for (size_t i = 0; i < token.payload.size(); ++i) token.payload[i] = data[4 + i];
  const bool ipv6 = data[kTokenBytes] & 1;
  // A copy of its own size, so that ASan sees any read past its end.
  std::vector<uint8_t> datagram(data + kTokenBytes + 1, data + size);
  std::span<const uint8_t> whole(datagram);

  std::span<const uint8_t> msg = ipv6 ? whole : Platform::StripIpv4Header(whole);
  if (!ipv6 && !msg.empty()) {
    auto header = static_cast<size_t>(msg.data() - whole.data());
    FUZZ_CHECK(header >= 20 && header <= 60 && header + msg.size() == whole.size());
    FUZZ_CHECK((whole[0] >> 4) == 4 && header == static_cast<size_t>(whole[0] & 0x0f) * 4);
  }
  if (Platform::IsEchoReplyOf(msg, token, ipv6)) {
    FUZZ_CHECK(msg.size() >= 8 + token.payload.size());
    FUZZ_CHECK(msg[0] == (ipv6 ? 129 : 0) && msg[1] == 0);
  }

  // The request this token sends, answered by the peer: the reply matches,
  // and its checksum verifies.
  std::vector<uint8_t> reply = Platform::BuildEchoRequest(token, ipv6);
  FUZZ_CHECK(ipv6 || Platform::InternetChecksum(reply) == 0);
  reply[0] = ipv6 ? 129 : 0;
  FUZZ_CHECK(Platform::IsEchoReplyOf(reply, token, ipv6));
  (void)Platform::InternetChecksum(whole);
  return 0;
}
