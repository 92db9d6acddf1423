// Small text helpers shared by the parsers and the error texts: hex and
// decimal digits, comparison without regard to ASCII case, the lower-cased
// first letter the agent's error texts use after a colon, and the escapes of
// control characters in log lines and JSON strings.
// Pure functions; thread-safe.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Calvorex {

// The value of the hex digit c, or -1 when c is none.
inline int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a and b are equal but for the case of ASCII letters.
inline bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The n decimal digits at s[at] as a number in *out (n at most 18); false,
// *out unchanged, when s is shorter or one of them is no digit.
inline bool Digits(std::string_view s, size_t at, size_t n, int64_t* out) {
  if (at > s.size() || n > s.size() - at) return false;
  int64_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[at + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The same for at most nine digits.
inline bool Digits(std::string_view s, size_t at, size_t n, int* out) {
  int64_t v = 0;
  if (n > 9 || !Digits(s, at, n, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// text with its first letter lower-cased (ASCII), as a system's message
// ("No such file or directory") reads inside the agent's error texts.
inline std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// How AppendByteEscape writes a byte without a letter escape: \x1b in a log
// line, \u001b in a JSON string (where \b and \f have letters too).
enum class EscapeStyle { kLogLine, kJson };

// Appends the escape of the byte c (a control character, or any other the
// caller wants escaped): \n, \r and \t by letter in either style, the rest
// as style says.
inline void AppendByteEscape(std::string& out, unsigned char c, EscapeStyle style) {
  const bool json = style == EscapeStyle::kJson;
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      if (json) {
        out += "\\b";
        return;
      }
      break;
    case '\f':
      if (json) {
        out += "\\f";
        return;
      }
      break;
    default:
      break;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, json ? "\\u%04x" : "\\x%02x", c);
  out += buf;
}

}  // namespace Calvorex
