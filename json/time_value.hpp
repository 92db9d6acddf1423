// A date and time with zone, as the inventory and the state file carry them:
// seconds since the Unix epoch, nanoseconds, and the zone's offset. The zero
// value is 0001-01-01T00:00:00Z, the zero time the portal has always seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Calvorex {

inline constexpr int64_t kZeroTimeSeconds = -62135596800;  // 0001-01-01T00:00:00Z

struct TimeValue {
  int64_t seconds = kZeroTimeSeconds;  // UTC seconds since 1970-01-01
  int32_t nanos = 0;
  int32_t offset = 0;  // zone offset in seconds east of UTC

  bool IsZero() const { return seconds == kZeroTimeSeconds && nanos == 0; }
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d);

// A count of seconds since 1970-01-01 (UTC, or local with the offset added)
// as its date and time of day; days is the day count (before 1970 too:
// the time of day is never negative).
struct CivilTime {
  int64_t days;
  int64_t year;
  unsigned month, day, hour, minute, second;
};
CivilTime CivilFromSeconds(int64_t seconds);

// "2006-01-02T15:04:05Z07:00"; fraction_digits: 0 drops the fraction,
// -1 writes up to nine digits with trailing zeros removed (RFC 3339 nano).
std::string FormatRfc3339(const TimeValue& t, int fraction_digits);

// The current time with the local zone's offset.
TimeValue NowLocal();
// The local zone's offset at the given UTC second.
int32_t LocalOffsetAt(int64_t utc_seconds);

// Parses "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.f{0,9}]" with 'T' or a blank,
// and an optional zone ("Z", "+hh:mm", "-hh:mm", "+hhmm"). Without a zone
// the time is UTC. Returns nullopt when the text is not such a date.
std::optional<TimeValue> ParseDateTime(std::string_view text);

}  // namespace Calvorex
