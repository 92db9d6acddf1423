/*
 * Checks the Base64 functions in both directions, then NullBytes as a JSON field and as the target
 * of a binary cell.
 */
#include "calvorexLS/null_bytes.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

// Gives NullBytes a named field, so that the JSON test goes through a described record.
struct PictureHolder {
  NullBytes Picture;
};
constexpr auto Describe(const PictureHolder*) {
  return Json::Record("PictureHolder", Json::Field("Picture", &PictureHolder::Picture));
}

TEST(NullBytes, Base64RoundTrip) {
  // Texts with a zero byte are built with their length, as the literal would otherwise end there.
  // FB FF yields the values 62, 63 and 60, which brings in both "+" and "/".
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\xFF\xD8\x00\x10", 4), "/9gAEA=="},
      {std::string("\xFB\xFF", 2), "+/8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
    std::string back;
    EXPECT_TRUE(Base64Decode(c.text, back)) << c.text;
    EXPECT_EQ(back, c.bytes) << c.text;
  }
  // Padding ends the text: no data after it, in its group or a later one.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zm9v", "Zm8=Zm9v"}) {
    std::string out;
    EXPECT_FALSE(Base64Decode(bad, out)) << bad;
  }
}

TEST(NullBytes, JsonIsBase64OrNull) {
  PictureHolder h;
  EXPECT_EQ(Json::ToJson(h), R"({"Picture":null})");
  h.Picture = {std::string("\x00\x01\xFE", 3), true};
  EXPECT_EQ(Json::ToJson(h), R"({"Picture":"AAH+"})");
  PictureHolder back;
  ASSERT_FALSE(Json::FromJson(Json::ToJson(h), back));
  EXPECT_EQ(back.Picture, h.Picture);
  // Ten characters are not a multiple of four, so decoding fails and the error is set.
  EXPECT_TRUE(Json::FromJson(R"({"Picture":"not base64"})", back));
}

TEST(NullBytes, ReadsBinaryColumnsByteForByte) {
  const std::string raw("\x00\xFFJFIF", 6);
  NullBytes out;
  ASSERT_FALSE(ReadCell(Cell{raw, false, ColumnKind::kBinary}, out));
  EXPECT_EQ(out, (NullBytes{raw, true}));
  // out still holds the bytes read before, so this also shows that NULL resets Valid.
  ASSERT_FALSE(ReadCell(Cell{"", true, ColumnKind::kBinary}, out));
  EXPECT_FALSE(out.Valid);
}

}  // namespace
}  // namespace Calvorex
