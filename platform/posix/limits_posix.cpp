#include "platform/limits.hpp"

#include <sys/resource.h>

namespace Calvorex::Platform {

unsigned long RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? 0 : static_cast<unsigned long>(rl.rlim_cur);
}

bool ListenerReusesAddress() { return true; }

}  // namespace Calvorex::Platform
