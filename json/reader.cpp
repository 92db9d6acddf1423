/*
 * Reads JSON text in one forward pass, moving a single position and building no tree. A caller
 * asks Peek for the kind of the next value, then takes it with the matching read, or opens a
 * container and steps through it until NextKey or NextElement gives false. That false means either
 * the closing bracket or a failure, so the syntax flag has to be looked at afterwards. The first
 * syntax error or early end sticks, while a type mismatch is noted without stopping the read. A
 * stack with one entry per open container tells whether a comma is due.
 */
#include "json/reader.hpp"

#include <cstdio>

#include "calvorex/text.hpp"
#include "json/writer.hpp"

namespace Calvorex::Json {

std::string ReadError::Text() const {
  switch (kind) {
    case Kind::kNone:
      return "";
    case Kind::kType: {
      // The record is named only together with a field: " for Parts.Size in Part", or nothing at
      // all when the mismatch is at the top level.
      std::string where = field.empty() ? "" : " for " + field + (record.empty() ? "" : " in " + record);
      return "expected " + expected + where + ", found " + got + " at offset " + std::to_string(offset);
    }
    case Kind::kEof:
      return "the JSON text ends before its value is complete at offset " + std::to_string(offset);
    case Kind::kSyntax:
      return message + " at offset " + std::to_string(offset);
    case Kind::kOther:
      return message;
  }
  return message;
}

// Gives the character at a position in a form fit for a message. The position must lie inside the
// text, so callers check for the end first.
std::string Reader::CharText(size_t at) const {
  unsigned char c = static_cast<unsigned char>(text_[at]);
  char buf[32];
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buf, sizeof buf, "control character 0x%02X", c);
    return buf;
  }
  if (c >= 0x80) {
    // Show the whole UTF-8 character when it is one, else the byte's value.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The length comes from the lead byte: 0xC3 announces two bytes. A stray continuation byte, or
    // a character cut off by the end of the text, is shown as a number instead.
    if (n == 1 || at + n > text_.size()) {
      std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
      return buf;
    }
    return "'" + std::string(text_.substr(at, n)) + "'";
  }
  return std::string("'") + static_cast<char>(c) + "'";
}

// Keeps the first failure, since later ones would merely follow from it, and replaces a type
// mismatch noted earlier. Offsets count from one: callers pass the index of the offending byte
// plus one.
void Reader::SyntaxError(std::string message, size_t offset) {
  if (syntax_failed_) return;
  syntax_failed_ = true;
  error_ = ReadError{};
  error_.kind = ReadError::Kind::kSyntax;
  error_.message = std::move(message);
  error_.offset = static_cast<int64_t>(offset);
}

void Reader::Eof() {
  if (syntax_failed_) return;
  syntax_failed_ = true;
  error_ = ReadError{};
  error_.kind = ReadError::Kind::kEof;
  error_.offset = static_cast<int64_t>(text_.size());
}

// Notes a value of the wrong kind unless some error is already held. The syntax flag stays clear,
// so reading can go on and a later syntax error can still take over. The path joins the open
// fields with dots, as in "Parts.Size"; the record is the innermost one.
void Reader::TypeMismatch(std::string_view expected, std::string got, int64_t offset) {
  if (error_.kind == ReadError::Kind::kNone) {
    error_.kind = ReadError::Kind::kType;
    error_.expected = std::string(expected);
    error_.got = std::move(got);
    error_.offset = offset;
    std::string path;
    for (auto f : fields_) {
      if (!path.empty()) path += '.';
      path += f;
    }
    error_.field = path;
    error_.record = records_.empty() ? "" : std::string(records_.back());
  }
}

void Reader::SkipWs() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool Reader::HasMore() {
  SkipWs();
  return pos_ < text_.size();
}

void Reader::ExpectEnd() {
  if (syntax_failed_ || !HasMore()) return;
  SyntaxError("expected nothing but white space after the JSON value, found " + CharText(pos_), pos_ + 1);
}

// Tells the kind of the next value by its first character, consuming nothing but white space. Any
// number gives '0', and a failure gives 0, the null character. A 't', 'f' or 'n' promises only the
// first letter; ReadLiteral checks the rest.
char Reader::Peek() {
  if (syntax_failed_) return 0;
  SkipWs();
  if (pos_ >= text_.size()) {
    Eof();
    return 0;
  }
  char c = text_[pos_];
  switch (c) {
    case '{':
    case '[':
    case '"':
    case 'n':
    case 't':
    case 'f':
      return c;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return '0';
      SyntaxError("expected a JSON value, found " + CharText(pos_), pos_ + 1);
      return 0;
  }
}

