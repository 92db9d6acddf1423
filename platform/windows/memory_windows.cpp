#include "platform/memory.hpp"

namespace Calvorex::Platform {

// The Windows heap decommits large free ranges on its own.
void TuneAllocator() {}
void ReleaseFreeMemory() {}

}  // namespace Calvorex::Platform
