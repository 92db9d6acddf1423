/*
 * Converts between epoch seconds, calendar dates and RFC 3339 text. Parsing checks the fields,
 * turns the date into a day count and subtracts the zone offset; formatting adds the offset back,
 * splits off whole days and derives the date from them. TimeValue.seconds therefore stays in UTC,
 * and the offset only shapes the text.
 */
#include "json/time_value.hpp"

#include <chrono>
#include <cstdio>

#include "calvorex/text.hpp"
#include "platform/clock.hpp"

namespace Calvorex {

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives -400
  // / 400 = -1, and yoe is 399 instead of negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February 11; (153 * month + 2) / 5 is the number of days before that
  // month, so April gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

CivilTime CivilFromSeconds(int64_t seconds) {
  CivilTime t{};
  // Rounds down before 1970 as well: -1 gives day -1, which leaves 86399 seconds, or 23:59:59 on
  // 1969-12-31.
  t.days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const auto secs = static_cast<unsigned>(seconds - t.days * 86400);
  CivilFromDays(t.days, &t.year, &t.month, &t.day);
  t.hour = secs / 3600;
  t.minute = secs / 60 % 60;
  t.second = secs % 60;
  return t;
}

std::string FormatRfc3339(const TimeValue& t, int fraction_digits) {
  const CivilTime c = CivilFromSeconds(t.seconds + t.offset);
  char buf[64];
  std::string out;
  out.reserve(40);
  // Four-digit years are written digit by digit; other years need a sign or more digits and go
  // through snprintf.
  if (c.year >= 0 && c.year <= 9999) {
    auto two = [&](unsigned v) {
      out.push_back(static_cast<char>('0' + v / 10));
      out.push_back(static_cast<char>('0' + v % 10));
    };
    two(static_cast<unsigned>(c.year / 100));
    two(static_cast<unsigned>(c.year % 100));
    out.push_back('-');
    two(c.month);
    out.push_back('-');
    two(c.day);
    out.push_back('T');
    two(c.hour);
    out.push_back(':');
    two(c.minute);
    out.push_back(':');
    two(c.second);
  } else {
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                          c.day, c.hour, c.minute, c.second);
    out.assign(buf, static_cast<size_t>(n));
  }
  // A zero fraction is left out even when digits were asked for.
  if (fraction_digits != 0 && t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos);
    std::string f(frac);
    // nanos is not zero here, so stripping zeros leaves at least one digit: 500000000 becomes "5".
    if (fraction_digits < 0) {
      while (!f.empty() && f.back() == '0') f.pop_back();
    } else {
      // Cuts instead of rounding, so 999999999 with three digits is "999" and no carry reaches the
      // seconds.
      f.resize(static_cast<size_t>(fraction_digits));
    }
    out += '.';
    out += f;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    int off = t.offset;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first, as / and % would otherwise give negative parts: -19800 is
    // written "-05:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

int32_t LocalOffsetAt(int64_t utc_seconds) { return Platform::LocalUtcOffset(utc_seconds); }

TimeValue NowLocal() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor, unlike a truncating cast, keeps nanos non-negative for a clock before 1970 too.
  auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  TimeValue t;
  t.seconds = secs.count();
  t.nanos = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  t.offset = LocalOffsetAt(t.seconds);
  return t;
}

std::optional<TimeValue> ParseDateTime(std::string_view s) {
  int64_t y, mo, d, h = 0, mi = 0, se = 0;
  if (!Digits(s, 0, 4, &y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d))
    return std::nullopt;
  size_t pos = 10;
  int32_t nanos = 0;
  int32_t offset = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
    // Once a time begins, its seconds are required: "2024-01-02 10:30" is rejected.
    if (!Digits(s, pos + 1, 2, &h) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, &mi) ||
        pos + 6 >= s.size() || s[pos + 6] != ':' || !Digits(s, pos + 7, 2, &se))
      return std::nullopt;
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t start = pos;
      int64_t frac = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits after the ninth are consumed but dropped, so frac cannot overflow.
        if (pos - start < 9) frac = frac * 10 + (s[pos] - '0');
        ++pos;
      }
      size_t n = pos - start;
      if (n == 0) return std::nullopt;
      // Scales to nanoseconds: ".5" becomes 500000000.
      for (size_t k = n; k < 9; ++k) frac *= 10;
      nanos = static_cast<int32_t>(frac);
    }
    if (pos < s.size()) {
      if (s[pos] == 'Z' && pos + 1 == s.size()) {
        pos += 1;
      } else if (s[pos] == '+' || s[pos] == '-') {
        int64_t oh, om;
        int sign = s[pos] == '-' ? -1 : 1;
        if (!Digits(s, pos + 1, 2, &oh)) return std::nullopt;
        size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        // The zone must end the text.
        if (!Digits(s, mpos, 2, &om) || mpos + 2 != s.size()) return std::nullopt;
        offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60));
        pos = s.size();
      } else {
        return std::nullopt;
      }
    }
  }
  if (pos != s.size()) return std::nullopt;
  // "0000-00-00" stands for the zero time. This must come before the range checks, which would
  // reject month 0.
  bool all_zero = y == 0 && mo == 0 && d == 0 && h == 0 && mi == 0 && se == 0 && nanos == 0;
  if (all_zero) return TimeValue{};
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // February is listed with 29 days and the leap rule is tested apart, so 2000-02-29 passes and
  // 1900-02-29 does not.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  TimeValue t;
  // Local time minus the offset is UTC: 1970-01-01 01:00:00+01:00 gives 3600 - 3600 = 0.
  t.seconds =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

}  // namespace Calvorex
