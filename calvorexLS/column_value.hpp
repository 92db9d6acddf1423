// Reading one database column value into a typed target. Every column is
// fetched as text (binary columns as their bytes) and converted here, by the
// rules the replies have always followed, using the column's SQL kind:
//
//   NullString  text as it is; binary byte for byte; integers in decimal;
//               floats in their shortest exact form; bits as true/false;
//               date-times as RFC 3339 with the fraction when not zero
//   NullInt64   integer columns; texts and floats whose decimal text is a
//               base-10 integer
//   NullBool    bit columns; integers 1 and 0; the texts 1 t T TRUE true
//               True and 0 f F FALSE false False
//   NullTime    date-time columns (no zone: UTC); texts "Y-M-D" or
//               "Y-M-D h:m:s[.f]" with T or blank and an optional offset;
//               the all-zero text is the (valid) zero time
//
// A NULL makes a nullable target not valid; a plain target (std::string,
// int64_t, bool) rejects it. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "calvorex/error.hpp"
#include "json/nullable.hpp"

namespace Calvorex {

// What the driver said a column is (from SQLDescribeCol), coarsely.
enum class ColumnKind {
  kText,     // char, varchar, text, guid and anything unknown
  kInteger,  // tinyint .. bigint
  kDecimal,  // decimal, numeric: exact, kept as text
  kFloat,    // double precision
  kReal,     // single precision
  kBit,
  kDateTime,  // date and time, with or without zone
  kDate,
  kTime,
  kBinary,
};

// One fetched value. data is valid until the next fetch of the result set.
struct Cell {
  std::string_view data;
  bool null = false;
  ColumnKind kind = ColumnKind::kText;
};

// Each returns an error (without column context) when the value does not
// fit the target; the target is then left not valid / unchanged.
Error ReadCell(const Cell& cell, NullString& out);
Error ReadCell(const Cell& cell, NullInt64& out);
Error ReadCell(const Cell& cell, NullBool& out);
Error ReadCell(const Cell& cell, NullTime& out);
Error ReadCell(const Cell& cell, std::string& out);
Error ReadCell(const Cell& cell, int64_t& out);
Error ReadCell(const Cell& cell, bool& out);

// Date-time text as drivers write it: "YYYY-MM-DD", or with
// "hh:mm:ss" after 'T' or a blank, 0..9 fraction digits and an optional
// zone ("Z", "+hh:mm", "+hhmm", also after one blank). The all-zero
// date gives the zero time. Returns false when the text is no such date.
bool ParseDbDateTime(std::string_view text, TimeValue& out);

// Shortest decimal text that reads back as the same double (or float).
std::string ShortestFloatText(double v);
std::string ShortestFloatText(float v);

}  // namespace Calvorex
