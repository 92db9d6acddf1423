// JSON schemas of records for the API description, generated from each
// record's one field list (Describe): a record becomes an object schema whose
// properties are its JSON keys with their JSON types (nullable database
// values as plain primitives); a nested record that has a definition of its
// own is referred to by "$ref", any other is written inline.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace Calvorex {
// Value types written as JSON text by writers of their own.
struct Rfc3339Time;
struct NullBytes;
}  // namespace Calvorex

namespace Calvorex::Docs {

// Per property: a description and an example value (compact JSON).
struct PropertyNote {
  std::string description;
  std::string example;
};
using PropertyNotes = std::map<std::string, PropertyNote, std::less<>>;
using DefinitionNames = std::set<std::string, std::less<>>;  // e.g. "Calvorex.GetInput"

template <class T>
void WriteSchema(Json::Writer& w, const DefinitionNames& refs);

// The JSON type word of a primitive member ("string", "integer", "boolean",
// "number"); nullptr for lists, records and any-values.
template <class T>
constexpr const char* PrimitiveType() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, NullString> || std::is_same_v<T, NullTime> ||
                std::is_same_v<T, TimeValue> || std::is_same_v<T, Rfc3339Time> || std::is_same_v<T, NullBytes>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, NullBool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, NullInt64>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (Json::IsOptional<T>::value) {
    return PrimitiveType<typename T::value_type>();
  } else {
    return nullptr;
  }
}

// One property of an object schema: its key, the JSON type word of a
// primitive (nullptr otherwise) and the writer of its schema.
struct SchemaProperty {
  std::string_view key;
  const char* primitive;
  void (*write)(Json::Writer&, const DefinitionNames&);
};

// An object schema with these properties; a primitive property that has a
// note in notes (which may be null) carries its description and example.
void WriteProperties(Json::Writer& w, const DefinitionNames& refs, const PropertyNotes* notes,
                     const SchemaProperty* properties, size_t count);

// The properties of a record, in the order of its fields.
template <size_t... I, class... F>
constexpr auto SchemaProperties(const Json::FieldSlots<std::index_sequence<I...>, F...>& fields) {
  const std::array<std::string_view, sizeof...(F)> keys = fields.Keys();
  return std::array<SchemaProperty, sizeof...(F)>{
      SchemaProperty{keys[I], PrimitiveType<typename F::Member>(), &WriteSchema<typename F::Member>}...};
}

template <class T>
void WriteObjectSchema(Json::Writer& w, const DefinitionNames& refs, const PropertyNotes* notes = nullptr) {
  static constexpr auto properties = SchemaProperties(Json::kRecordDesc<T>.fields);
  WriteProperties(w, refs, notes, properties.data(), properties.size());
}

template <class T>
void WriteSchema(Json::Writer& w, const DefinitionNames& refs) {
  if constexpr (PrimitiveType<T>() != nullptr) {
    w.BeginObject();
    w.Key("type");
    w.String(PrimitiveType<T>());
    w.EndObject();
  } else if constexpr (Json::IsOptional<T>::value) {
    WriteSchema<typename T::value_type>(w, refs);
  } else if constexpr (Json::IsVector<T>::value) {
    w.BeginObject();
    w.Key("type");
    w.String("array");
    w.Key("items");
    WriteSchema<typename T::value_type>(w, refs);
    w.EndObject();
  } else if constexpr (Json::JsonRecord<T>) {
    std::string name = Json::TypeName<T>();
    if (refs.count(name)) {
      w.BeginObject();
      w.Key("$ref");
      w.String("#/definitions/" + name);
      w.EndObject();
    } else {
      WriteObjectSchema<T>(w, refs);
    }
  } else {
    w.BeginObject();  // any JSON value
    w.Key("type");
    w.String("object");
    w.EndObject();
  }
}

// One entry of the document's "definitions".
struct Definition {
  std::string name;  // "Calvorex." + the record's name
  void (*write)(Json::Writer&, const DefinitionNames&, const PropertyNotes*);
  PropertyNotes notes;
};

template <class T>
Definition Def(PropertyNotes notes = {}) {
  return Definition{Json::TypeName<T>(), &WriteObjectSchema<T>, std::move(notes)};
}

// The records of the API, one line each (docs/api_definitions.cpp).
std::vector<Definition> ApiDefinitions();

}  // namespace Calvorex::Docs
