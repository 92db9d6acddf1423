/*
 * Checks the text helpers with tables of small inputs and with direct calls, against literal
 * values. The digit parser is tried at the edges of its input and of its int form, the comparison
 * and the hex reader just beyond what they accept, and the escape writer in both styles on the
 * same bytes. The tests share no state, so their order does not matter.
 */
#include "calvorex/text.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

TEST(Text, DigitsStayInsideTheText) {
  struct Case {
    const char* label;
    std::string_view s;
    size_t at, n;
    bool ok;
    int64_t value;
  } cases[] = {
      {"whole", "2024", 0, 4, true, 2024},
      {"middle", "x07y", 1, 2, true, 7},
      {"none asked", "ab", 1, 0, true, 0},
      {"one short", "202", 0, 4, false, 0},
      {"start past the end", "12", 3, 1, false, 0},
      {"start far past the end", "12", size_t(-1), 2, false, 0},  // at + n would wrap
      {"not a digit", "2a24", 0, 4, false, 0},
      {"sign is no digit", "-1", 0, 2, false, 0},
  };
  for (const auto& c : cases) {
    // -1 is no value in the table, so a write to v on failure would show.
    int64_t v = -1;
    EXPECT_EQ(Digits(c.s, c.at, c.n, &v), c.ok) << c.label;
    EXPECT_EQ(v, c.ok ? c.value : -1) << c.label << ": untouched on failure";
  }
  int small = -1;
  EXPECT_FALSE(Digits("1234567890", 0, 10, &small)) << "ten digits do not fit the int form";
  EXPECT_EQ(small, -1);
  EXPECT_TRUE(Digits("123456789", 0, 9, &small));
  EXPECT_EQ(small, 123456789);
}

TEST(Text, CaseAndHex) {
  EXPECT_TRUE(IEquals("Content-LENGTH", "content-length"));
  EXPECT_FALSE(IEquals("content-length", "content-length "));
  // These are the UTF-8 bytes of É and é, which differ in the second byte alone.
  EXPECT_FALSE(IEquals("\xC3\x89", "\xC3\xA9")) << "only ASCII letters fold";
  EXPECT_EQ(HexVal('0'), 0);
  EXPECT_EQ(HexVal('f'), 15);
  EXPECT_EQ(HexVal('F'), 15);
  // 'g' comes right after 'f' in ASCII, and '/' right before '0'.
  EXPECT_EQ(HexVal('g'), -1);
  EXPECT_EQ(HexVal('/'), -1);
  EXPECT_EQ(LowerFirst("No such file or directory"), "no such file or directory");
  EXPECT_EQ(LowerFirst(""), "");
}

// The same byte reads differently in a log line and in a JSON string: \b
// and \f have letters only in JSON, the rest is \xNN against \u00NN.
TEST(Text, ByteEscapesByStyle) {
  struct Case {
    unsigned char c;
    const char* log_line;
    const char* json;
  } cases[] = {
      {'\n', "\\n", "\\n"},       {'\r', "\\r", "\\r"},       {'\t', "\\t", "\\t"},
      {'\b', "\\x08", "\\b"},     {'\f', "\\x0c", "\\f"},     {0x00, "\\x00", "\\u0000"},
      {0x1b, "\\x1b", "\\u001b"}, {0x7f, "\\x7f", "\\u007f"}, {'<', "\\x3c", "\\u003c"},
  };
  for (const auto& c : cases) {
    // The leading "a" shows that the escape is appended and the text before it kept.
    std::string log_line = "a", json = "a";
    AppendByteEscape(log_line, c.c, EscapeStyle::kLogLine);
    AppendByteEscape(json, c.c, EscapeStyle::kJson);
    EXPECT_EQ(log_line, std::string("a") + c.log_line) << int(c.c);
    EXPECT_EQ(json, std::string("a") + c.json) << int(c.c);
  }
}

}  // namespace
}  // namespace Calvorex
