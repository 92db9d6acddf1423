// JSON writer with the output rules the portal and the state file rely on:
// - members and elements in the order written, no blanks in compact output;
// - strings: '"' and '\' as \" and \\, line feed, carriage return and tab as
//   \n, \r, \t, other control characters and <, >, &, U+2028, U+2029 as
//   \u00xx / \u2028 / \u2029 (lower-case hex); bytes that are not valid UTF-8
//   become \ufffd; every other character is copied as it is;
// - indented output (indent > 0): each member and element on a line of its
//   own, indent blanks per level, one blank after the colon, and an empty
//   object or array kept as {} or [] on one line.
// Not thread-safe; one writer per output text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/key_table.hpp"

namespace Calvorex::Json {

// Appends s as a JSON string (with quotes), escaping control characters,
// quote, backslash, <, >, &, U+2028 and U+2029; invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);

class Writer {
 public:
  // indent: blanks per level, 0 for compact output.
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}
  // Compact output whose record keys (QuotedKey) go through keys: the text
  // keys.Expand turns into this writer's usual output.
  Writer(std::string& out, KeyTable& keys) : out_(out), indent_(0), keys_(&keys) {}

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
    if (after_key_) {
      after_key_ = false;
      return;
    }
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
  KeyTable* keys_ = nullptr;
  static constexpr size_t kNoToken = static_cast<size_t>(-1);
  size_t key_token_ = kNoToken;  // where the token of the key just written starts
};

inline void Writer::QuotedKey(std::string_view quoted) {
  if (keys_ && !first_.empty()) {
    const size_t at = out_.size();
    if (keys_->Append(out_, quoted)) {  // the token stands for the comma too
      first_.back() = 0;
      after_key_ = true;
      key_token_ = at;
      return;
    }
  }
  BeforeValue();
  out_.append(quoted);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
  key_token_ = kNoToken;
}

inline void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}
inline void Writer::Null() {
  if (after_key_ && key_token_ != kNoToken) {
    KeyTable::MarkNull(out_, key_token_);
    after_key_ = false;
    return;
  }
  BeforeValue();
  out_.append("null", 4);
}
inline void Writer::Bool(bool v) {
  BeforeValue();
  v ? out_.append("true", 4) : out_.append("false", 5);
}

// The shortest text that reads back as v: plain decimal for 1e-6 <= |v| < 1e21
// (and 0), otherwise mantissa and exponent ("1e-07" as 1e-7, "1e+21" as
// 1e+21: the exponent without leading zeros); NaN and infinities as null.
void AppendDouble(std::string& out, double v);

}  // namespace Calvorex::Json
