// How the service's memory goes back to the system after a large reply.
//
// A list reply of the whole inventory allocates hundreds of megabytes in
// small blocks on several threads. glibc keeps what those threads freed in
// their arenas, between blocks still in use and at the end of each arena
// (up to a threshold that it raises as large blocks come and go, to 64 MB
// an arena), so the service's resident size would grow request after
// request towards the sum of every arena's high-water mark. jemalloc, which
// the Linux builds link, gives its free pages back over time; the service
// asks for them at once where a reply just let go of that much.
#pragma once

#include <cstddef>

namespace Calvorex::Platform {

// Fixes the allocator's thresholds (free space kept at the end of an arena,
// size from which a block is mapped on its own) instead of letting them
// grow. Call once, first thing in main.
void TuneAllocator();

// Gives the free memory of every arena back to the system; called once a
// large reply is written. Thread-safe; takes a few milliseconds per hundred
// megabytes held free.
void ReleaseFreeMemory();

// The size and alignment of a large page where the system has them.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Asks that the memory at p (bytes long, both multiples of kLargePage) be
// given in large pages when first touched: one fault for each instead of
// one for each small page, which in a virtual machine costs more than
// writing the page. A hint: nothing happens where the system has no such
// pages or declines. Whole pages count as resident once touched.
void PreferLargePages(void* p, std::size_t bytes);

}  // namespace Calvorex::Platform
