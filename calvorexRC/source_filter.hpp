// The addresses allowed to connect to forwarded ports (rc_allowed_sources):
// single addresses and CIDR blocks, IPv4 and IPv6. Parsed once at start;
// immutable afterwards, so Allows may be called from any thread.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

class SourceFilter {
 public:
  // An empty list allows every source. Each entry is an address ("10.1.2.3",
  // "fd00::5") or a block ("10.0.0.0/8", "fd00::/64"); an IPv4 address
  // written in IPv6's mapped form (::ffff:10.1.2.3) counts as IPv4. A block
  // with bits set after its prefix is refused, as it is more likely a
  // mistyped address than a block. The error names the first bad entry.
  static Error Parse(const std::vector<std::string>& entries, SourceFilter* out);

  // True when the list is empty or one entry covers address (IPv4 peers of
  // a dual-stack listener arrive in the mapped form and count as IPv4).
  bool Allows(const boost::asio::ip::address& address) const;

  bool Empty() const { return blocks_.empty(); }

 private:
  struct Block {
    bool v4;
    std::array<uint8_t, 16> bytes;  // the first 4 for IPv4
    int prefix;                     // bits compared
  };
  std::vector<Block> blocks_;
};

}  // namespace Calvorex