std::string Reader::KindName(char kind) const {
  switch (kind) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

bool Reader::Expect(char c, const char* what) {
  SkipWs();
  if (pos_ >= text_.size()) {
    Eof();
    return false;
  }
  if (text_[pos_] != c) {
    SyntaxError(std::string("expected ") + what + ", found " + CharText(pos_), pos_ + 1);
    return false;
  }
  ++pos_;
  return true;
}

// Writes a code point in one to four bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
// ReadString replaces lone surrogates before calling.
static void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80)
    out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads a string and decodes its escapes. Plain stretches are appended whole: start marks where
// the current one began, and it is flushed at an escape or the closing quote. After a failure out
// may hold part of the string.
bool Reader::ReadString(std::string& out) {
  out.clear();
  if (!Expect('"', "a string")) return false;
  size_t start = pos_;
  while (true) {
    if (pos_ >= text_.size()) {
      Eof();
      return false;
    }
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out.append(text_.data() + start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      SyntaxError("unescaped " + CharText(pos_) + " inside a string", pos_ + 1);
      return false;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    out.append(text_.data() + start, pos_ - start);
    ++pos_;
    if (pos_ >= text_.size()) {
      Eof();
      return false;
    }
    char e = text_[pos_];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Takes its position as an argument and leaves pos_ alone, so the caller can look at a
        // second escape without consuming it.
        auto hex4 = [&](size_t at, unsigned* v) {
          *v = 0;
          for (size_t k = 0; k < 4; ++k) {
            if (at + k >= text_.size()) {
              Eof();
              return false;
            }
            int h = HexVal(text_[at + k]);
            if (h < 0) {
              SyntaxError("expected four hexadecimal digits after \\u, found " + CharText(at + k), at + k + 1);
              return false;
            }
            *v = (*v << 4) | static_cast<unsigned>(h);
          }
          return true;
        };
        unsigned cp;
        if (!hex4(pos_ + 1, &cp)) return false;
        // Now on the last hexadecimal digit; the step after the switch moves past it, as it does
        // for one-letter escapes.
        pos_ += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          unsigned lo;
          // A high surrogate needs a low one right after it: D83D DE00 gives 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600. If another escape follows instead, pos_ has not moved, so that
          // escape is decoded on its own in the next round.
          if (pos_ + 2 < text_.size() && text_[pos_ + 1] == '\\' && text_[pos_ + 2] == 'u' && hex4(pos_ + 3, &lo) &&
              lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            pos_ += 6;
          } else {
            // The look ahead may itself have failed on a bad digit or the end of the text; that is
            // an error, not a lone surrogate to replace.
            if (syntax_failed_) return false;
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        SyntaxError("unknown escape in a string: a backslash followed by " + CharText(pos_), pos_ + 1);
        return false;
    }
    ++pos_;
    start = pos_;
  }
}

// Checks the number's grammar and hands back its characters unconverted, as a view into the text
// being read.
bool Reader::ReadNumber(std::string_view& raw) {
  SkipWs();
  size_t start = pos_;
  auto digit = [&](size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
  auto bad = [&](size_t at) {
    if (at >= text_.size()) {
      Eof();
      return false;
    }
    SyntaxError("expected a digit in a number, found " + CharText(at), at + 1);
    return false;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (!digit(pos_)) return bad(pos_);
  // A leading zero ends the integer part. Of "012" this takes "0", and the "1" is refused by
  // whatever reads next, such as NextElement or ExpectEnd.
  if (text_[pos_] == '0')
    ++pos_;
  else
    while (digit(pos_)) ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit(pos_)) return bad(pos_);
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return bad(pos_);
    while (digit(pos_)) ++pos_;
  }
  raw = text_.substr(start, pos_ - start);
  return true;
}

// Must follow a Peek that gave 't', 'f' or 'n', because the first character is read without a
// check for the end. The position moves only once the whole word has matched.
bool Reader::ReadLiteral() {
  SkipWs();
  const char* word = text_[pos_] == 't' ? "true" : text_[pos_] == 'f' ? "false" : "null";
  size_t n = std::char_traits<char>::length(word);
  for (size_t k = 0; k < n; ++k) {
    if (pos_ + k >= text_.size()) {
      Eof();
      return false;
    }
    if (text_[pos_ + k] != word[k]) {
      SyntaxError(
          std::string("expected the word ") + word + ", found " + CharText(pos_ + k) + " in place of '" + word[k] + "'",
          pos_ + k + 1);
      return false;
    }
  }
  pos_ += n;
  return true;
}

bool Reader::Open(char c) {
  if (!Expect(c, c == '{' ? "an object" : "an array")) return false;
  // The stack's size is the current depth. The limit also bounds how deep CopyValue can recurse on
  // nested input.
  if (first_.size() >= kMaxNesting) {
    SyntaxError(CharText(pos_ - 1) + " opens a level of nesting past the limit of " + std::to_string(kMaxNesting),
                pos_);
    return false;
  }
  first_.push_back(true);
  return true;
}

bool Reader::BeginObject() { return Open('{'); }

// Moves to the next member and past its colon, leaving the value to be read by the caller before
// the next call. At the closing brace it drops the object's stack entry, which brings back the
// state of the container around it.
bool Reader::NextKey(std::string& key) {
  SkipWs();
  if (pos_ >= text_.size()) {
    Eof();
    return false;
  }
  if (first_.back()) {
    if (text_[pos_] == '}') {
      ++pos_;
      first_.pop_back();
      return false;
    }
    if (text_[pos_] != '"') {
      SyntaxError("expected a member name in double quotes or '}', found " + CharText(pos_), pos_ + 1);
      return false;
    }
  } else {
    if (text_[pos_] == '}') {
      ++pos_;
      first_.pop_back();
      return false;
    }
    if (text_[pos_] != ',') {
      SyntaxError("expected ',' or '}' after an object member, found " + CharText(pos_), pos_ + 1);
      return false;
    }
    ++pos_;
    SkipWs();
    if (pos_ >= text_.size()) {
      Eof();
      return false;
    }
    // A name must follow the comma, so {"a":1,} is refused here.
    if (text_[pos_] != '"') {
      SyntaxError("expected a member name in double quotes after ',', found " + CharText(pos_), pos_ + 1);
      return false;
    }
  }
  first_.back() = false;
  if (!ReadString(key)) return false;
  return Expect(':', "':' after a member name");
}

bool Reader::BeginArray() { return Open('['); }

bool Reader::NextElement() {
  SkipWs();
  if (pos_ >= text_.size()) {
    Eof();
    return false;
  }
  if (first_.back()) {
    if (text_[pos_] == ']') {
      ++pos_;
      first_.pop_back();
      return false;
    }
    first_.back() = false;
    return true;
  }
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (text_[pos_] != ',') {
    SyntaxError("expected ',' or ']' after an array element, found " + CharText(pos_), pos_ + 1);
    return false;
  }
  // What follows the comma is not looked at: in [1,] the caller's Peek meets the ']' and reports
  // it.
  ++pos_;
  return true;
}

// Skipping goes through CopyValue, so an unwanted value still has its syntax checked in full.
bool Reader::SkipValue() {
  std::string scratch;
  return CopyValue(scratch);
}

// Appends the next value to out as compact text. Strings are decoded and quoted anew, so their
// escapes may change form, while numbers keep their spelling and members their order, duplicates
// included. On failure out keeps what was written so far.
bool Reader::CopyValue(std::string& out) {
  char k = Peek();
  switch (k) {
    case 0:
      return false;
    case '"': {
      std::string s;
      if (!ReadString(s)) return false;
      AppendQuoted(out, s);
      return true;
    }
    case '0': {
      std::string_view raw;
      if (!ReadNumber(raw)) return false;
      out.append(raw);
      return true;
    }
    case '{': {
      if (!BeginObject()) return false;
      out.push_back('{');
      std::string key;
      bool first = true;
      while (NextKey(key)) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, key);
        out.push_back(':');
        if (!CopyValue(out)) return false;
      }
      // NextKey also gives false on an error; without this check a broken object would be closed
      // as if complete.
      if (syntax_failed_) return false;
      out.push_back('}');
      return true;
    }
    case '[': {
      if (!BeginArray()) return false;
      out.push_back('[');
      bool first = true;
      while (NextElement()) {
        if (!first) out.push_back(',');
        first = false;
        if (!CopyValue(out)) return false;
      }
      if (syntax_failed_) return false;
      out.push_back(']');
      return true;
    }
    default: {
      // Peek has already passed the white space, so the copied stretch is exactly the word.
      size_t start = pos_;
      if (!ReadLiteral()) return false;
      out.append(text_.substr(start, pos_ - start));
      return true;
    }
  }
}

}  // namespace Calvorex::Json
