/*
 * Checks that values enter a statement as quoted text only when every character is plain, and that
 * a refused value leaves the output string alone. The table-driven test calls FillLiterals
 * directly, without a database. The fixture test creates a table first, then checks the driver
 * detection on one connection and runs its queries through a session.
 */
#include "calvorexLS/embedded_literals.hpp"

#include <gtest/gtest.h>

#include <string>

#include "calvorexLS/session.hpp"
#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

using namespace std::string_literals;

TEST(FillLiterals, PlainValuesBecomeQuotedText) {
  struct Case {
    const char* text;
    QueryArgs args;
    std::string want;
  } cases[] = {
      {"WHERE a = $ARG1$", {"x", std::nullopt}, "WHERE a = 'x'"},
      {"WHERE a LIKE $ARG1$", {"%Authentication\\LogonUI%", std::nullopt}, "WHERE a LIKE '%Authentication\\LogonUI%'"},
      {"WHERE a = $ARG1$", {"", std::nullopt}, "WHERE a = ''"},
      {"WHERE a = $ARG1$",
       {"pc-01.corp.example:5900/a_b c", std::nullopt},
       "WHERE a = 'pc-01.corp.example:5900/a_b c'"},
      {"$ARG2$ $ARG1$ $ARG2$", {"1", "2"}, "'2' '1' '2'"},
      // A marker without a value, and what only looks like one, stay as they are.
      {"$ARG1$ $ARG2$", {"1", std::nullopt}, "'1' $ARG2$"},
      {"$ARG3$ $ARG $AR$ARG1$", {"1", std::nullopt}, "$ARG3$ $ARG $AR'1'"},
      {"no markers", {"1", "2"}, "no markers"},
  };
  for (const Case& c : cases) {
    // A success has to overwrite this text, so a call that returned true without assigning sql
    // would fail the comparison.
    std::string sql = "untouched";
    ASSERT_TRUE(FillLiterals(c.text, c.args, sql)) << c.text;
    EXPECT_EQ(sql, c.want) << c.text;
  }
  // Anything else keeps the statement bound: quotes, parameter markers, the
  // driver's escape braces, control and non-ASCII bytes, in either value.
  for (const QueryArgs& args :
       {QueryArgs{"O'Brien; --", std::nullopt}, QueryArgs{"x' OR '1'='1", std::nullopt}, QueryArgs{"%", "a\"b"},
        QueryArgs{"%", "?"}, QueryArgs{"{fn now()}", std::nullopt}, QueryArgs{"a\0b"s, std::nullopt},
        QueryArgs{"a", "\0"s}, QueryArgs{"line\nbreak", std::nullopt}, QueryArgs{"\xc3\xa9", std::nullopt},
        QueryArgs{"a;b", std::nullopt}}) {
    // With "%" and "?" the first value passes and the second is refused; sql must keep its old
    // text even then.
    std::string sql = "untouched";
    EXPECT_FALSE(FillLiterals("WHERE a = $ARG1$ AND b = $ARG2$", args, sql)) << args.Arg1.value_or("");
    EXPECT_EQ(sql, "untouched");
  }
}

class EmbeddedLiteralsTest : public Testing::InventoryTest {};

TEST_F(EmbeddedLiteralsTest, TheEmbeddedInventoryIsToldApartAndItsValuesMatchAsData) {
  // The doubled quote is SQL's escape: the stored name is O'Brien, which FillLiterals refuses.
  Exec(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(50));\n"
      "INSERT INTO t VALUES (1, 'O''Brien');\n");
  std::unique_ptr<Odbc::Connection> conn;
  ASSERT_FALSE(Odbc::Connection::Open(cfg_.LsConnectionString, 10, conn));
  EXPECT_TRUE(IsEmbeddedInventory(*conn));

  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  // Only the first value decides, and a missing one compares unequal to "%".
  EXPECT_TRUE(ReadsEveryAsset({"%", "x"}));
  EXPECT_FALSE(ReadsEveryAsset({"1", "%"}));
  EXPECT_FALSE(ReadsEveryAsset({}));
  // As literals, and bound (one item, or a value with a NUL byte): the same matching.
  for (const QueryArgs& args : {QueryArgs{"%", "O'Brien"}, QueryArgs{"1", "O'Brien"}, QueryArgs{"%", "z\0"s}}) {
    Rows rows;
    // Each pair must find row 1: O'Brien equals the stored name, while z followed by a NUL matches
    // through substr, which looks at its first character alone.
    ASSERT_FALSE(s.Query(
        "SELECT id FROM t WHERE (name = $ARG2$ OR substr($ARG2$, 1, 1) = 'z') AND $ARG1$ IN ('%', '1')", args, rows));
    ASSERT_TRUE(rows.Next());
    NullInt64 id;
    ASSERT_FALSE(rows.ScanValues(id));
    EXPECT_EQ(id.Int64, 1);
    EXPECT_FALSE(rows.Next());
  }
}

}  // namespace
}  // namespace Calvorex
