#include "platform/memory.hpp"

namespace Calvorex::Platform {

// The Windows heap decommits large free ranges on its own.
void TuneAllocator() {}
void ReleaseFreeMemory() {}
// Large pages need a privilege on Windows: the blocks keep small ones.
void PreferLargePages(void*, std::size_t) {}

}  // namespace Calvorex::Platform
