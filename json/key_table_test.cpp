#include "json/key_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"

namespace Calvorex {
namespace {

struct Part {
  NullString Label;
  NullInt64 Size;
};
constexpr auto Describe(const Part*) {
  return Json::Record("Part", Json::Field("Label", &Part::Label), Json::Field("Size", &Part::Size));
}

struct Machine {
  NullInt64 Id;
  NullString Name;
  NullBool Active;
  NullTime Seen;
  std::vector<Part> Parts;
  Part Main;
  JsonAny Extra;
  std::string Note;
};
constexpr auto Describe(const Machine*) {
  return Json::Record("Machine", Json::Field("Id", &Machine::Id), Json::Field("Name", &Machine::Name),
                      Json::Field("Active", &Machine::Active), Json::Field("Seen", &Machine::Seen),
                      Json::Field("Parts", &Machine::Parts), Json::Field("Main", &Machine::Main),
                      Json::Field("Extra", &Machine::Extra), Json::Field("Note", &Machine::Note));
}

std::string Keyless(Json::KeyTable& keys, const Machine& m) {
  std::string out;
  Json::Writer w(out, keys);
  Json::WriteValue(w, m);
  return out;
}

// Expanded, a text written with a table is the writer's usual text: nulls
// (first, last, nested, in lists), values that look like the tokens or end
// with a brace, raw JSON with its own keys, empty lists.
TEST(KeyTable, ExpandGivesTheWritersUsualText) {
  Machine full{{7, true},
               {"pc{", true},
               {true, true},
               {},
               {{{"a", true}, {}}, {{}, {5, true}}},
               {{}, {}},
               JsonAny{R"({"k":null,"v":[1,{}]})"},
               "\x01\x02\x03{"};
  Machine nulls;
  Machine empty_strings{{0, true}, {"", true}, {false, true}, {}, {}, {{"", true}, {0, true}}, {}, ""};
  Json::KeyTable keys;
  for (const Machine& m : {full, nulls, empty_strings}) {
    const std::string keyless = Keyless(keys, m);
    EXPECT_EQ(keys.Expanded(keyless), Json::ToJson(m)) << Json::ToJson(m);
    // The record's own control characters are escaped: only tokens are raw.
    EXPECT_EQ(keyless.find('\x02'), std::string::npos);
  }
  // Many records with one table, expanded in another order than written.
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    Machine m = i % 2 ? full : nulls;
    m.Id = {i, true};
    texts.push_back(Keyless(keys, m));
  }
  for (int i = 99; i >= 0; --i) {
    Machine m = i % 2 ? full : nulls;
    m.Id = {i, true};
    EXPECT_EQ(keys.Expanded(texts[static_cast<size_t>(i)]), Json::ToJson(m));
  }
  // A caller's separator between texts stays as it is.
  const std::string joined = Keyless(keys, full) + '\x02' + Keyless(keys, nulls) + '\x02';
  EXPECT_EQ(keys.Expanded(joined), Json::ToJson(full) + '\x02' + Json::ToJson(nulls) + '\x02');
}

// Values about as long as, and longer than, what Expand gathers before it
// appends; the text goes after what out holds.
TEST(KeyTable, LongValuesExpandWhole) {
  Json::KeyTable keys;
  for (size_t n : {4000, 4095, 4096, 5000, 20000}) {
    Machine m;
    m.Name = {std::string(n, 'x'), true};
    m.Note = std::string(n / 2, 'y');
    std::string out = "[";
    keys.Expand(out, Keyless(keys, m));
    EXPECT_EQ(out, "[" + Json::ToJson(m)) << n;
  }
}

TEST(KeyTable, KeysAndNullsTakeAFewBytes) {
  Json::KeyTable keys;
  Machine nulls;
  const std::string plain = Json::ToJson(nulls);
  EXPECT_LT(Keyless(keys, nulls).size() * 3, plain.size()) << plain;
}

// Keys past the table's room, and another key at an address seen before,
// are written out in full: the text still expands to the usual one.
TEST(KeyTable, KeysItHasNoNumberForStayInTheText) {
  std::vector<std::string> quoted;
  for (int i = 0; i < 2100; ++i) quoted.push_back("\"key" + std::to_string(i) + "\"");
  std::string reused = "\"first\"";
  auto write = [&](std::string& out, Json::Writer& w) {
    w.BeginObject();
    for (size_t i = 0; i < quoted.size(); ++i) {
      w.QuotedKey(quoted[i]);
      i % 3 ? w.Int(static_cast<int64_t>(i)) : w.Null();
    }
    w.QuotedKey(reused);
    w.Int(1);
    reused[1] = 'F';  // same address, another key
    w.QuotedKey(reused);
    w.Null();
    w.EndObject();
    reused[1] = 'f';
    return out;
  };
  std::string plain, keyless;
  Json::Writer pw(plain, 0);
  Json::KeyTable keys;
  Json::Writer kw(keyless, keys);
  write(plain, pw);
  write(keyless, kw);
  EXPECT_EQ(keys.Expanded(keyless), plain);
  EXPECT_NE(plain.find(R"("key2099":2099,"first":1,"First":null})"), std::string::npos);
}

}  // namespace
}  // namespace Calvorex
