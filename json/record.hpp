// Records as data: each record type lists its fields once, with
//
//   constexpr auto Describe(const MyStruct*) {
//     return Json::Record("MyStruct", Json::Field("key", &MyStruct::Member), ...);
//   }
//
// next to its definition (same namespace). That one list drives JSON writing
// (field order), JSON reading (keys matched without regard to case, later
// duplicates win, null leaves a field as it is), database row scanning and the
// API description. Supported member types: std::string, int64_t, int, bool,
// double, the nullable types, JsonAny, std::vector<T>, std::optional<T> (null
// when empty) and nested records.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/nullable.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace Calvorex::Json {

template <class C, class M>
struct FieldDesc {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view key, M C::*member) {
  return {key, member};
}

// A record's fields, stored flat: one base class per field. (A std::tuple
// nests one class per element, so the compiler's time and memory for a
// record of 240 fields grew with the square of its length.) Code that goes
// through the fields deduces I... and F... from a FieldSlots and reaches
// each field as FieldSlot<I, F>: no lookup by index.
template <size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Indices, class... F>
struct FieldSlots;

template <size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  // The JSON keys, in record order.
  constexpr std::array<std::string_view, sizeof...(F)> Keys() const { return {FieldSlot<I, F>::field.key...}; }
  // fn(field...) with every field of the record.
  template <class Fn>
  constexpr decltype(auto) Apply(Fn&& fn) const {
    return static_cast<Fn&&>(fn)(FieldSlot<I, F>::field...);
  }
};

template <class... F>
struct RecordDesc {
  std::string_view name;
  FieldSlots<std::index_sequence_for<F...>, F...> fields;
  static constexpr size_t kSize = sizeof...(F);
};

template <class... F>
constexpr RecordDesc<F...> Record(std::string_view name, F... fields) {
  return {name, {{fields}...}};
}

// The description of record type T, evaluated once per translation unit.
template <class T>
inline constexpr auto kRecordDesc = Describe(static_cast<const T*>(nullptr));

// The member pointer of T's field I (described by F), as a constant.
template <class T, size_t I, class F>
inline constexpr auto kFieldMember = static_cast<const FieldSlot<I, F>&>(kRecordDesc<T>.fields).field.member;

template <class T>
concept JsonRecord = requires {
  Describe(static_cast<const T*>(nullptr));
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- type names ----
// The name of record type T among the API description's definitions.
template <JsonRecord T>
std::string TypeName() {
  return "Calvorex." + std::string(kRecordDesc<T>.name);
}

inline constexpr const char* kDateTimeTypeName = "date-time string";

// What a member of type T accepts, in JSON terms, for type errors: "string",
// "integer", "array of GetInput objects", ... (the expected= part of a
// binding error).
template <class T>
std::string ExpectedName() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, NullString>)
    return "string";
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, NullBool>)
    return "boolean";
  else if constexpr (std::is_same_v<T, int>)
    return "32-bit integer";
  else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, NullInt64>)
    return "integer";
  else if constexpr (std::is_same_v<T, double>)
    return "number";
  else if constexpr (std::is_same_v<T, NullTime>)
    return kDateTimeTypeName;
  else if constexpr (IsOptional<T>::value)
    return ExpectedName<typename T::value_type>();
  else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    // Plural element names: "array of strings", "array of GetInput objects".
    if constexpr (IsVector<E>::value)
      return "array of arrays";
    else if constexpr (JsonRecord<E>)
      return "array of " + std::string(kRecordDesc<E>.name) + " objects";
    else
      return "array of " + ExpectedName<E>() + "s";
  } else if constexpr (JsonRecord<T>)
    return std::string(kRecordDesc<T>.name) + " object";
  else
    return "JSON value";
}

