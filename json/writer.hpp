// JSON writer with the output rules the portal and the state file rely on:
// members in the order written, <, > and & escaped as \u003c, \u003e, \u0026,
// optional indentation (blanks per level) in the layout of Go's MarshalIndent.
// Not thread-safe; one writer per output text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex::Json {

// Appends s as a JSON string (with quotes), escaping control characters,
// quote, backslash, <, >, &, U+2028 and U+2029; invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);

class Writer {
 public:
  // indent: blanks per level, 0 for compact output.
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  // A key already quoted and escaped (with its quotes), as record writers
  // prepare once per record type.
  void QuotedKey(std::string_view quoted);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // A value already encoded as compact JSON by this writer's rules; it is
  // re-indented when the writer indents.
  void RawValue(std::string_view compact_json);

  int Indent() const { return indent_; }

 private:
  void BeforeValue() {
    if (after_key_) { after_key_ = false; return; }
    if (first_.empty()) return;
    if (!first_.back()) out_.push_back(',');
    first_.back() = 0;
    if (indent_) NewLine(first_.size());
  }
  void NewLine(size_t depth);

  std::string& out_;
  int indent_;
  std::vector<unsigned char> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

inline void Writer::QuotedKey(std::string_view quoted) {
  BeforeValue();
  out_.append(quoted);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
}

inline void Writer::String(std::string_view s) { BeforeValue(); AppendQuoted(out_, s); }
inline void Writer::Null() { BeforeValue(); out_.append("null", 4); }
inline void Writer::Bool(bool v) { BeforeValue(); v ? out_.append("true", 4) : out_.append("false", 5); }

// Go-compatible text of a float64 ('f' for 1e-6 <= |v| < 1e21, else 'e').
void AppendDouble(std::string& out, double v);

}  // namespace Calvorex::Json
