#include "platform/limits.hpp"

#include <thread>

namespace Calvorex::Platform {

// Windows sockets are not counted against a per-process descriptor limit.
unsigned long RaiseOpenFileLimit() { return 0; }

bool ListenerReusesAddress() { return false; }

unsigned UsableCpuCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace Calvorex::Platform
