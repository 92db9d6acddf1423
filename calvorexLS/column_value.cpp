/*
 * Turns one cell of a result row, given as a column kind, a text and a null flag, into the field
 * type a record asks for. The ReadCell overloads deal with null first and then hand the cell to
 * TextOf, IntOf, BoolOf or TimeOf, which choose the conversion by column kind. An empty Error
 * means success; otherwise it carries a text naming the kind, the value and the target. No state
 * is kept between calls.
 */
#include "calvorexLS/column_value.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "json/time_value.hpp"

namespace Calvorex {
namespace {

// The limit counts bytes: a text of 70 bytes shows its first 64 followed by "...". Quotes inside
// the value are not escaped.
std::string Quoted(std::string_view s) {
  constexpr size_t kMaxShown = 64;  // keep log lines short for long texts
  std::string out = "\"";
  out.append(s.substr(0, kMaxShown));
  if (s.size() > kMaxShown) out += "...";
  out += '"';
  return out;
}

// Both float kinds share one name in messages. The return after the switch covers a value that is
// none of the listed kinds.
const char* KindName(ColumnKind k) {
  switch (k) {
    case ColumnKind::kText:
      return "text";
    case ColumnKind::kInteger:
      return "integer";
    case ColumnKind::kDecimal:
      return "decimal";
    case ColumnKind::kFloat:
    case ColumnKind::kReal:
      return "float";
    case ColumnKind::kBit:
      return "bit";
    case ColumnKind::kDateTime:
      return "datetime";
    case ColumnKind::kDate:
      return "date";
    case ColumnKind::kTime:
      return "time";
    case ColumnKind::kBinary:
      return "binary";
  }
  return "value";
}

// Targets, as the texts below name them.
constexpr const char* kAsText = "a text";
constexpr const char* kAsInteger = "an integer";
constexpr const char* kAsFlag = "a flag";
constexpr const char* kAsDateTime = "a date-time";

// "cannot read <kind> column value "<shown>" as <target>", the start of every
// conversion error.
std::string CannotRead(const Cell& c, std::string_view shown, const char* target) {
  return std::string("cannot read ") + KindName(c.kind) + " column value " + Quoted(shown) + " as " + target;
}

// For pairs of kind and target that are refused whatever the value, such as a binary column read
// as an integer.
Error Unsupported(const Cell& c, const char* target) {
  return Error(CannotRead(c, c.data, target) + ": no conversion from that column type");
}

// There is no value to show, so only the target is named.
Error NullToPlain(const char* target) {
  return Error(std::string("cannot read NULL as ") + target + ": the field cannot hold a null");
}

// Base-10 signed integer, optional sign, nothing else.
Error ParseInt64(const Cell& c, std::string_view s, int64_t& out) {
  std::string_view digits = s;
  // from_chars accepts a leading minus but no plus, so one plus is removed here. The next check
  // then refuses "+-5", which would otherwise read as -5.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() < s.size() && digits[0] == '-')) {
    return Error(CannotRead(c, c.data, kAsInteger) + ": not a whole number in decimal digits");
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Tested before the general failure so that a number with too many digits is told apart from a
  // text that is no number.
  if (ec == std::errc::result_out_of_range) {
    return Error(CannotRead(c, c.data, kAsInteger) + ": outside the 64-bit range");
  }
  // from_chars stops at the first character it cannot use; comparing end refuses "12abc" and "3.5"
  // instead of reading 12 and 3. out is written only after this.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Error(CannotRead(c, c.data, kAsInteger) + ": not a whole number in decimal digits");
  }
  out = v;
  return {};
}

std::optional<double> ParseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  std::string tmp(s);
  char* end = nullptr;
  double v = std::strtod(tmp.c_str(), &end);
  if (end != tmp.c_str() + tmp.size()) return std::nullopt;
  return v;
}

std::string FloatText(const Cell& c) {
  auto v = ParseDouble(c.data);
  if (!v) return std::string(c.data);
  // A real column has single precision. Narrowing first turns "0.100000001490116" into "0.1"; as a
  // double it would keep the extra digits.
  if (c.kind == ColumnKind::kReal) return ShortestFloatText(static_cast<float>(*v));
  return ShortestFloatText(*v);
}

bool ParseTimeOfDay(std::string_view s, TimeValue& out) {
  // "hh:mm:ss[.f]" on the zero date, as time columns read.
  std::string text = "0001-01-01 ";
  text.append(s);
  return ParseDbDateTime(text, out);
}

// The text form of a value for a text target.
Error TextOf(const Cell& c, std::string& out) {
  // Every branch succeeds: a bit, float or date value that does not parse is passed on as its raw
  // text.
  switch (c.kind) {
    case ColumnKind::kBit:
      if (c.data == "1")
        out = "true";
      else if (c.data == "0")
        out = "false";
      else
        out.assign(c.data);
      return {};
    case ColumnKind::kFloat:
    case ColumnKind::kReal:
      out = FloatText(c);
      return {};
    case ColumnKind::kDateTime:
    case ColumnKind::kDate:
    case ColumnKind::kTime: {
      TimeValue t;
      bool ok = c.kind == ColumnKind::kTime ? ParseTimeOfDay(c.data, t) : ParseDbDateTime(c.data, t);
      if (ok)
        out = FormatRfc3339(t, -1);
      else
        out.assign(c.data);
      return {};
    }
    default:
      out.assign(c.data);
      return {};
  }
}

