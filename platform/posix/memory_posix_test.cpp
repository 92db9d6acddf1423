#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.hpp"

namespace Calvorex {
namespace {

constexpr int kThreads = 4;
constexpr size_t kBlocks = 40'000, kBlock = 1000;  // 40 MB a thread

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// What a large list reply does to the heap: one big buffer comes and goes
// (glibc then raises its thresholds), several threads fill their arenas with
// small blocks, and a few blocks outlive the reply, scattered among the
// freed ones. Once the reply is done, the service's resident size is back
// near where it was, whichever allocator the build links.
TEST(ReleaseFreeMemoryTest, GivesBackWhatSeveralThreadsFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  Platform::TuneAllocator();
  const long before = ResidentBytes();
  {
    std::string big(16 << 20, 'x');
    ASSERT_EQ(big.back(), 'x');
  }
  std::vector<std::vector<std::string>> kept(kThreads);
  std::vector<std::thread> threads;
  std::barrier all_filled(kThreads + 1), measured(kThreads + 1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> blocks;
      blocks.reserve(kBlocks);
      for (size_t i = 0; i < kBlocks; ++i) blocks.emplace_back(kBlock, static_cast<char>('a' + i % 26));
      all_filled.arrive_and_wait();
      measured.arrive_and_wait();
      // Every 500th block of the first half stays.
      for (size_t i = 0; i < kBlocks / 2; i += 500) kept[t].push_back(std::move(blocks[i]));
    });
  }
  all_filled.arrive_and_wait();
  const long filled = ResidentBytes();  // every block still held
  measured.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  Platform::ReleaseFreeMemory();
  const long after = ResidentBytes();

  ASSERT_GT(filled - before, 100L << 20) << "the blocks were not resident to begin with";
  EXPECT_LT(after - before, 16L << 20) << "before " << before << ", filled " << filled << ", after " << after;
  size_t kept_blocks = 0;
  for (const auto& k : kept) kept_blocks += k.size();
  EXPECT_EQ(kept_blocks, kThreads * kBlocks / 2 / 500);
}

}  // namespace
}  // namespace Calvorex
