#include "calvorexLS/hand_off.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace Calvorex
