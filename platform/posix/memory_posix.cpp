#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>

namespace Calvorex::Platform {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Setting it also keeps the mapping threshold at its default (128 KiB).
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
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
