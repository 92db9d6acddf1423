/*
 * Appends JSON piece by piece to a string the caller owns. Keys, values and opening brackets first
 * pass through BeforeValue, which places commas and line breaks from first_, a stack with one flag
 * per open container; after_key_ keeps a separator from coming between a key and its value.
 * Callers must therefore pair each Begin with its End and follow each key with one value.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Calvorex::Json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Table of ASCII bytes that need escaping (1) or are plain (0).
struct EscapeTable {
  bool needs[256];
  constexpr EscapeTable() : needs() {
    // Bytes from 0x80 on are marked as well, because AppendQuoted has to decode them before it can
    // tell whether they may be copied.
    for (int c = 0; c < 256; ++c)
      needs[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
};
constexpr EscapeTable kEscape;

// Whether any of eight bytes is a control character, '"', '\\', '<', '>',
// '&' or not ASCII.
inline bool NeedsEscape8(const char* p) {
  uint64_t x;
  // memcpy reads the eight bytes without any alignment requirement on p.
  std::memcpy(&x, p, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Subtracting 1 from a zero byte borrows and sets its high bit; ~v rules out bytes that had it
  // already. A borrow can also mark the byte above a zero one, which does no harm as only "any
  // hit" is used.
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // XOR with a repeated character turns its matches into zero bytes. Subtracting 0x20 finds
  // control characters the same way: 0x1F gives 0xFF, while a blank gives 0.
  uint64_t hits = (x & kHigh) | ((x - kOnes * 0x20) & ~x & kHigh) | has_zero(x ^ (kOnes * '"')) |
                  has_zero(x ^ (kOnes * '\\')) | has_zero(x ^ (kOnes * '<')) | has_zero(x ^ (kOnes * '>')) |
                  has_zero(x ^ (kOnes * '&'));
  return hits != 0;
}

void AppendU(std::string& out, unsigned c) {
  char buf[6] = {'\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t Utf8Length(std::string_view s, size_t i, unsigned* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  size_t n;
  unsigned min;
  // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 would exceed
  // U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    *cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    *cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    *cp = c & 0x07;
    min = 0x10000;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800) and surrogates.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  // s[start, i) is the run seen but not yet copied; it is appended in one piece when a byte needs
  // replacing, and at the end.
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Plain runs are skipped eight bytes at a time.
    while (i + 8 <= s.size() && !NeedsEscape8(s.data() + i)) i += 8;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Reached for plain bytes that share a block of eight with a special one, or in a tail shorter
    // than eight.
    if (!kEscape.needs[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      unsigned cp = 0;
      size_t n = Utf8Length(s, i, &cp);
      if (n != 0 && cp != 0x2028 && cp != 0x2029) {
        i += n;
        continue;
      }
      out.append(s.data() + start, i - start);
      if (n == 0) {
        out.append("\\ufffd");
        i += 1;
      } else {
        AppendU(out, cp);
        i += n;
      }
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        AppendU(out, c);
        break;
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

void AppendDouble(std::string& out, double v) {
  char buf[64];
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is excluded because it is below 1e-6 but belongs in plain decimal form.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // The exponent is written without leading zeros: e-07 becomes e-7.
    std::string_view t(buf, r.ptr - buf);
    size_t e = t.find('e');
    out.append(t.substr(0, e + 2));
    // to_chars writes at least two exponent digits: "1e-07" is split into "1e-" and "07", which
    // loses its zero, while "21" stays.
    std::string_view exp = t.substr(e + 2);
    while (exp.size() > 2 && exp[0] == '0') exp.remove_prefix(1);
    if (exp.size() == 2 && exp[0] == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  // Below 1e21 there are at most 21 digits before the point, so buf is large enough.
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr - buf);
}

void Writer::NewLine(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  first_.push_back(1);
}
void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  first_.push_back(1);
}

void Writer::EndObject() {
  bool empty = first_.back();
  first_.pop_back();
  // The container is popped first, so the closing bracket gets its parent's indentation.
  if (indent_ && !empty) NewLine(first_.size());
  out_.push_back('}');
}

void Writer::EndArray() {
  bool empty = first_.back();
  first_.pop_back();
  if (indent_ && !empty) NewLine(first_.size());
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
  // The key is written out in full, so a following Null must write the literal instead of marking
  // a token.
  key_token_ = kNoToken;
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr - buf);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr - buf);
}

void Writer::Double(double v) {
  BeforeValue();
  AppendDouble(out_, v);
}

void Writer::RawValue(std::string_view json) {
  BeforeValue();
  // Compact input already has the form of compact output.
  if (!indent_) {
    out_.append(json);
    return;
  }
  // Re-indent a compact text: only structure outside strings matters.
  size_t depth = first_.size();
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out_.push_back(c);
      if (c == '\\') {
        // Copies the escaped character unexamined, so that \" does not end the string. The input
        // must be complete JSON, with a character after each backslash.
        out_.push_back(json[++i]);
      } else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out_.push_back(c);
        break;
      case '{':
      case '[':
        out_.push_back(c);
        // Keeps an empty container on one line by consuming both brackets, leaving depth
        // unchanged.
        if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
          out_.push_back(json[++i]);
          break;
        }
        ++depth;
        NewLine(depth);
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the bracket lines up with the line that opened it.
        --depth;
        NewLine(depth);
        out_.push_back(c);
        break;
      case ',':
        out_.push_back(c);
        NewLine(depth);
        break;
      case ':':
        out_.append(": ");
        break;
      default:
        out_.push_back(c);
    }
  }
}

}  // namespace Calvorex::Json
