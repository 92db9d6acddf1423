#include "calvorexLS/hand_off.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calvorexLS/asset_list_record.hpp"
#include "json/record.hpp"

namespace Calvorex {
namespace {

TEST(HandOffTest, EveryItemReachesTheConsumerInOrderOnItsOwnThread) {
  for (int count : {0, 1, static_cast<int>(HandOff<std::string>::kBatch), 1000}) {  // empty, partial and full batches
    std::vector<std::string> got;
    bool other_thread = true;
    const auto producer = std::this_thread::get_id();
    {
      HandOff<std::string> out([&](std::string&& s) {
        other_thread = other_thread && std::this_thread::get_id() != producer;
        got.push_back(std::move(s));
      });
      for (int i = 0; i < count; ++i) out.Put(std::to_string(i));
      if (count % 2) out.Finish();  // the destructor finishes the others
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], std::to_string(i));
    EXPECT_TRUE(other_thread);
  }
}

// Items the consumer is through with are handed out again, as it left
// them: a few batches' worth of items serve any number of puts, and a text
// keeps its memory. An item taken but never put is not consumed.
TEST(HandOffTest, SpentItemsComeBackAndStayBounded) {
  using Out = HandOff<std::string>;
  std::vector<std::string> got;
  std::set<const std::string*> items;
  size_t reused_memory = 0;
  {
    Out out([&](std::string&& s) { got.push_back(s); });  // read, not moved from
    for (int i = 0; i < 5000; ++i) {
      std::string& s = out.Next();
      EXPECT_EQ(&out.Next(), &s);  // the same one until put
      items.insert(&s);
      if (s.capacity() >= 64) ++reused_memory;
      s.assign(64, static_cast<char>('a' + i % 26));
      out.Put();
    }
    out.Next() = "never put";
    out.Finish();
  }
  ASSERT_EQ(got.size(), 5000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], std::string(64, static_cast<char>('a' + i % 26)));
  EXPECT_LE(items.size(), (Out::kQueued + 2) * Out::kBatch);
  EXPECT_GT(reused_memory, 4000u);
}

// Clearing keeps the texts' memory and gives a record that writes as a
// default one.
TEST(HandOffTest, ClearKeepingCapacityGivesABlankRecord) {
  LsAllAssetStruct rec;
  rec.TblAssetsAssetID = {42, true};
  rec.TblAssetsAssetName = {std::string(100, 'n'), true};
  rec.ItemWinAttributes.TblRegWinUbr = {std::string(50, 'u'), true};
  rec.ScanSccm = true;
  const size_t capacity = rec.TblAssetsAssetName.String.capacity();
  ClearKeepingCapacity(rec);
  EXPECT_EQ(Json::ToJson(rec), Json::ToJson(LsAllAssetStruct{}));
  EXPECT_EQ(rec.TblAssetsAssetName.String.capacity(), capacity);
  EXPECT_GE(rec.ItemWinAttributes.TblRegWinUbr.String.capacity(), 50u);
}

}  // namespace
}  // namespace Calvorex
