/*
 * Turns the configured source entries into address blocks and tests peers against them. Parse
 * reduces an entry to a family, its bytes and a prefix length, and Allows compares a peer with
 * those blocks. Both unmap IPv4-mapped addresses the same way, so the two sides meet in one form.
 * Parse fills a filter of its own and moves it to the caller at the end, so a bad entry leaves the
 * caller's filter unchanged.
 */
#include "calvorexRC/source_filter.hpp"

#include <algorithm>
#include <charconv>

namespace Calvorex {
namespace {

namespace ip = boost::asio::ip;

// The address as IPv4 when it is IPv4 or IPv4 in IPv6's mapped form.
ip::address Unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

// Compares the whole bytes first, then the remaining high bits of the next byte. For /25, whole is
// 3 and rest is 1, so the mask is 0x80: a last byte of 200 matches 128, and 127 does not.
bool MatchesPrefix(const uint8_t* a, const uint8_t* b, int prefix) {
  const int whole = prefix / 8;
  if (!std::equal(a, a + whole, b)) return false;
  const int rest = prefix % 8;
  // Must come before the last comparison: for a /128, whole is 16, one past the end of the array.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// Four decimal parts of one to three digits: some systems' address parsers
// also take shorter forms ("10.1.2" for 10.1.0.2), which an allow list must
// not read as an address.
bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else if (c == '.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

}  // namespace

Error SourceFilter::Parse(const std::vector<std::string>& entries, SourceFilter* out) {
  SourceFilter filter;
  for (const std::string& entry : entries) {
    auto bad = [&](const std::string& why) { return Error("rc_allowed_sources: \"" + entry + "\": " + why); };
    const size_t slash = entry.find('/');
    const std::string text = entry.substr(0, slash);
    boost::system::error_code ec;
    ip::address address = ip::make_address(text, ec);
    if (ec || text.find('%') != std::string::npos || (address.is_v4() && !IsDottedQuad(text))) {
      return bad("not an IPv4 or IPv6 address");
    }
    int prefix = address.is_v4() ? 32 : 128;
    if (slash != std::string::npos) {
      const char* first = entry.data() + slash + 1;
      const char* last = entry.data() + entry.size();
      int given = -1;
      auto [end, err] = std::from_chars(first, last, given);
      // from_chars stops at the first character it cannot use, so end != last catches "8x", while
      // first == last catches a bare slash.
      if (first == last || err != std::errc() || end != last || given < 0 || given > prefix) {
        return bad("the prefix length must be a number from 0 to " + std::to_string(prefix));
      }
      prefix = given;
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      if (prefix < 96) return bad("a block of IPv4-mapped addresses needs a prefix of at least 96");
      address = Unmapped(address);
      prefix -= 96;
    }
    Block b{address.is_v4(), {}, prefix};
    if (b.v4) {
      const auto v4 = address.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), b.bytes.begin());
    } else {
      b.bytes = address.to_v6().to_bytes();
    }
    const int width = b.v4 ? 4 : 16;
    for (int bit = prefix; bit < width * 8; ++bit) {
      if (b.bytes[bit / 8] & (0x80 >> (bit % 8))) {
        return bad("bits are set after the /" + std::to_string(prefix) + " prefix");
      }
    }
    filter.blocks_.push_back(b);
  }
  *out = std::move(filter);
  return {};
}

bool SourceFilter::Allows(const ip::address& address) const {
  if (blocks_.empty()) return true;
  const ip::address a = Unmapped(address);
  std::array<uint8_t, 16> bytes{};
  if (a.is_v4()) {
    const auto v4 = a.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
  } else {
    bytes = a.to_v6().to_bytes();
  }
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    // The families must agree first, since an IPv4 block's four bytes could equal the first four
    // of an IPv6 peer.
    return b.v4 == a.is_v4() && MatchesPrefix(b.bytes.data(), bytes.data(), b.prefix);
  });
}

}  // namespace Calvorex
