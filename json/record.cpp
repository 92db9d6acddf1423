/*
 * Decodes JSON scalars, nullable types and raw JSON values, the leaves that the record, list and
 * optional templates reach by overload. The plain overloads go through Expect, which swallows null
 * and so leaves the target unchanged; the nullable ones and JsonAny test for null first and reset
 * themselves. A value of the wrong kind is still consumed, so the caller can go on with the next
 * member. Failures are kept in the Reader, not returned.
 */
#include "json/record.hpp"

#include <cerrno>
#include <cstdlib>

namespace Calvorex::Json {
namespace {

// Reads the next value when it is of kind want; on another kind records a
// type mismatch, skips the value and returns false. Null returns false too.
bool Expect(Reader& r, char want, const std::string& type) {
  char k = r.Peek();
  if (k == 0) return false;
  if (k == 'n') {
    r.ReadLiteral();
    return false;
  }
  // A boolean is asked for as 't' and may also start with 'f'. On success nothing has been
  // consumed, so the caller still has to read the value.
  bool ok = k == want || (want == 't' && k == 'f');
  if (!ok) {
    if (k == '0') {
      std::string_view raw;
      if (r.ReadNumber(raw)) r.TypeMismatch(type, "number", static_cast<int64_t>(r.Offset()));
      return false;
    }
    if (k == '"' || k == 't' || k == 'f') {
      std::string scratch;
      if (k == '"' ? r.ReadString(scratch) : r.ReadLiteral())
        r.TypeMismatch(type, r.KindName(k), static_cast<int64_t>(r.Offset()));
      return false;
    }
    // Peek stops at the bracket, so one more is the offset just past it; this must be taken before
    // SkipValue moves on.
    r.TypeMismatch(type, r.KindName(k), static_cast<int64_t>(r.Offset()) + 1);
    r.SkipValue();
    return false;
  }
  return true;
}

bool ParseInt(std::string_view raw, int64_t* out) {
  auto res = std::from_chars(raw.data(), raw.data() + raw.size(), *out);
  // The whole token must be used up: "1.5" stops at the point and is refused, as is a value beyond
  // 64 bits.
  return res.ec == std::errc() && res.ptr == raw.data() + raw.size();
}

bool ReadInteger(Reader& r, int64_t* out, const std::string& type) {
  if (!Expect(r, '0', type)) return false;
  std::string_view raw;
  if (!r.ReadNumber(raw)) return false;
  if (!ParseInt(raw, out)) {
    r.TypeMismatch(type, "number " + std::string(raw), static_cast<int64_t>(r.Offset()));
    return false;
  }
  return true;
}

}  // namespace

void ReadValue(Reader& r, std::string& v) {
  if (Expect(r, '"', "string")) r.ReadString(v);
}

void ReadValue(Reader& r, int64_t& v) {
  int64_t x;
  // A failed parse may already have written to x (5900 from "5900.5"), so v is set only on
  // success.
  if (ReadInteger(r, &x, "integer")) v = x;
}

void ReadValue(Reader& r, int& v) {
  int64_t x;
  if (!ReadInteger(r, &x, "32-bit integer")) return;
  if (x < INT32_MIN || x > INT32_MAX) {
    r.TypeMismatch("32-bit integer", "number " + std::to_string(x), static_cast<int64_t>(r.Offset()));
    return;
  }
  v = static_cast<int>(x);
}

void ReadValue(Reader& r, bool& v) {
  if (!Expect(r, 't', "boolean")) return;
  char k = r.Peek();
  if (r.ReadLiteral()) v = k == 't';
}

void ReadValue(Reader& r, double& v) {
  if (!Expect(r, '0', "number")) return;
  std::string_view raw;
  if (!r.ReadNumber(raw)) return;
  std::string s(raw);
  errno = 0;
  double x = std::strtod(s.c_str(), nullptr);
  // ERANGE is also set on underflow. 1e400 gives infinity and is refused; 1e-400 gives a value
  // near zero and is kept.
  if (errno == ERANGE && (x > 1 || x < -1)) {
    r.TypeMismatch("number", "number " + s, static_cast<int64_t>(r.Offset()));
    return;
  }
  v = x;
}

void ReadValue(Reader& r, NullString& v) {
  char k = r.Peek();
  if (k == 'n') {
    r.ReadLiteral();
    v = {};
    return;
  }
  if (Expect(r, '"', "string") && r.ReadString(v.String)) v.Valid = true;
}

void ReadValue(Reader& r, NullInt64& v) {
  char k = r.Peek();
  if (k == 'n') {
    r.ReadLiteral();
    v = {};
    return;
  }
  int64_t x;
  if (ReadInteger(r, &x, "integer")) v = {x, true};
}

void ReadValue(Reader& r, NullBool& v) {
  char k = r.Peek();
  if (k == 'n') {
    r.ReadLiteral();
    v = {};
    return;
  }
  if (!Expect(r, 't', "boolean")) return;
  k = r.Peek();
  if (r.ReadLiteral()) v = {k == 't', true};
}

void ReadValue(Reader& r, NullTime& v) {
  char k = r.Peek();
  if (k == 'n') {
    r.ReadLiteral();
    v = {};
    return;
  }
  std::string s;
  if (!Expect(r, '"', kDateTimeTypeName) || !r.ReadString(s)) return;
  auto t = ParseDateTime(s);
  if (!t) {
    // The string is already consumed here, so the offset lies just past its closing quote.
    r.TypeMismatch(kDateTimeTypeName, "string", static_cast<int64_t>(r.Offset()));
    return;
  }
  v = {*t, true};
}

void ReadValue(Reader& r, JsonAny& v) {
  v.json.clear();
  if (r.Peek() == 'n') {
    r.ReadLiteral();
    return;
  }
  r.CopyValue(v.json);
}

}  // namespace Calvorex::Json
