// The catalogue keys of the lists, the user inventory and the reports run
// on the demo schema and return the columns their readers scan.
#include <gtest/gtest.h>

#include "tests/support/list_fixture.hpp"

namespace Calvorex {
namespace {

class ListCatalogueContract : public Testing::ListTest {};

// Each case runs on the same session. An ASSERT ends the whole test at the first broken key, while
// an EXPECT reports it and goes on to the next.
TEST_F(ListCatalogueContract, ListKeysReturnTheirColumns) {
  struct Case {
    const char* key;
    QueryArgs args;
    int columns;
  } cases[] = {
      {"LSAllAssetFull", {}, 181},
      {"Sccm", {}, 21},
      {"LSAllAssetID", {}, 4},
      {"LSAllAssetIDSccm", {}, 6},
      {"LSUserSmall", {}, 47},
      {"LSUserFull", {"jdoe", std::nullopt}, 55},
      {"LSUserLogon", {"%", std::nullopt}, 3},
      {"LSSameSerialNumber", {}, 8},
      {"LSVerifyAntivirus", {"1", std::nullopt}, 2},
      {"LsSpeedTest", {}, 4},
      {"LsSpeedTestAssetID", {}, 1},
      {"LsSpeedTestValue", {"1", std::nullopt}, 3},
      {"LsSoftwareAllInfo", {}, 6},
  };
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  QueryCatalogueRef catalogue = LoadQuery(cfg_);
  for (const Case& c : cases) {
    const std::string& text = GetQuery(*catalogue, c.key);
    ASSERT_FALSE(text.empty()) << c.key;
    EXPECT_EQ(text.find("$ARG2$"), std::string::npos) << c.key;
    // The marker must be present exactly when the case supplies a value: LSUserFull has "jdoe" and
    // needs $ARG1$, LSUserSmall has none and must not contain it.
    EXPECT_EQ(text.find("$ARG1$") != std::string::npos, c.args.Arg1.has_value()) << c.key;
    Rows rows;
    Error e = s.Query(text, c.args, rows);
    ASSERT_FALSE(e) << c.key << ": " << e.Text();
    // The count is exact, so adding or dropping a column in a catalogue statement means changing
    // its number in the table above.
    EXPECT_EQ(rows.ColumnCount(), c.columns) << c.key;
  }
}

}  // namespace
}  // namespace Calvorex
