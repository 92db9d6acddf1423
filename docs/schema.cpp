/*
 * Writes a record's object schema from its property table. Each property normally goes through its
 * own writer, which may recurse into nested records; only a primitive with a note is written here.
 */
#include "docs/schema.hpp"

namespace Calvorex::Docs {

void WriteProperties(Json::Writer& w, const DefinitionNames& refs, const PropertyNotes* notes,
                     const SchemaProperty* properties, size_t count) {
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("properties");
  w.BeginObject();
  for (size_t i = 0; i < count; ++i) {
    const SchemaProperty& p = properties[i];
    w.Key(p.key);
    const PropertyNote* note = nullptr;
    if (notes) {
      if (auto it = notes->find(p.key); it != notes->end()) note = &it->second;
    }
    if (!p.primitive || !note) {
      p.write(w, refs);  // only primitives carry notes
      continue;
    }
    w.BeginObject();
    w.Key("description");
    w.String(note->description);
    w.Key("type");
    w.String(p.primitive);
    w.Key("example");
    // The example is already JSON text; String would turn 5 into "5".
    w.RawValue(note->example);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace Calvorex::Docs
