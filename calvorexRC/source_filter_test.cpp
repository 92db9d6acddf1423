/*
 * Exercises the source filter from both ends: which peers a parsed list admits, and how bad
 * entries are refused. The first test runs peers against one mixed list and then against small
 * lists for the edge cases. The second pairs a good entry with a bad one and checks the exact
 * error text as well as the state of the filter afterwards.
 */
#include "calvorexRC/source_filter.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

namespace ip = boost::asio::ip;

// The expectation does not stop the test: after a failed parse the filter is returned empty and
// admits everyone, so read this failure before the later ones.
SourceFilter Parsed(const std::vector<std::string>& entries) {
  SourceFilter f;
  Error e = SourceFilter::Parse(entries, &f);
  EXPECT_FALSE(e) << e.Text();
  return f;
}

TEST(SourceFilter, WhoIsAllowed) {
  const SourceFilter f = Parsed({"10.1.0.0/16", "192.0.2.7", "fd00:1::/32", "2001:db8::5", "::ffff:198.51.100.0/120"});
  struct Case {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"10.1.0.0", true},         {"10.1.255.255", true},    {"10.2.0.1", false},  {"192.0.2.7", true},
      {"192.0.2.8", false},       {"::ffff:10.1.2.3", true},  // dual-stack listener
      {"::ffff:10.2.2.3", false}, {"fd00:1:ffff::1", true},  {"fd00:2::1", false}, {"2001:db8::5", true},
      {"2001:db8::6", false},     {"198.51.100.9", true},    {"::a01:203", false},  // IPv4-compatible form is IPv6,
                                                                                    // not 10.1.2.3
  };
  for (const auto& c : cases) EXPECT_EQ(f.Allows(ip::make_address(c.peer)), c.allowed) << c.peer;

  // An IPv4 /0 admits every IPv4 peer and no IPv6 one; empty admits all.
  const SourceFilter any4 = Parsed({"0.0.0.0/0"});
  EXPECT_TRUE(any4.Allows(ip::make_address("203.0.113.1")));
  EXPECT_FALSE(any4.Allows(ip::make_address("::1")));
  EXPECT_TRUE(Parsed({}).Allows(ip::make_address("::1")));
  // A prefix that is not a multiple of 8.
  const SourceFilter odd = Parsed({"10.0.0.128/25"});
  // 200 is 11001000 in binary and shares its top bit with 128; 127 has that bit clear.
  EXPECT_TRUE(odd.Allows(ip::make_address("10.0.0.200")));
  EXPECT_FALSE(odd.Allows(ip::make_address("10.0.0.127")));
}

TEST(SourceFilter, BadEntriesAreNamed) {
  struct Case {
    const char* entry;
    const char* why;
  } cases[] = {
      {"", "not an IPv4 or IPv6 address"},
      {"host.example", "not an IPv4 or IPv6 address"},
      {"10.1.2", "not an IPv4 or IPv6 address"},
      {" 10.1.2.3", "not an IPv4 or IPv6 address"},
      {"fe80::1%eth0", "not an IPv4 or IPv6 address"},
      {"10.0.0.0/33", "the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/", "the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/-1", "the prefix length must be a number from 0 to 32"},
      {"10.0.0.0/8x", "the prefix length must be a number from 0 to 32"},
      {"fd00::/129", "the prefix length must be a number from 0 to 128"},
      {"10.1.2.3/8", "bits are set after the /8 prefix"},
      {"fd00::1/64", "bits are set after the /64 prefix"},
      {"::ffff:10.0.0.0/64", "a block of IPv4-mapped addresses needs a prefix of at least 96"},
  };
  for (const auto& c : cases) {
    SourceFilter f = Parsed({"10.9.9.9"});
    Error e = SourceFilter::Parse({"192.0.2.1", c.entry}, &f);
    EXPECT_EQ(e.Text(), std::string("rc_allowed_sources: \"") + c.entry + "\": " + c.why) << c.entry;
    EXPECT_TRUE(f.Allows(ip::make_address("10.9.9.9"))) << "a failed parse leaves the filter as it was";
  }
}

}  // namespace
}  // namespace Calvorex
