#include "platform/clock.hpp"

#include <ctime>

namespace Calvorex::Platform {

// The local broken-down time read back as if it were UTC differs from the
// instant by exactly the offset in force then.
int32_t LocalUtcOffset(int64_t utc_seconds) {
  __time64_t t = utc_seconds;
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return 0;
  __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<int32_t>(as_utc - t);
}

}  // namespace Calvorex::Platform
