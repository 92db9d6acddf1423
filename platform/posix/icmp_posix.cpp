// ICMP echo over a raw socket (POSIX). See platform/icmp.hpp.
#include "platform/icmp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/icmp.h>
#endif

#include <cerrno>
#include <cstring>

#include "calvorex/text.hpp"
#include "platform/icmp_packet.hpp"

namespace Calvorex::Platform {
namespace {

// Takes the error number as a value, so callers pass errno straight from the failed call.
std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

// Owns one descriptor and closes it on each return path of the echo. A negative value, from a
// failed open, is held but not closed. Copying is disabled because two owners would close the same
// number twice, perhaps after it was reused for another file.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenRawSocket(int family) {
  int protocol = family == AF_INET6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
#ifdef SOCK_CLOEXEC
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the socket.
  return ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
#else
  int fd = ::socket(family, SOCK_RAW, protocol);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Lets only echo replies through to the socket; the reply is still matched
// in full below, this only spares wake-ups for unrelated ICMP traffic.
void FilterEchoReplies(int fd, bool ipv6) {
  if (ipv6) {
    // Blocking everything first also initialises the filter, which is declared without a value.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  } else {
#ifdef __linux__
    icmp_filter filter{};
    // A set bit blocks its type. The echo reply is type 0, so the mask is 0xfffffffe: only bit 0
    // is clear.
    filter.data = ~(1U << ICMP_ECHOREPLY);
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
#endif
  }
}

// Compares family and address only. Ports mean nothing to ICMP, and an IPv6 scope id is left out
// of the comparison.
bool SameSource(const sockaddr_storage& from, const sockaddr_storage& target) {
  if (from.ss_family != target.ss_family) return false;
  if (from.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(target).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(target).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

// Sends one request and waits for its reply. The steps run in order: parse the address, open and
// filter the socket, send, then read until a packet matches or the time is up. Each failing step
// returns a status of its own, so callers can tell a missing right to open raw sockets from a
// silent host.
EchoResult IcmpEcho(const std::string& address, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  // Fixed once at the start, so unrelated packets arriving meanwhile cannot prolong the wait.
  const auto deadline = Clock::now() + wait;

  addrinfo hints{};
  // Accepts only literal addresses, so no name lookup can block here.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    return {EchoStatus::kBadAddress,
            Error("\"" + address + "\" is not an IP address: " + LowerFirst(::gai_strerror(rc)))};
  }
  sockaddr_storage target{};
  socklen_t target_len = static_cast<socklen_t>(found->ai_addrlen);
  // Copied out because the list is freed next, while the address is still needed for sending and
  // for checking the source.
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  const bool ipv6 = target.ss_family == AF_INET6;

  Fd fd(OpenRawSocket(target.ss_family));
  if (fd.get() < 0) return {EchoStatus::kNoSocket, Error("cannot open a raw ICMP socket: " + ErrnoText(errno))};
  FilterEchoReplies(fd.get(), ipv6);

  const EchoToken token = NewEchoToken();
  const std::vector<uint8_t> request = BuildEchoRequest(token, ipv6);
  ssize_t sent;
  do {
    sent = ::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), target_len);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    return {EchoStatus::kSendFailed, Error("cannot send the echo request to " + address + ": " + ErrnoText(errno))};
  }

  // Ample for the expected reply: 24 bytes of ICMP plus an IPv4 header of at most 60.
  uint8_t buf[1500];
  for (;;) {
    // Worked out anew on each round. The cast drops fractions, so less than one whole millisecond
    // left ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {EchoStatus::kNoReply, {}};
    pollfd p{fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {EchoStatus::kNoReply, {}};
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // A socket reported readable may have nothing to read after all, for instance when the kernel
    // drops a packet with a bad checksum. Without MSG_DONTWAIT this call could then block past the
    // deadline.
    ssize_t n = ::recvfrom(fd.get(), buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    // Going round again is bounded by the deadline check at the top.
    if (n <= 0) continue;
    std::span<const uint8_t> datagram(buf, static_cast<size_t>(n));
    // Raw IPv6 sockets deliver the message without its IP header, so only IPv4 needs stripping. A
    // malformed datagram becomes empty and fails the match on its length.
    std::span<const uint8_t> msg = ipv6 ? datagram : StripIpv4Header(datagram);
    if (SameSource(from, target) && IsEchoReplyOf(msg, token, ipv6)) return {EchoStatus::kReply, {}};
  }
}

}  // namespace Calvorex::Platform
