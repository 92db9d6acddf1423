#include "json/reader.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace Calvorex {

struct Nest {
  std::string Text;
  std::vector<std::vector<int64_t>> Grid;
  JsonAny Any;
};
constexpr auto Describe(const Nest*) {
  return Json::Record("Nest", Json::Field("text", &Nest::Text), Json::Field("grid", &Nest::Grid),
                      Json::Field("any", &Nest::Any));
}

namespace {

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The 1-based offset of the n-th '[' or '{' (the texts below hold no
// brackets inside strings).
size_t NthOpening(const std::string& text, size_t n) {
  for (size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '[' || text[i] == '{') && --n == 0) return i + 1;
  }
  return 0;
}

// Deep texts in every place a value is read: skipped (unknown member, type
// mismatch), copied (any value), walked (lists), at the top. Each must end
// in a syntax error at the container past the limit, never in a crash.
TEST(JsonReader, NestingPastTheLimitIsASyntaxErrorWherever) {
  const size_t deep = 1'000'000;
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"top-level arrays", Repeat("[", deep)},
      {"top-level objects", Repeat("{\"a\":", deep)},
      {"string member given arrays", "{\"text\":" + Repeat("[", deep)},
      {"unknown member", "{\"zz\":" + Repeat("[{\"k\":", deep)},
      {"any value", "{\"any\":" + Repeat("[", deep)},
      {"list of lists", "{\"grid\":" + Repeat("[", deep)},
      {"closed deep value", "{\"any\":" + Repeat("[", 600) + Repeat("]", 600) + "}"},
  };
  for (const auto& c : cases) {
    const size_t offset = NthOpening(c.text, Json::kMaxNesting + 1);
    for (Json::Mode mode : {Json::Mode::kWholeText, Json::Mode::kFirstValue}) {
      Nest out;
      Json::ReadError err = Json::FromJson(c.text, out, mode);
      ASSERT_EQ(err.kind, Json::ReadError::Kind::kSyntax) << c.label << ": " << err.Text();
      EXPECT_EQ(err.message, std::string("'") + c.text[offset - 1] + "' opens a level of nesting past the limit of 512")
          << c.label;
      EXPECT_EQ(err.offset, static_cast<int64_t>(offset)) << c.label;
    }
  }
}

TEST(JsonReader, NestingUpToTheLimitReadsAndCopies) {
  Nest out;
  std::string any = Repeat("[", 511) + "7" + Repeat("]", 511);  // 512 levels with the record itself
  ASSERT_FALSE(Json::FromJson("{\"any\":" + any + "}", out)) << "512 levels";
  EXPECT_EQ(out.Any.json, any);
  // The written text, indented, reads back whole.
  Nest again;
  EXPECT_FALSE(Json::FromJson(Json::ToJson(out, 1), again));
  EXPECT_EQ(again.Any.json, any);
  // One level more is refused.
  EXPECT_TRUE(Json::FromJson("{\"any\":[" + any + "]}", out));
  // Depth counts the containers open at once, not all of them.
  std::string wide = "[" + Repeat("[[]],", 100000);
  wide.back() = ']';
  JsonAny value;
  EXPECT_FALSE(Json::FromJson(wide, value));
}

}  // namespace
}  // namespace Calvorex
