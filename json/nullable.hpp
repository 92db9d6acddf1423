// Nullable database values. Each holds a value and a Valid flag; JSON null
// when not valid. Their JSON forms are written by record.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "json/time_value.hpp"

namespace Calvorex {

struct NullString {
  std::string String;
  bool Valid = false;
  friend bool operator==(const NullString&, const NullString&) = default;
};

struct NullInt64 {
  int64_t Int64 = 0;
  bool Valid = false;
  friend bool operator==(const NullInt64&, const NullInt64&) = default;
};

struct NullBool {
  bool Bool = false;
  bool Valid = false;
  friend bool operator==(const NullBool&, const NullBool&) = default;
};

// JSON: RFC 3339 without fraction ("Z" for UTC, else +hh:mm / -hh:mm).
struct NullTime {
  TimeValue Time;
  bool Valid = false;
  friend bool operator==(const NullTime&, const NullTime&) = default;
};

// A JSON value passed through as it came (compact text); empty means null.
struct JsonAny {
  std::string json;
  friend bool operator==(const JsonAny&, const JsonAny&) = default;
};

}  // namespace Calvorex
