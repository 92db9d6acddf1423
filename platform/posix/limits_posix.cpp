/*
 * Asks the kernel for this process's limits, with a fallback where a call fails.
 */
#include "platform/limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <thread>

namespace Calvorex::Platform {

unsigned long RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    // The result follows the raised value only once the kernel accepted it; otherwise the old soft
    // limit is returned.
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  // An unlimited setting is reported as 0, like no limit.
  return rl.rlim_cur == RLIM_INFINITY ? 0 : static_cast<unsigned long>(rl.rlim_cur);
}

bool ListenerReusesAddress() { return true; }

unsigned UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the count is unknown.
  return n ? n : 1;
}

}  // namespace Calvorex::Platform
