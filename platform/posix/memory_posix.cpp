#include "platform/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

}  // namespace Calvorex::Platform
