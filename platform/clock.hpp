// The local time zone as the operating system knows it. Thread-safe.
#pragma once

#include <cstdint>

namespace Calvorex::Platform {

// Offset of local time from UTC, in seconds east, at the given UTC second
// (daylight saving time included). 0 when the system cannot tell.
int32_t LocalUtcOffset(int64_t utc_seconds);

}  // namespace Calvorex::Platform
