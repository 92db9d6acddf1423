/*
 * Pins down how records are written to JSON and read back, down to exact escapes, offsets and
 * error texts. Two sample records, Inner and Sample, are described once, and the tests send them
 * through ToJson and FromJson; a few call AppendQuoted and AppendDouble directly. The expected
 * strings are full literals, so a change to key order, number format or error wording fails here.
 * Each test builds its own values and shares no state with the others.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

namespace Calvorex {

// Serves as a nested record, a list element and a top-level value, and carries the nullable
// integer that Sample lacks.
struct Inner {
  std::string Name;
  NullInt64 Count;
};
// Found by argument-dependent lookup on the pointer type, so it has to stay in the same namespace
// as Inner and be declared before the tests use the record.
constexpr auto Describe(const Inner*) {
  return Json::Record("Inner", Json::Field("name", &Inner::Name), Json::Field("count", &Inner::Count));
}

// The plain numbers and the flag have initializers because null or an absent key leaves a member
// untouched; without them a default Sample would hold indeterminate values.
struct Sample {
  std::string Text;
  int64_t Number = 0;
  int Port = 0;
  bool Flag = false;
  double Ratio = 0;
  NullString NStr;
  NullBool NBool;
  NullTime NTime;
  std::vector<Inner> Items;
  std::optional<std::vector<std::string>> Maybe;
  Inner One;
  JsonAny Any;
};
// The order here is the order of keys in the written text. Port is listed as "remote_port", which
// shows that the key and not the member name reaches the JSON and the error path.
constexpr auto Describe(const Sample*) {
  return Json::Record("Sample", Json::Field("text", &Sample::Text), Json::Field("number", &Sample::Number),
                      Json::Field("remote_port", &Sample::Port), Json::Field("flag", &Sample::Flag),
                      Json::Field("ratio", &Sample::Ratio), Json::Field("nstr", &Sample::NStr),
                      Json::Field("nbool", &Sample::NBool), Json::Field("ntime", &Sample::NTime),
                      Json::Field("items", &Sample::Items), Json::Field("maybe", &Sample::Maybe),
                      Json::Field("one", &Sample::One), Json::Field("any", &Sample::Any));
}

namespace {

// Members left unset show the empty forms: a nullable, an empty optional and an empty JsonAny
// become null, while the nested record One is still written as an object.
TEST(JsonWrite, FieldOrderNullsAndHtmlSafeEscaping) {
  Sample s;
  s.Text = "a<b>&\"c\"\n\x01";
  s.Number = -5;
  s.NStr = {"x<y", true};
  s.Items = {Inner{"i", {3, true}}};
  EXPECT_EQ(Json::ToJson(s),
            R"({"text":"a\u003cb\u003e\u0026\"c\"\n\u0001","number":-5,"remote_port":0,"flag":false,"ratio":0,)"
            R"("nstr":"x\u003cy","nbool":null,"ntime":null,"items":[{"name":"i","count":3}],"maybe":null,)"
            R"("one":{"name":"","count":null},"any":null})");
}

// Plain runs are skipped eight bytes at a time; each byte the writer escapes
// must still be caught wherever it sits in such a run, alone among plain bytes.
TEST(JsonWrite, EscapesAreFoundAnywhereInLongPlainText) {
  struct Case {
    const char* label;
    // A std::string can hold the zero byte of the control character case; a C string would end at
    // it.
    std::string in;
    const char* out;
  } cases[] = {
      {"ampersand", "&", "\\u0026"},
      {"less than", "<", "\\u003c"},
      {"greater than", ">", "\\u003e"},
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"first control character", std::string(1, '\0'), "\\u0000"},
      {"last control character", "\x1f", "\\u001f"},
      {"line feed", "\n", "\\n"},
      {"line separator", "\xE2\x80\xA8", "\\u2028"},
      {"broken UTF-8", "\xC3", "\\ufffd"},
      {"blank stays", " ", " "},
      {"DEL stays", "\x7f", "\x7f"},
      {"UTF-8 stays", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Seventeen positions put the byte at every place of the first two eight-byte blocks and at
    // the start of a third, which is too short to be a full block.
    for (size_t at = 0; at < 17; ++at) {
      // The filler always totals 19 bytes, so at least three plain bytes follow. That also keeps
      // the lone 0xC3 broken, since 'b' can't continue a UTF-8 sequence.
      const std::string before(at, 'a'), after(19 - at, 'b');
      std::string out;
      Json::AppendQuoted(out, before + c.in + after);
      EXPECT_EQ(out, "\"" + before + c.out + after + "\"") << c.label << " at " << at;
    }
  }
  EXPECT_EQ(Json::ToJson(std::string("Smith & Sons")), R"("Smith \u0026 Sons")");
}

TEST(JsonWrite, IndentMatchesTheLayoutPortalAndStateFileUse) {
  Inner in{"n", {}};
  EXPECT_EQ(Json::ToJson(in, 2), "{\n  \"name\": \"n\",\n  \"count\": null\n}");
  // With indent 1 the element sits one blank in and its members two, so the width is multiplied by
  // the depth.
  EXPECT_EQ(Json::ToJson(std::vector<Inner>{in}, 1), "[\n {\n  \"name\": \"n\",\n  \"count\": null\n }\n]");
  EXPECT_EQ(Json::ToJson(std::vector<Inner>{}, 2), "[]");
  Sample s;
  // The stored text is compact, yet it has to come out laid out at its depth inside the record:
  // its members get four blanks, while the empty object stays closed up as {}.
  s.Any.json = R"({"a":[1,{}],"b":"x"})";
  std::string pretty = Json::ToJson(s, 2);
  EXPECT_NE(pretty.find("\"any\": {\n    \"a\": [\n      1,\n      {}\n    ],\n    \"b\": \"x\"\n  }"),
            std::string::npos)
      << pretty;
}

// Valid UTF-8 passes through unchanged, but U+2028 is escaped although it is valid, and the stray
// byte 0xFF is replaced by the escape of U+FFFD.
TEST(JsonWrite, Strings) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"}, {"\xe2\x80\xa8", R"("\u2028")"}, {"\xff", R"("\ufffd")"},
      {"é", "\"é\""},          {"tab\tcr\r", R"("tab\tcr\r")"},
  };
  for (const auto& c : cases) {
    std::string out;
    Json::AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Whole numbers carry no ".0", and exponents are not padded to two digits as printf would do:
// 1e-7, not 1e-07.
TEST(JsonWrite, Doubles) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"}, {1.5, "1.5"}, {100, "100"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {-2.5e-10, "-2.5e-10"},
  };
  for (const auto& c : cases) {
    std::string out;
    Json::AppendDouble(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWrite, NullableForms) {
  // The text names no zone and is written with Z. Its half second is dropped because WriteValue
  // asks FormatRfc3339 for 0 fraction digits.
  NullTime t{*ParseDateTime("2021-03-04 10:20:30.500"), true};
  EXPECT_EQ(Json::ToJson(t), R"("2021-03-04T10:20:30Z")");
  // The offset is in seconds and changes only how the instant is shown: 10:20:30 in UTC becomes
  // 12:20:30 with +02:00.
  t.Time.offset = 2 * 3600;
  EXPECT_EQ(Json::ToJson(t), R"("2021-03-04T12:20:30+02:00")");
  EXPECT_EQ(Json::ToJson(NullTime{}), "null");
  EXPECT_EQ(Json::ToJson(NullBool{false, true}), "false");
  EXPECT_EQ(Json::ToJson(NullInt64{-7, true}), "-7");
  // A valid but default time is written as a date in year 1; only Valid decides whether null is
  // written.
  EXPECT_EQ(Json::ToJson(NullTime{TimeValue{}, true}), R"("0001-01-01T00:00:00Z")");
}

TEST(JsonRead, KeysMatchWithoutCaseLaterDuplicateWinsUnknownIgnored) {
  Sample s;
  auto err = Json::FromJson(
      R"({"TEXT":"a","text":"b","Unknown":{"x":[1,2]},"NUMBER":12,"flag":true,"ratio":2.5,)"
      R"("items":[{"NAME":"n","count":null}],"maybe":["q"],"one":{"name":"o"},"any":{"k":[true,null]},"nstr":null})",
      s);
  ASSERT_FALSE(err) << err.Text();
  // "TEXT" has no exact match and is folded to "text", so both members set the same field and the
  // second value stays.
  EXPECT_EQ(s.Text, "b");
  EXPECT_EQ(s.Number, 12);
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Ratio, 2.5);
  // The size has to be asserted before the element is used, because indexing an empty vector is
  // undefined; the optional below is checked for the same reason.
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.Items[0].Name, "n");
  EXPECT_FALSE(s.Items[0].Count.Valid);
  ASSERT_TRUE(s.Maybe.has_value());
  EXPECT_EQ((*s.Maybe)[0], "q");
  EXPECT_EQ(s.One.Name, "o");
  EXPECT_EQ(s.Any.json, R"({"k":[true,null]})");
  EXPECT_FALSE(s.NStr.Valid);
}

// Null is consumed without an error for a string, an integer and a nested record alike.
TEST(JsonRead, NullLeavesFieldsAsTheyAre) {
  Sample s;
  s.Text = "keep";
  s.Number = 4;
  ASSERT_FALSE(Json::FromJson(R"({"text":null,"number":null,"one":null})", s));
  EXPECT_EQ(s.Text, "keep");
  EXPECT_EQ(s.Number, 4);
}

// Offsets can be checked by counting: {"remote_port": takes 15 bytes and "5900" with its quotes 6,
// giving 21. For an object the count stops after its bracket, so {"text":{ gives 9.
TEST(JsonRead, TypeErrorsCarryExpectedGotFieldAndOffset) {
  struct Case {
    const char* in;
    const char* expected;
    // The digits appear only where a number was wanted but doesn't fit, as in "number 5900.5"; a
    // number given to a string member is just "number".
    const char* got;
    const char* field;
    int64_t offset;
  } cases[] = {
      {R"({"remote_port":"5900"})", "32-bit integer", "string", "remote_port", 21},
      {R"({"remote_port":5900.5})", "32-bit integer", "number 5900.5", "remote_port", 21},
      {R"({"remote_port":2147483648})", "32-bit integer", "number 2147483648", "remote_port", 25},
      {R"({"number":99999999999999999999})", "integer", "number 99999999999999999999", "number", 30},
      {R"({"text":1433})", "string", "number", "text", 12},
      {R"({"text":true})", "string", "boolean", "text", 12},
      {R"({"text":{"a":1}})", "string", "object", "text", 9},
      {R"({"flag":"yes"})", "boolean", "string", "flag", 13},
      {R"({"items":{}})", "array of Inner objects", "object", "items", 10},
      {R"({"one":{"count":"x"}})", "integer", "string", "one.count", 19},
  };
  for (const auto& c : cases) {
    Sample s;
    auto err = Json::FromJson(c.in, s, Json::Mode::kFirstValue);
    ASSERT_EQ(err.kind, Json::ReadError::Kind::kType) << c.in;
    EXPECT_EQ(err.expected, c.expected) << c.in;
    EXPECT_EQ(err.got, c.got) << c.in;
    EXPECT_EQ(err.field, c.field) << c.in;
    EXPECT_EQ(err.offset, c.offset) << c.in;
  }
  Sample s;
  auto err = Json::FromJson(R"({"remote_port":"5900","text":"after"})", s);
  EXPECT_EQ(s.Text, "after") << "reading goes on after a type error";
  EXPECT_EQ(err.Text(), "expected 32-bit integer for remote_port in Sample, found string at offset 21");
  // A whole text of the wrong kind names no member.
  std::vector<Inner> list;
  // The line feed counts as a byte, so the bracket is the second one. The mismatch is found before
  // any record or field is pushed, which is why the text has no "for ... in ..." part.
  EXPECT_EQ(Json::FromJson("\n[]", s).Text(), "expected Sample object, found array at offset 2");
  EXPECT_EQ(Json::FromJson(R"({"name":"a"})", list).Text(),
            "expected array of Inner objects, found object at offset 1");
}

// The last case starts with a type error at remote_port, and the missing value for text must
// replace it. Text cut off early stays kEof when only the first value is read and becomes kSyntax
// for a whole text.
TEST(JsonRead, SyntaxErrorsCarryOffsetAndText) {
  struct Case {
    const char* in;
    Json::Mode mode;
    Json::ReadError::Kind kind;
    int64_t offset;
    // The complete line from Text(), offset included. The kOther case shows none, since no
    // position applies to a blank body.
    const char* text;
  } cases[] = {
      {R"({"text":x})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 9,
       "expected a JSON value, found 'x' at offset 9"},
      {R"({"text" "a"})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 9,
       "expected ':' after a member name, found '\"' at offset 9"},
      {R"({"text":"a" "b"})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 13,
       "expected ',' or '}' after an object member, found '\"' at offset 13"},
      {R"({,})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 2,
       "expected a member name in double quotes or '}', found ',' at offset 2"},
      {R"({"a":1,})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 8,
       "expected a member name in double quotes after ',', found '}' at offset 8"},
      {R"([1 2])", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 4,
       "expected ',' or ']' after an array element, found '2' at offset 4"},
      {R"({"flag":tru})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 12,
       "expected the word true, found '}' in place of 'e' at offset 12"},
      {"{\"text\":\"a\tb\"}", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 11,
       "unescaped control character 0x09 inside a string at offset 11"},
      {R"({"text":"a\qb"})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 12,
       "unknown escape in a string: a backslash followed by 'q' at offset 12"},
      {R"({"text":"\u12g4"})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 14,
       "expected four hexadecimal digits after \\u, found 'g' at offset 14"},
      {R"({"number":-})", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 12,
       "expected a digit in a number, found '}' at offset 12"},
      {"{\"text\":\xff}", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 9,
       "expected a JSON value, found byte 0xFF at offset 9"},
      {"{\"text\":\xc3\xa9}", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 9,
       "expected a JSON value, found '\xc3\xa9' at offset 9"},
      {R"({"text":"a)", Json::Mode::kFirstValue, Json::ReadError::Kind::kEof, 10,
       "the JSON text ends before its value is complete at offset 10"},
      {"", Json::Mode::kFirstValue, Json::ReadError::Kind::kOther, 0,
       "no JSON value: the text is empty or white space"},
      {"", Json::Mode::kWholeText, Json::ReadError::Kind::kSyntax, 0,
       "no JSON value: the text is empty or white space at offset 0"},
      {R"({"text":)", Json::Mode::kWholeText, Json::ReadError::Kind::kSyntax, 8,
       "the JSON text ends before its value is complete at offset 8"},
      {R"({} x)", Json::Mode::kWholeText, Json::ReadError::Kind::kSyntax, 4,
       "expected nothing but white space after the JSON value, found 'x' at offset 4"},
      {R"({"remote_port":"1", "text": })", Json::Mode::kFirstValue, Json::ReadError::Kind::kSyntax, 29,
       "expected a JSON value, found '}' at offset 29"},
  };
  for (const auto& c : cases) {
    Sample s;
    auto err = Json::FromJson(c.in, s, c.mode);
    EXPECT_EQ(err.kind, c.kind) << c.in;
    EXPECT_EQ(err.offset, c.offset) << c.in;
    EXPECT_EQ(err.Text(), c.text) << c.in;
  }
  Sample s;
  // The same kind of tail is refused for a whole text, as in the "{} x" case; here FromJson skips
  // ExpectEnd.
  EXPECT_FALSE(Json::FromJson(R"({"text":"a"} trailing garbage)", s, Json::Mode::kFirstValue))
      << "a request body is read up to its first value";
}

TEST(JsonRead, StringEscapesRoundTrip) {
  std::string v;
  // The two surrogate escapes combine into one character, U+1F600, stored as four UTF-8 bytes.
  ASSERT_FALSE(Json::FromJson(R"("a\u003cb\n\ud83d\ude00\/")", v));
  EXPECT_EQ(v, "a<b\n\xF0\x9F\x98\x80/");
  // The value survives but the spelling need not: the character comes back as raw UTF-8 and the
  // slash without its backslash.
  EXPECT_EQ(Json::ToJson(v), R"("a\u003cb\n😀/")");
}

TEST(JsonRead, TopLevelListOfRecords) {
  std::vector<Inner> list;
  ASSERT_FALSE(Json::FromJson(R"([{"name":"a"},{"name":"b","count":2}])", list));
  ASSERT_EQ(list.size(), 2u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(list[1].Count, (NullInt64{2, true}));
  // The target still holds two elements; the kind is checked before the list is cleared, so a
  // mismatch doesn't empty it.
  auto err = Json::FromJson(R"({"name":"a"})", list);
  EXPECT_EQ(err.kind, Json::ReadError::Kind::kType);
  EXPECT_EQ(err.got, "object");
}

}  // namespace
}  // namespace Calvorex
