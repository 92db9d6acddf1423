#include "platform/shared_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace Calvorex::Platform {
namespace {

// Writers and readers hammer one lock and count every moment the lock let
// someone in beside an exclusive holder. A lock that does not exclude shows
// it within a few thousand rounds; the pair (a, b) also shows a torn update.
TEST(SharedMutexTest, AnExclusiveHolderIsAlwaysAlone) {
  SharedMutex mutex;
  std::atomic<int> exclusive{0}, shared{0}, overlaps{0}, torn{0}, readers_together{0};
  long a = 0, b = 0;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock<SharedMutex> lock(mutex);
        if (exclusive.fetch_add(1) != 0 || shared.load() != 0) overlaps.fetch_add(1);
        ++a;
        std::this_thread::yield();
        b = a;
        exclusive.fetch_sub(1);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock<SharedMutex> lock(mutex);
        if (shared.fetch_add(1) != 0) readers_together.fetch_add(1);
        if (exclusive.load() != 0) overlaps.fetch_add(1);
        if (a != b) torn.fetch_add(1);
        shared.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 3L * kRounds);
}

TEST(SharedMutexTest, TryFormsRespectTheOtherHolders) {
  SharedMutex mutex;
  {
    std::shared_lock<SharedMutex> reader(mutex);
    EXPECT_TRUE(mutex.try_lock_shared()) << "readers share";
    mutex.unlock_shared();
    EXPECT_FALSE(mutex.try_lock()) << "a writer waits for readers";
  }
  {
    std::unique_lock<SharedMutex> writer(mutex);
    EXPECT_FALSE(mutex.try_lock_shared());
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace Calvorex::Platform