// ---- writing ----
inline void WriteValue(Writer& w, const std::string& v) { w.String(v); }
inline void WriteValue(Writer& w, int64_t v) { w.Int(v); }
inline void WriteValue(Writer& w, int v) { w.Int(v); }
inline void WriteValue(Writer& w, bool v) { w.Bool(v); }
inline void WriteValue(Writer& w, double v) { w.Double(v); }
inline void WriteValue(Writer& w, const NullString& v) { v.Valid ? w.String(v.String) : w.Null(); }
inline void WriteValue(Writer& w, const NullInt64& v) { v.Valid ? w.Int(v.Int64) : w.Null(); }
inline void WriteValue(Writer& w, const NullBool& v) { v.Valid ? w.Bool(v.Bool) : w.Null(); }
inline void WriteValue(Writer& w, const NullTime& v) { v.Valid ? w.String(FormatRfc3339(v.Time, 0)) : w.Null(); }
inline void WriteValue(Writer& w, const JsonAny& v) { v.json.empty() ? w.Null() : w.RawValue(v.json); }

template <JsonRecord T>
void WriteValue(Writer& w, const T& v);

// A std::vector always writes a list ([] when empty); a list that the portal
// expects as null when absent is a std::optional<std::vector<T>>.
template <class T>
void WriteValue(Writer& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& e : v) WriteValue(w, e);
  w.EndArray();
}

template <class T>
void WriteValue(Writer& w, const std::optional<T>& v) {
  if (v)
    WriteValue(w, *v);
  else
    w.Null();
}

// One member of a record: its quoted key, then its value.
template <class M>
inline void WriteField(Writer& w, const std::string& quoted_key, const M& v) {
  w.QuotedKey(quoted_key);
  WriteValue(w, v);
}

// The quoted keys of a record type, escaped once.
template <JsonRecord T>
const std::vector<std::string>& QuotedKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (std::string_view key : kRecordDesc<T>.fields.Keys()) AppendQuoted(out.emplace_back(), key);
    return out;
  }();
  return keys;
}

// The fields in record order. The fold's calls share no variable (a
// counter written by each of them made GCC's sequence-point check, part of
// -Wall, quadratic in the number of fields).
template <class T, size_t... I, class... F>
void WriteFields(Writer& w, const T& v, const std::string* keys, const FieldSlots<std::index_sequence<I...>, F...>&) {
  (WriteField(w, keys[I], v.*kFieldMember<T, I, F>), ...);
}

template <JsonRecord T>
void WriteValue(Writer& w, const T& v) {
  const std::string* keys = QuotedKeys<T>().data();
  w.BeginObject();
  WriteFields(w, v, keys, kRecordDesc<T>.fields);
  w.EndObject();
}

// ---- reading ----
void ReadValue(Reader& r, std::string& v);
void ReadValue(Reader& r, int64_t& v);
void ReadValue(Reader& r, int& v);
void ReadValue(Reader& r, bool& v);
void ReadValue(Reader& r, double& v);
void ReadValue(Reader& r, NullString& v);
void ReadValue(Reader& r, NullInt64& v);
void ReadValue(Reader& r, NullBool& v);
void ReadValue(Reader& r, NullTime& v);
void ReadValue(Reader& r, JsonAny& v);

template <JsonRecord T>
void ReadValue(Reader& r, T& v);

template <class T>
void ReadValue(Reader& r, std::vector<T>& v) {
  char k = r.Peek();
  if (k == 0) return;
  if (k == 'n') {
    r.ReadLiteral();
    v.clear();
    return;
  }
  if (k != '[') {
    int64_t off = static_cast<int64_t>(r.Offset()) + (k == '{' ? 1 : 0);
    r.TypeMismatch(ExpectedName<std::vector<T>>(), r.KindName(k), off);
    r.SkipValue();
    return;
  }
  v.clear();
  if (!r.BeginArray()) return;
  while (r.NextElement()) {
    v.emplace_back();
    if constexpr (std::is_same_v<T, bool>) {
      bool b = false;  // std::vector<bool> has no addressable elements
      ReadValue(r, b);
      v.back() = b;
    } else {
      ReadValue(r, v.back());
    }
    if (r.Failed()) return;
  }
}

template <class T>
void ReadValue(Reader& r, std::optional<T>& v) {
  if (r.Peek() == 'n') {
    r.ReadLiteral();
    v.reset();
    return;
  }
  if (!v) v.emplace();
  ReadValue(r, *v);
}

