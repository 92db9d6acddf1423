// Strict JSON reader that decodes straight into typed targets (see record.hpp).
//
// Rules: the input is one JSON value (RFC 8259 grammar: no comments, no
// trailing commas, no single quotes, numbers without leading zeros or '+').
// White space is blank, tab, line feed and carriage return. Strings may hold
// any bytes from 0x20 up, not checked as UTF-8 (CopyValue writes a broken
// sequence as U+FFFD); control characters must be escaped. A backslash-u
// escape of a lone or unpaired surrogate reads as U+FFFD. Objects and arrays
// nest at most kMaxNesting deep.
//
// Errors (ReadError): a syntax error stops reading and records what was
// expected, what was found and the offset just past the byte at fault (1 for
// the first byte). A type error records the type the target wanted, the JSON
// kind found, the member path and an offset (just past a string, number or
// literal; just past the opening bracket of an object or array); the first
// one is kept while reading goes on, and a later syntax error replaces it.
// Input that ends inside a value is reported with the offset of its end.
// The request binding and the file readers pass these on to the portal and
// the log.
// Not thread-safe; one reader per input text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex::Json {

// Objects and arrays nest at most this deep in any text read. The reader
// and everything that walks what it read recurse once per level, so a
// deeper text (a body of a hundred thousand '[') is a syntax error at the
// bracket that passes the limit instead of a stack overflow.
inline constexpr size_t kMaxNesting = 512;

struct ReadError {
  enum class Kind { kNone, kSyntax, kType, kEof, kOther };
  Kind kind = Kind::kNone;
  int64_t offset = 0;
  std::string message;   // syntax error text without the offset ("expected ..., found ...") or other text
  std::string expected;  // type error: the target type ("integer", "string", ...; see ExpectedName)
  std::string got;       // type error: "string", "number", "number 1.5", "boolean", "object", "array"
  std::string field;     // type error: member path, dot separated
  std::string record;    // type error: innermost record name

  explicit operator bool() const { return kind != Kind::kNone; }
  // The whole error in one line, with its offset: what the reader expected,
  // what it found and where.
  std::string Text() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Kind of the next value after white space: '{', '[', '"', 'n', 't', 'f',
  // '0' for a number, or 0 at the end of input / on a bad character (error set).
  char Peek();
  size_t Offset() const { return pos_; }
  bool Failed() const { return syntax_failed_; }
  const ReadError& Error() const { return error_; }
  // Whether bytes other than white space follow the current position.
  bool HasMore();
  // Records a syntax error when anything but white space follows.
  void ExpectEnd();

  // Primitive readers; each consumes exactly one value of its kind.
  bool ReadString(std::string& out);
  bool ReadNumber(std::string_view& raw);
  bool ReadLiteral();  // true, false or null (after Peek)
  bool SkipValue();
  // Copies one value as compact JSON written by this system's escaping rules.
  bool CopyValue(std::string& out);

  // Object and array walking: Begin* after Peek, then Next* until false.
  // Begin* fails with a syntax error when the container would nest deeper
  // than kMaxNesting.
  bool BeginObject();
  bool NextKey(std::string& key);  // false at '}' or on error
  bool BeginArray();
  bool NextElement();  // false at ']' or on error

  // Records a type mismatch for the value at hand; the caller skips it.
  // Only the first type error is kept, and reading goes on so that a later
  // syntax error still wins (a text that is not JSON is reported as such).
  void TypeMismatch(std::string_view expected, std::string got, int64_t offset);
  // The JSON kind name of the next value ("string", "object", ...).
  std::string KindName(char kind) const;

  // Path bookkeeping for type errors.
  void PushField(std::string_view name) { fields_.emplace_back(name); }
  void PopField() { fields_.pop_back(); }
  void PushRecord(std::string_view name) { records_.push_back(name); }
  void PopRecord() { records_.pop_back(); }

  void SyntaxError(std::string message, size_t offset);
  void Eof();  // input ended inside a value

 private:
  void SkipWs();
  bool Expect(char c, const char* what);  // what: the expected item, for the error
  bool Open(char c);
  std::string CharText(size_t at) const;

  std::string_view text_;
  size_t pos_ = 0;
  ReadError error_;
  bool syntax_failed_ = false;
  std::vector<std::string_view> fields_;
  std::vector<std::string_view> records_;
  std::vector<bool> first_;
};

}  // namespace Calvorex::Json
