#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(CALVOREX_JEMALLOC)
#include <jemalloc/jemalloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>

#if defined(CALVOREX_JEMALLOC)
// Read by jemalloc before the first allocation.
// - Two arenas, not four for each CPU: a list's readers, each on a thread of
//   its own, then reuse each other's freed pages (a tenth less peak memory
//   for the detail list at 20 000 assets), while each thread's cache still
//   spares the handshakes and requests most of the arenas' locks.
// - Freed pages go back to the system a second after they were last used
//   instead of ten, and outright rather than first marked lazily free: the
//   resident size then says what the service holds.
extern "C" const char* malloc_conf;
const char* malloc_conf = "narenas:2,dirty_decay_ms:1000,muzzy_decay_ms:0";
#endif

namespace Calvorex::Platform {

void TuneAllocator() {
#if defined(CALVOREX_JEMALLOC)
  // Set at start-up by malloc_conf above.
#elif defined(__GLIBC__)
  // Setting it also keeps the mapping threshold at its default (128 KiB).
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

void ReleaseFreeMemory() {
#if defined(CALVOREX_JEMALLOC)
  // This thread's cache first, then every arena's free pages.
  ::mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  static_assert(MALLCTL_ARENAS_ALL == 4096, "the name below says every arena");
  ::mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#elif defined(__GLIBC__)
  ::malloc_trim(0);  // every arena, free pages inside the heaps included
#endif
}

void PreferLargePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  ::madvise(p, bytes, MADV_HUGEPAGE);  // refused (EINVAL) where the kernel has none: nothing to do then
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace Calvorex::Platform
