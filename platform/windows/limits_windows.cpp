#include "platform/limits.hpp"

namespace Calvorex::Platform {

// Windows sockets are not counted against a per-process descriptor limit.
unsigned long RaiseOpenFileLimit() { return 0; }

bool ListenerReusesAddress() { return false; }

}  // namespace Calvorex::Platform
