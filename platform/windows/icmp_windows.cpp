// ICMP echo over a Winsock raw socket (needs an administrator, as raw
// sockets do everywhere). See platform/icmp.hpp.
#include "platform/icmp.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "calvorex/text.hpp"
#include "platform/icmp_packet.hpp"

namespace Calvorex::Platform {
namespace {

// Winsock must be up before getaddrinfo or any socket call. Callers on several threads share one
// start, and a second caller waits here until the first has finished it.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Gives a Winsock error as text that fits inside a longer message: the system's line break and
// full stop are cut off. A code the system has no text for comes out as its number, such as "error
// 12345".
std::string WsaText(int err) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(err), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string msg = text ? text : ("error " + std::to_string(err));
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.')) msg.pop_back();
  return LowerFirst(msg);
}

// Owns one socket and closes it on each way out of IcmpEcho. Copying is deleted because two owners
// would close the same socket twice.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Compares addresses only, not ports, which ICMP does not have. The last comparison takes both
// sides as IPv6: the families are equal by then and not AF_INET.
bool SameSource(const sockaddr_storage& from, const sockaddr_storage& target) {
  if (from.ss_family != target.ss_family) return false;
  if (from.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(target).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(target).sin6_addr, sizeof(IN6_ADDR)) == 0;
}

}  // namespace

EchoResult IcmpEcho(const std::string& address, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole call, so datagrams that are not our reply cannot lengthen the
  // wait.
  const auto deadline = Clock::now() + wait;
  StartWinsock();

  addrinfo hints{};
  // Only a numeric address is accepted: a host name ends in kBadAddress without a DNS lookup,
  // which could block past the deadline.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(address.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    return {EchoStatus::kBadAddress, Error("\"" + address + "\" is not an IP address: " + WsaText(rc))};
  }
  sockaddr_storage target{};
  int target_len = static_cast<int>(found->ai_addrlen);
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  const bool ipv6 = target.ss_family == AF_INET6;

  Socket s(WSASocketW(target.ss_family, SOCK_RAW, ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.get() == INVALID_SOCKET) {
    return {EchoStatus::kNoSocket, Error("cannot open a raw ICMP socket: " + WsaText(WSAGetLastError()))};
  }

  const EchoToken token = NewEchoToken();
  const std::vector<uint8_t> request = BuildEchoRequest(token, ipv6);
  if (sendto(s.get(), reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
             reinterpret_cast<const sockaddr*>(&target), target_len) == SOCKET_ERROR) {
    return {EchoStatus::kSendFailed,
            Error("cannot send the echo request to " + address + ": " + WsaText(WSAGetLastError()))};
  }

  char buf[1500];
  // A raw socket also receives ICMP traffic meant for others. Whatever is not our reply is
  // dropped, and the time left is worked out anew for the next wait.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {EchoStatus::kNoReply, {}};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s.get(), &readable);
    // 1,250,000 microseconds left become 1 second and 250,000 microseconds.
    timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return {EchoStatus::kNoReply, {}};
    sockaddr_storage from{};
    int from_len = sizeof from;
    int n = recvfrom(s.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    std::span<const uint8_t> datagram(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
    // Windows hands over IPv4 raw datagrams with their IP header but IPv6 ones without it, so only
    // the former need stripping before the match.
    std::span<const uint8_t> msg = ipv6 ? datagram : StripIpv4Header(datagram);
    if (SameSource(from, target) && IsEchoReplyOf(msg, token, ipv6)) return {EchoStatus::kReply, {}};
  }
}

}  // namespace Calvorex::Platform
