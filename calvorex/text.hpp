// Small text helpers shared by the parsers and the error texts: hex and
// decimal digits, comparison without regard to ASCII case, and the
// lower-cased first letter the agent's error texts use after a colon.
// Pure functions; thread-safe.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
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

}  // namespace Calvorex
