/*
 * Checks the precedence rules of CustomForHost on a JSON text parsed in memory, and that UpperCase
 * touches ASCII letters only.
 */
#include "calvorex/custom.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

TEST(CustomForHost, MatchesHostAndCodeWithoutCaseLaterEntriesOverride) {
  std::vector<CustomerCustomizationStruct> entries;
  ASSERT_FALSE(Json::FromJson(R"([
    {"hostname": "lssrv01", "custom": [{"c": "it", "Co": "Italy", "CountryCode": "380"},
                                       {"c": "IT", "Co": "ignored: second item of the code", "CountryCode": "0"},
                                       {"c": "FR", "Co": "France", "CountryCode": "250"}]},
    {"hostname": "OTHER-HOST", "custom": [{"c": "CH", "Co": "Switzerland", "CountryCode": "756"}]},
    {"hostname": "LsSrv01", "custom": [{"c": "fr", "Co": "Frankreich", "CountryCode": "250"}]}
  ])",
                              entries));
  // The first entry gives IT and FR, the third replaces FR, and CH belongs to another host, which
  // leaves two codes.
  auto m = CustomForHost(entries, "LSSRV01");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("IT").Co, "Italy");
  EXPECT_EQ(m.at("FR").Co, "Frankreich");  // the later entry for the host wins
  EXPECT_EQ(m.count("CH"), 0u);
  EXPECT_TRUE(CustomForHost(entries, "lssrv02").empty());
}

// C3 A9 is a two-byte UTF-8 letter; both bytes lie outside a to z and must come through unchanged.
TEST(UpperCase, AsciiOnly) { EXPECT_EQ(UpperCase("ab-Z\xC3\xA9"), "AB-Z\xC3\xA9"); }

}  // namespace
}  // namespace Calvorex
