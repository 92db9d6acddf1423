#include "calvorexLS/detail_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace Calvorex {
namespace {

using Expected = std::map<int64_t, std::vector<std::string>>;

// A detail text as the readers write them: compressible, of varied length.
std::string DetailText(int64_t id, int n) {
  std::string t = "{\"1\":" + std::to_string(id) + ",\"2\":\"Disk " + std::to_string(n) + "\",\"3\":\"";
  t.append(static_cast<size_t>(20 + (id * 7 + n + 3000) % 300), static_cast<char>('a' + n % 26));
  return t + "\"}";
}

std::vector<std::string> TextsOf(const DetailTexts& texts, int64_t id) {
  std::vector<std::string> out;
  texts.ForEach(id, [&](std::string_view t) {
    out.emplace_back(t);
    return true;
  });
  return out;
}

// Over many blocks, each id's texts come back in the order added, whether
// the ids are then asked for in order (each block inflated once) or at
// random (the blocks then stay inflated): two sorted runs of ids, as when
// one kind is read by two queries, ids with several texts and with none,
// negative ids, empty texts, and a block of bytes that do not compress.
TEST(DetailTexts, TextsComeBackByIdInTheOrderAdded) {
  DetailTexts texts;
  Expected expected;
  auto add = [&](int64_t id, std::string t) {
    texts.Add(id, t);
    expected[id].push_back(std::move(t));
  };
  for (int64_t id = -5; id < 6000; id += (id % 3 == 0 ? 2 : 1)) {  // the first query
    for (int n = 0; n < 1 + id % 3; ++n) add(id, DetailText(id, n));
  }
  add(42, "");
  std::mt19937 random(7);
  std::string noise(DetailTexts::kBlock, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  add(43, noise);                                                       // a block of its own, kept as it is
  for (int64_t id = 0; id < 6000; id += 5) add(id, DetailText(id, 9));  // the second query
  texts.Seal();

  size_t raw = 0;
  for (const auto& [id, list] : expected) {
    for (const auto& t : list) raw += t.size();
  }
  EXPECT_LT(texts.HeldBytes(), raw / 3) << "the texts are held deflated";

  std::vector<int64_t> ids;
  for (int64_t id = -10; id < 6010; ++id) ids.push_back(id);
  for (bool shuffled : {false, true}) {
    if (shuffled) std::shuffle(ids.begin(), ids.end(), random);
    for (int64_t id : ids) {
      auto it = expected.find(id);
      ASSERT_EQ(TextsOf(texts, id), it == expected.end() ? std::vector<std::string>{} : it->second)
          << "id " << id << (shuffled ? " asked at random" : " asked in order");
    }
  }
}

TEST(DetailTexts, ForEachStopsWhenAsked) {
  DetailTexts texts;
  for (const char* t : {"first", "second", "third"}) texts.Add(1, t);
  texts.Seal();
  std::vector<std::string> seen;
  texts.ForEach(1, [&](std::string_view t) {
    seen.emplace_back(t);
    return false;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
  EXPECT_FALSE(texts.Empty());
  EXPECT_TRUE(DetailTexts().Empty());
}

}  // namespace
}  // namespace Calvorex
