/*
 * Runs fetched cells through ReadCell and compares the outcome with tables of cases. For the
 * nullable targets each case is a cell made from a column kind and a text; Read converts it and
 * renders the result as JSON, so a single expected string covers a value, a NULL or a failure.
 * Those tests therefore depend on the JSON writer as well as on the conversion. Plain targets and
 * the state left by a failed read are checked by calling ReadCell directly.
 */
#include "calvorexLS/column_value.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace Calvorex {
namespace {

using K = ColumnKind;

// The cell only views the text, so the characters must outlive it; the string literals used here
// do.
Cell C(K kind, std::string_view text) { return Cell{text, false, kind}; }
// Only the flag marks the NULL. A cell with empty text and the flag off is a different case: it
// reads as "" and not as null.
Cell Null(K kind) { return Cell{{}, true, kind}; }

// The JSON a value reads as, or "error" when it cannot be read.
template <class T>
std::string Read(const Cell& c) {
  T v;
  // A set Error tests as true. The bare word cannot be confused with a text value that happens to
  // say error, because JSON would put that one in quotes.
  if (ReadCell(c, v)) return "error";
  return Json::ToJson(v);
}

TEST(ReadCell, NullStringByColumnKind) {
  struct Case {
    const char* label;
    Cell cell;
    std::string want;
  } cases[] = {
      {"text as it is, escaped on output", C(K::kText, "a<b"), R"("a\u003cb")"},
      {"empty text is valid", C(K::kText, ""), R"("")"},
      {"integer in decimal", C(K::kInteger, "-42"), R"("-42")"},
      {"decimal as the driver wrote it", C(K::kDecimal, "12.50"), R"("12.50")"},
      {"float in shortest form", C(K::kFloat, "0.10000000000000001"), R"("0.1")"},
      {"float in exponent form from the driver", C(K::kFloat, "1.0e+21"), R"("1e+21")"},
      {"single precision keeps its own shortest form", C(K::kReal, "0.1"), R"("0.1")"},
      {"bit true", C(K::kBit, "1"), R"("true")"},
      {"bit false", C(K::kBit, "0"), R"("false")"},
      {"date-time without fraction", C(K::kDateTime, "2021-03-04 10:20:30"), R"("2021-03-04T10:20:30Z")"},
      {"date-time keeps a non-zero fraction", C(K::kDateTime, "2021-03-04 10:20:30.500"),
       R"("2021-03-04T10:20:30.5Z")"},
      {"date-time with zone after a blank", C(K::kDateTime, "2021-03-04 10:20:30.1234567 +01:00"),
       R"("2021-03-04T10:20:30.1234567+01:00")"},
      {"date only", C(K::kDate, "2021-03-04"), R"("2021-03-04T00:00:00Z")"},
      {"binary byte for byte", Cell{std::string_view("\x01\x00z", 3), false, K::kBinary}, R"("\u0001\u0000z")"},
      {"NULL", Null(K::kText), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read<NullString>(c.cell), c.want) << c.label;
}

// 9007199254740993 is 2^53 + 1, which no double can hold, so it would come out changed if integers
// passed through floating point. The float 3.0 is accepted because its shortest text is "3", while
// 1.0e+21 shortens to "1e+21", which is not all digits. A decimal keeps the driver's text, so
// 12.00 is refused although its value is whole. 9223372036854775808 is one above the largest
// int64_t, yet its negative is the smallest and fits.
TEST(ReadCell, NullInt64AcceptsOnlyBase10Integers) {
  struct Case {
    const char* label;
    Cell cell;
    std::string want;
  } cases[] = {
      {"integer column", C(K::kInteger, "9007199254740993"), "9007199254740993"},
      {"negative", C(K::kInteger, "-7"), "-7"},
      {"leading plus", C(K::kText, "+7"), "7"},
      {"text holding an integer", C(K::kText, "123"), "123"},
      {"float with an integral value", C(K::kFloat, "3.0"), "3"},
      {"float with a fraction", C(K::kFloat, "3.5"), "error"},
      {"float beyond integers' exponent form", C(K::kFloat, "1.0e+21"), "error"},
      {"decimal with fraction digits", C(K::kDecimal, "12.00"), "error"},
      {"text with blanks", C(K::kText, " 12"), "error"},
      {"sign only", C(K::kText, "-"), "error"},
      {"two signs", C(K::kText, "+-1"), "error"},
      {"beyond 64 bits", C(K::kInteger, "9223372036854775808"), "error"},
      {"smallest 64-bit value", C(K::kInteger, "-9223372036854775808"), "-9223372036854775808"},
      {"bit is no integer", C(K::kBit, "1"), "error"},
      {"date is no integer", C(K::kDateTime, "2021-01-01"), "error"},
      {"NULL", Null(K::kInteger), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read<NullInt64>(c.cell), c.want) << c.label;
}

// The texts must match exactly, so TRUE and True pass but tRUE does not. The kind matters as well
// as the text: "1" is true from a bit or integer column and an error from a float column.
TEST(ReadCell, NullBoolAcceptsBitsOneZeroAndTheBooleanTexts) {
  struct Case {
    const char* label;
    Cell cell;
    std::string want;
  } cases[] = {
      {"bit 1", C(K::kBit, "1"), "true"},          {"bit 0", C(K::kBit, "0"), "false"},
      {"integer 1", C(K::kInteger, "1"), "true"},  {"integer 0", C(K::kInteger, "0"), "false"},
      {"integer 2", C(K::kInteger, "2"), "error"}, {"text t", C(K::kText, "t"), "true"},
      {"text True", C(K::kText, "True"), "true"},  {"text TRUE", C(K::kText, "TRUE"), "true"},
      {"text F", C(K::kText, "F"), "false"},       {"text false", C(K::kText, "false"), "false"},
      {"text yes", C(K::kText, "yes"), "error"},   {"text tRUE", C(K::kText, "tRUE"), "error"},
      {"float 1", C(K::kFloat, "1"), "error"},     {"NULL", Null(K::kBit), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read<NullBool>(c.cell), c.want) << c.label;
}

// The fraction .9999999 would turn second 30 into 31 if it were rounded, so the expected 30 shows
// that it is cut off. A time-only column gets the zero date, 0001-01-01. 2021-02-30 has the right
// shape but names no calendar day, so checking the digits alone would not be enough to refuse it.
TEST(ReadCell, NullTimeReadsDriverTextsAsUtcAndDropsFractionsOnOutput) {
  struct Case {
    const char* label;
    Cell cell;
    std::string want;
  } cases[] = {
      {"column without zone, fraction dropped not rounded", C(K::kDateTime, "2021-03-04 10:20:30.500"),
       R"("2021-03-04T10:20:30Z")"},
      {"seven fraction digits", C(K::kDateTime, "2021-03-04 10:20:30.9999999"), R"("2021-03-04T10:20:30Z")"},
      {"T separator and Z", C(K::kText, "2021-03-04T10:20:30Z"), R"("2021-03-04T10:20:30Z")"},
      {"offset kept", C(K::kDateTime, "2021-03-04 10:20:30 -05:30"), R"("2021-03-04T10:20:30-05:30")"},
      {"date text", C(K::kText, "2021-03-04"), R"("2021-03-04T00:00:00Z")"},
      {"all-zero text is the zero time", C(K::kText, "0000-00-00 00:00:00"), R"("0001-01-01T00:00:00Z")"},
      {"all-zero date", C(K::kDate, "0000-00-00"), R"("0001-01-01T00:00:00Z")"},
      {"time of day on the zero date", C(K::kTime, "10:20:30"), R"("0001-01-01T10:20:30Z")"},
      {"US form is no date here", C(K::kText, "03/04/2021"), "error"},
      {"impossible day", C(K::kText, "2021-02-30"), "error"},
      {"trailing text", C(K::kText, "2021-03-04 10:20:30x"), "error"},
      {"integer column", C(K::kInteger, "20210304"), "error"},
      {"NULL", Null(K::kDateTime), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read<NullTime>(c.cell), c.want) << c.label;
}

TEST(ReadCell, PlainTargetsRejectNull) {
  // The starting values differ from what is read later: the bit 0 has to turn true into false and
  // the integer 77 has to replace 5, so a read that did nothing would fail the test.
  std::string s = "kept";
  int64_t i = 5;
  bool b = true;
  // The whole message is compared. It names no column because ReadCell is given only the cell.
  EXPECT_EQ(ReadCell(Null(K::kText), s).Text(), "cannot read NULL as a text: the field cannot hold a null");
  EXPECT_TRUE(ReadCell(Null(K::kInteger), i));
  EXPECT_TRUE(ReadCell(Null(K::kBit), b));
  EXPECT_EQ(s, "kept");
  EXPECT_FALSE(ReadCell(C(K::kBit, "0"), b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(ReadCell(C(K::kInteger, "77"), i));
  EXPECT_EQ(i, 77);
}

TEST(ReadCell, AFailedReadLeavesTheTargetNotValid) {
  // Starts out valid, so the failed read itself has to clear the flag.
  NullInt64 v{9, true};
  Error e = ReadCell(C(K::kText, "abc"), v);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "cannot read text column value \"abc\" as an integer: not a whole number in decimal digits");
  EXPECT_FALSE(v.Valid);
}

}  // namespace
}  // namespace Calvorex
