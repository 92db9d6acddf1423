// The keys --check-config asks of a catalogue are the shipped catalogue's
// keys (which the catalogue contract test ties to the readers), and the
// typo hint finds the key meant.
#include "cmd/check_config.hpp"

#include <gtest/gtest.h>

#include <set>

#include "calvorex/config.hpp"
#include "calvorexLS/query_catalogue.hpp"

namespace Calvorex {
namespace {

TEST(CheckConfigTest, KeysInUseAreTheShippedCatalogues) {
  std::string text;
  ASSERT_FALSE(ReadWholeFile(std::string(CALVOREX_SOURCE_DIR) + "/cfg/queries.json", text));
  std::vector<QueryStruct> entries;
  ASSERT_FALSE(Json::FromJson(text, entries));
  std::set<std::string> shipped;
  for (const auto& e : entries) shipped.insert(e.Key);
  const auto& used = CatalogueKeysInUse();
  EXPECT_EQ(std::set<std::string>(used.begin(), used.end()), shipped);
}

TEST(CheckConfigTest, LikelyKey) {
  struct Case {
    const char* unknown;
    const char* likely;
  } cases[] = {
      {"mngr_pasword", "mngr_password"},
      {"MNGR_PASWORD", "mngr_password"},
      {"clientca", "client_ca"},
      {"api_version", "apiversion"},
      {"colour", ""},
      {"ls_serve", "ls_server"},
  };
  for (const auto& c : cases) EXPECT_EQ(LikelyKey(c.unknown), c.likely) << c.unknown;
}

}  // namespace
}  // namespace Calvorex
