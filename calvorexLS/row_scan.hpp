// Which record field each column of a query lands in, derived from the
// record's one field list (its Describe). A plan is built once per query
// shape (keep it in a function-local static) and then used for every row:
//
//   ColumnPlan<LsAssetSoftwareStruct>::All()             every field, record order
//   ColumnPlan<Rec>::Of({"TblDiskdrivesDiskID", "", ...}) named fields; "" reads
//                                                        a column and drops it
//   ColumnPlan<Rec>::Range("First", "Last", {"Skip"})    a run of fields in record
//                                                        order, minus some
//
// Only fields of a column type take part (NullString, NullInt64, NullBool,
// NullTime, std::string, int64_t, bool); All and Range step over the others
// (lists, nested records). A name that is not a column field of the record
// is a programming error: std::logic_error when the plan is built.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "calvorex/error.hpp"
#include "calvorexLS/column_value.hpp"
#include "json/record.hpp"

namespace Calvorex {

template <class M>
inline constexpr bool kColumnType =
    std::is_same_v<M, NullString> || std::is_same_v<M, NullInt64> || std::is_same_v<M, NullBool> ||
    std::is_same_v<M, NullTime> || std::is_same_v<M, std::string> || std::is_same_v<M, int64_t> ||
    std::is_same_v<M, bool>;

template <Json::JsonRecord T>
class ColumnPlan {
 public:
  using Setter = Error (*)(const Cell&, T&);
  struct Column {
    std::string_view name;  // empty: read and dropped
    Setter set = nullptr;
  };

  static ColumnPlan All() {
    ColumnPlan p;
    for (const Column& c : Fields()) p.columns_.push_back(c);
    return p;
  }

  static ColumnPlan Of(std::initializer_list<std::string_view> names) {
    ColumnPlan p;
    for (std::string_view n : names) p.columns_.push_back(n.empty() ? Column{} : Find(n));
    return p;
  }

  static ColumnPlan Range(std::string_view first, std::string_view last,
                          std::initializer_list<std::string_view> except = {}) {
    const auto& fields = Fields();
    size_t from = IndexOf(first), to = IndexOf(last);
    if (from > to)
      throw std::logic_error("column range " + std::string(first) + ".." + std::string(last) + " is empty");
    for (std::string_view e : except) IndexOf(e);  // every name must exist
    ColumnPlan p;
    for (size_t i = from; i <= to; ++i) {
      bool skipped = false;
      for (std::string_view e : except) skipped = skipped || fields[i].name == e;
      if (!skipped) p.columns_.push_back(fields[i]);
    }
    return p;
  }

  size_t size() const { return columns_.size(); }
  const Column& operator[](size_t i) const { return columns_[i]; }

 private:
  template <size_t I, class F>
  static Error Set(const Cell& cell, T& rec) {
    return ReadCell(cell, rec.*Json::kFieldMember<T, I, F>);
  }

  // The setter of field I, or nullptr when it is not of a column type.
  template <size_t I, class F>
  static constexpr Setter SetterOf() {
    if constexpr (kColumnType<typename F::Member>)
      return &Set<I, F>;
    else
      return nullptr;
  }

  template <size_t... I, class... F>
  static std::vector<Column> Build(const Json::FieldSlots<std::index_sequence<I...>, F...>& fields) {
    const std::array<std::string_view, sizeof...(F)> keys = fields.Keys();
    const std::array<Setter, sizeof...(F)> setters = {SetterOf<I, F>()...};
    std::vector<Column> out;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (setters[i]) out.push_back(Column{keys[i], setters[i]});
    }
    return out;
  }

  // The column fields of T, in record order.
  static const std::vector<Column>& Fields() {
    static const std::vector<Column> fields = Build(Json::kRecordDesc<T>.fields);
    return fields;
  }

  static size_t IndexOf(std::string_view name) {
    const auto& fields = Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == name) return i;
    }
    throw std::logic_error(std::string(Json::kRecordDesc<T>.name) + " has no column field " + std::string(name));
  }

  static Column Find(std::string_view name) { return Fields()[IndexOf(name)]; }

  std::vector<Column> columns_;
};

}  // namespace Calvorex
