// One ICMP echo exchange (IPv4 or IPv6) on a raw socket: the request goes out
// once and the socket is read until this exchange's own echo reply arrives or
// the wait ends. A raw socket sees every ICMP packet that reaches the host
// (on loopback even the request itself), so every packet is matched on type,
// identifier, sequence, payload token and source address.
// Raw sockets need administrative rights (root / CAP_NET_RAW, or an
// administrator on Windows). Thread-safe: each call has its own socket.
#pragma once

#include <chrono>
#include <string>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

enum class EchoStatus {
  kReply,       // this exchange's echo reply arrived in time
  kNoReply,     // the wait ended without it
  kNoSocket,    // the raw socket could not be opened (no rights)
  kBadAddress,  // the text is not a numeric IPv4/IPv6 address
  kSendFailed,  // the request could not be sent (no route, ...)
};

struct EchoResult {
  EchoStatus status = EchoStatus::kNoReply;
  Error error;  // set for kNoSocket, kBadAddress and kSendFailed
};

// address: a numeric IPv4 or IPv6 address (an IPv6 zone "%eth0" allowed).
EchoResult IcmpEcho(const std::string& address, std::chrono::milliseconds wait);

}  // namespace Calvorex::Platform
