/*
 * Checks how the query catalogue is loaded, cached and looked up, and how placeholders turn into
 * bound parameters. The catalogue tests write a JSON file, load it through cfg_ and compare the
 * texts, the identity of the returned catalogue and the number of logged complaints. The
 * placeholder test needs no file or fixture and runs a table of texts through FillPlaceholders.
 */
#include "calvorexLS/query_catalogue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::InventoryTest;
namespace fs = std::filesystem;

class CatalogueTest : public InventoryTest {
 protected:
  // Picks the complaints out of the whole log, so the counts in a test are running totals: a later
  // step adds to what earlier ones logged.
  std::vector<std::string> ConfigReadErrors() {
    std::vector<std::string> out;
    for (const auto& l : LogLines()) {
      // rfind with position 0 can match only at the start of the line, which makes it a prefix
      // test; the bracketed detail may follow.
      if (l.rfind("ERROR: ERR: Unable to read configuration file, please check your params", 0) == 0) out.push_back(l);
    }
    return out;
  }
};

TEST_F(CatalogueTest, LookupRules) {
  UseCatalogue(R"([
    {"key": "LSAssetHardDisk", "value": ["SELECT a", "FROM b"], "comment": "ignored"},
    {"KEY": "LSAssetHardDisk", "VALUE": ["SELECT second"]},
    {"key": "Empty", "value": []},
    {"key": "Empty", "value": ["SELECT later"]},
    {"key": "Spaced", "value": [" x ", "y"]}
  ])");
  QueryCatalogueRef cat = LoadQuery(cfg_);
  struct Case {
    const char* label;
    const char* key;
    const char* want;
  } cases[] = {
      {"lines joined by one blank; the first of two entries wins", "LSAssetHardDisk", "SELECT a FROM b"},
      {"a key differing in case is unknown", "lsassetharddisk", ""},
      {"an unknown key gives the empty text", "Nothing", ""},
      {"an entry without lines gives the empty text, even before a later one", "Empty", ""},
      {"lines are joined as they are", "Spaced", " x  y"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetQuery(*cat, c.key), c.want) << c.label;
  // Entries keeps duplicates and entries without lines; only the lookup by key drops the later
  // ones.
  EXPECT_EQ(cat->Entries.size(), 5u);
}

TEST_F(CatalogueTest, UnreadableFileLogsTwiceMalformedOnceBothGiveAnEmptyCatalogue) {
  cfg_.QueryFile = (root_ / "cfg" / "missing.json").string();
  EXPECT_TRUE(LoadQuery(cfg_)->Entries.empty());
  auto lines = ConfigReadErrors();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[cannot open " + cfg_.QueryFile + ": no such file or directory]"), std::string::npos)
      << lines[0];

  // The array is never closed, so this is malformed JSON rather than a member of the wrong type,
  // and nothing of entry A survives.
  UseCatalogue(R"([{"key": "A", "value": ["x"]},)");
  EXPECT_EQ(GetQuery(*LoadQuery(cfg_), "A"), "");
  // Two complaints from the missing file plus one from the malformed one.
  EXPECT_EQ(ConfigReadErrors().size(), 3u);
  // Still malformed: complained about again at the next use.
  EXPECT_TRUE(LoadQuery(cfg_)->Entries.empty());
  EXPECT_EQ(ConfigReadErrors().size(), 4u);
}

TEST_F(CatalogueTest, AnUnchangedFileIsSharedAChangedOneIsReadAgain) {
  fs::path p = root_ / "cfg" / "queries.json";
  UseCatalogue(R"([{"key": "A", "value": ["one"]}])");
  // Holding first to the end of the test also keeps its address in use, so the pointer comparison
  // with second cannot match by reuse.
  QueryCatalogueRef first = LoadQuery(cfg_);
  EXPECT_EQ(LoadQuery(cfg_), first);  // not decoded again

  // Same size, new content, a later modification time.
  Testing::WriteText(p, R"([{"key": "A", "value": ["two"]}])");
  // "one" and "two" have equal length, so only the time can reveal the change; the two seconds
  // make it differ even where file times are coarse.
  fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2));
  QueryCatalogueRef second = LoadQuery(cfg_);
  EXPECT_NE(second, first);
  EXPECT_EQ(GetQuery(*second, "A"), "two");

  // Same modification time, another size.
  auto stamp = fs::last_write_time(p);
  Testing::WriteText(p, R"([{"key": "A", "value": ["three!"]}])");
  // Puts the old time back, leaving the size, three characters longer, as the only sign of a
  // change.
  fs::last_write_time(p, stamp);
  EXPECT_EQ(GetQuery(*LoadQuery(cfg_), "A"), "three!");
}

// Params must follow the markers in the text, not the argument numbers: with $ARG2$ first, values
// 1 and 2 are bound as 2, 1. A repeated marker binds its value once per occurrence.
TEST(FillPlaceholders, EveryMarkerBecomesABoundParameterInTextOrder) {
  struct Case {
    const char* label;
    const char* text;
    QueryArgs args;
    const char* sql;
    std::vector<std::string> params;
  } cases[] = {
      {"both markers", "a = $ARG1$ AND b LIKE $ARG2$", {"1", "%x%"}, "a = ? AND b LIKE ?", {"1", "%x%"}},
      {"second marker first", "b = $ARG2$ OR a = $ARG1$", {"1", "2"}, "b = ? OR a = ?", {"2", "1"}},
      {"one marker twice", "x = $ARG1$ OR y = $ARG1$", {"7", std::nullopt}, "x = ? OR y = ?", {"7", "7"}},
      {"a marker without value stays", "x = $ARG1$ AND y = $ARG2$", {"7", std::nullopt}, "x = ? AND y = $ARG2$", {"7"}},
      {"no values at all", "x = $ARG1$", {}, "x = $ARG1$", {}},
      {"values never enter the text",
       "x = $ARG1$",
       {"'; DROP TABLE t; --", std::nullopt},
       "x = ?",
       {"'; DROP TABLE t; --"}},
      {"a value that looks like a marker is data",
       "x = $ARG1$ AND y = $ARG2$",
       {"$ARG2$", "z"},
       "x = ? AND y = ?",
       {"$ARG2$", "z"}},
      {"other dollar texts are kept", "$ARG3$ $ARG $ARG1", {"1", "2"}, "$ARG3$ $ARG $ARG1", {}},
      {"adjacent markers", "$ARG1$$ARG2$", {"a", "b"}, "??", {"a", "b"}},
  };
  for (const auto& c : cases) {
    FilledQuery q = FillPlaceholders(c.text, c.args);
    EXPECT_EQ(q.Sql, c.sql) << c.label;
    EXPECT_EQ(q.Params, c.params) << c.label;
  }
}

}  // namespace
}  // namespace Calvorex