// Per record type: its keys, exact and folded, mapped to a reader per field.
template <JsonRecord T>
class FieldTable {
 public:
  using ReadFn = void (*)(Reader&, T&);
  static const FieldTable& Get() {
    static const FieldTable table;
    return table;
  }
  // Index of the field for key (exact match preferred), or -1.
  int Find(std::string_view key) const {
    if (auto it = exact_.find(key); it != exact_.end()) return it->second;
    std::string folded = Fold(key);
    if (auto it = folded_.find(folded); it != folded_.end()) return it->second;
    return -1;
  }
  ReadFn reader(int i) const { return readers_[static_cast<size_t>(i)]; }
  std::string_view key(int i) const { return keys_[static_cast<size_t>(i)]; }

  static std::string Fold(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }

 private:
  template <size_t I, class F>
  static void ReadField(Reader& r, T& v) {
    ReadValue(r, v.*kFieldMember<T, I, F>);
  }

  FieldTable() { Build(kRecordDesc<T>.fields); }

  template <size_t... I, class... F>
  void Build(const FieldSlots<std::index_sequence<I...>, F...>& fields) {
    keys_ = {fields.FieldSlot<I, F>::field.key...};
    readers_ = {&ReadField<I, F>...};
    for (size_t i = 0; i < keys_.size(); ++i) {
      exact_.emplace(keys_[i], static_cast<int>(i));
      folded_.emplace(Fold(keys_[i]), static_cast<int>(i));
    }
  }

  std::vector<std::string_view> keys_;
  std::vector<ReadFn> readers_;
  std::unordered_map<std::string_view, int> exact_;
  std::unordered_map<std::string, int> folded_;
};

template <JsonRecord T>
void ReadValue(Reader& r, T& v) {
  char k = r.Peek();
  if (k == 0) return;
  if (k == 'n') {
    r.ReadLiteral();
    return;
  }
  if (k != '{') {
    int64_t off = static_cast<int64_t>(r.Offset()) + (k == '[' ? 1 : 0);
    r.TypeMismatch(ExpectedName<T>(), r.KindName(k), off);
    r.SkipValue();
    return;
  }
  const auto& table = FieldTable<T>::Get();
  if (!r.BeginObject()) return;
  r.PushRecord(kRecordDesc<T>.name);
  std::string key;
  while (r.NextKey(key)) {
    int i = table.Find(key);
    if (i < 0) {
      r.SkipValue();
    } else {
      r.PushField(table.key(i));
      table.reader(i)(r, v);
      r.PopField();
    }
    if (r.Failed()) break;
  }
  r.PopRecord();
}

// ---- entry points ----
enum class Mode {
  kWholeText,   // the whole text is one value (files)
  kFirstValue,  // the first value is read, the rest ignored (request bodies)
};

template <class T>
ReadError FromJson(std::string_view text, T& out, Mode mode = Mode::kWholeText) {
  Reader r(text);
  if (mode == Mode::kFirstValue && !r.HasMore()) {
    ReadError e;
    e.kind = ReadError::Kind::kOther;
    e.message = "no JSON value: the text is empty or white space";
    return e;
  }
  ReadValue(r, out);
  if (mode == Mode::kWholeText) r.ExpectEnd();
  ReadError err = r.Error();
  if (err.kind == ReadError::Kind::kEof && mode == Mode::kWholeText) {
    // A whole text that ends early is malformed: a syntax error at its end.
    err.kind = ReadError::Kind::kSyntax;
    bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    err.message =
        blank ? "no JSON value: the text is empty or white space" : "the JSON text ends before its value is complete";
  }
  return err;
}

template <class T>
void AppendJson(std::string& out, const T& v, int indent = 0) {
  Writer w(out, indent);
  WriteValue(w, v);
}

template <class T>
std::string ToJson(const T& v, int indent = 0) {
  std::string out;
  AppendJson(out, v, indent);
  return out;
}

}  // namespace Calvorex::Json