Error IntOf(const Cell& c, int64_t& out) {
  switch (c.kind) {
    // Decimal texts go through unchanged, so "3.00" in a decimal column is refused at the point,
    // although a float column holding 3.0 reads as 3.
    case ColumnKind::kInteger:
    case ColumnKind::kDecimal:
    case ColumnKind::kText:
      return ParseInt64(c, c.data, out);
    case ColumnKind::kFloat:
    case ColumnKind::kReal:
      // The float's shortest text must itself be an integer (3.0 reads 3,
      // 3.5 and 1e+21 do not).
      return ParseInt64(c, FloatText(c), out);
    default:
      return Unsupported(c, kAsInteger);
  }
}

Error BoolOf(const Cell& c, bool& out) {
  std::string_view s = c.data;
  switch (c.kind) {
    case ColumnKind::kBit:
    // A number other than 0 and 1 is no flag: 2 leaves the switch and gives the error at the end.
    case ColumnKind::kInteger:
      if (s == "1") {
        out = true;
        return {};
      }
      if (s == "0") {
        out = false;
        return {};
      }
      break;
    case ColumnKind::kText:
    case ColumnKind::kDecimal:
      if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        out = true;
        return {};
      }
      if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        out = false;
        return {};
      }
      break;
    default:
      return Unsupported(c, kAsFlag);
  }
  return Error(CannotRead(c, s, kAsFlag) + ": expected 1, 0, true or false");
}

Error TimeOf(const Cell& c, TimeValue& out) {
  bool ok = false;
  switch (c.kind) {
    case ColumnKind::kDateTime:
    case ColumnKind::kDate:
    // Text columns may hold dates too, as long as the whole text parses.
    case ColumnKind::kText:
      ok = ParseDbDateTime(c.data, out);
      break;
    case ColumnKind::kTime:
      ok = ParseTimeOfDay(c.data, out);
      break;
    default:
      return Unsupported(c, kAsDateTime);
  }
  if (!ok) return Error(CannotRead(c, c.data, kAsDateTime) + ": not a date and time in a layout the agent reads");
  return {};
}

}  // namespace

std::string ShortestFloatText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// A separate overload, since widening 0.1f to double first would print 0.10000000149011612.
std::string ShortestFloatText(float v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

bool ParseDbDateTime(std::string_view text, TimeValue& out) {
  // Zone offsets of datetimeoffset columns come after a blank
  // ("2021-03-04 10:20:30.5000000 +01:00"); the parser wants them joined.
  std::string joined;
  if (text.size() > 7) {
    size_t sign = text.find_last_of("+-");
    // Position 10 is the blank after the date, so a sign beyond it cannot be one of the date's own
    // dashes, and sign - 1 is a valid index. In the example the sign is at 28 and the blank at 27
    // is dropped.
    if (sign != std::string_view::npos && sign > 10 && text[sign - 1] == ' ') {
      joined.assign(text.substr(0, sign - 1));
      joined.append(text.substr(sign));
      // text now points into joined, which is declared outside the block so that it lives until
      // the parse.
      text = joined;
    }
  }
  auto t = ParseDateTime(text);
  if (!t) return false;
  out = *t;
  return true;
}

Error ReadCell(const Cell& c, NullString& out) {
  out.Valid = false;
  out.String.clear();  // its memory is kept for the value
  if (c.null) return {};
  // Valid is set only after the conversion, so a failure leaves the field marked as null. The
  // other nullable overloads keep the same order.
  if (Error e = TextOf(c, out.String)) return e;
  out.Valid = true;
  return {};
}

Error ReadCell(const Cell& c, NullInt64& out) {
  out = NullInt64{};
  if (c.null) return {};
  if (Error e = IntOf(c, out.Int64)) return e;
  out.Valid = true;
  return {};
}

Error ReadCell(const Cell& c, NullBool& out) {
  out = NullBool{};
  if (c.null) return {};
  if (Error e = BoolOf(c, out.Bool)) return e;
  out.Valid = true;
  return {};
}

Error ReadCell(const Cell& c, NullTime& out) {
  // Resetting first clears what an earlier row may have left when the field is reused.
  out = NullTime{};
  if (c.null) return {};
  TimeValue t;
  if (Error e = TimeOf(c, t)) return e;
  out.Time = t;
  out.Valid = true;
  return {};
}

// A plain field has no way to show a null, so null is an error here and out keeps its former
// value.
Error ReadCell(const Cell& c, std::string& out) {
  if (c.null) return NullToPlain(kAsText);
  return TextOf(c, out);
}

Error ReadCell(const Cell& c, int64_t& out) {
  if (c.null) return NullToPlain(kAsInteger);
  return IntOf(c, out);
}

Error ReadCell(const Cell& c, bool& out) {
  if (c.null) return NullToPlain(kAsFlag);
  return BoolOf(c, out);
}

}  // namespace Calvorex
