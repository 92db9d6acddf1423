/*
 * Gives the local zone's offset from UTC in seconds, positive to the east, at the given moment, or
 * 0 when conversion fails.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace Calvorex::Platform {

int32_t LocalUtcOffset(int64_t utc_seconds) {
  std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace Calvorex::Platform
