// Strict JSON reader that decodes straight into typed targets (see record.hpp).
// Its errors carry what the request binding and the file readers report: the
// byte offset and text of a syntax error, or the expected type, the JSON kind
// found, the member path and the offset of a type error. Messages follow the
// wording of Go's encoding/json, which the portal has always seen.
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
  std::string message;   // syntax error text ("invalid character ...") or other text
  std::string expected;  // type error: the target type ("int", "string", ...)
  std::string got;       // type error: "string", "number", "number 1.5", "bool", "object", "array"
  std::string field;     // type error: member path, dot separated
  std::string record;    // type error: innermost record name

  explicit operator bool() const { return kind != Kind::kNone; }
  // The decoder's own error text, as Go's err.Error() reads.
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

  // Records a type mismatch for the value at hand and skips it. Only the
  // first type error is kept; reading goes on like Go's decoder does.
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
  bool Expect(char c, const char* context);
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
