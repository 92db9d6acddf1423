// A nullable binary database value (a user's picture): the raw bytes of the
// column, written in JSON as standard Base64 text, or null when the column
// was NULL. Takes part in row scanning like the other nullable values.
#pragma once

#include <string>
#include <string_view>

#include "calvorex/error.hpp"
#include "calvorexLS/column_value.hpp"
#include "calvorexLS/row_scan.hpp"
#include "json/record.hpp"

namespace Calvorex {

struct NullBytes {
  std::string Bytes;  // raw bytes, not text
  bool Valid = false;
  friend bool operator==(const NullBytes&, const NullBytes&) = default;
};

// Standard Base64 (RFC 4648, with padding).
std::string Base64Encode(std::string_view bytes);
// False when text is not standard padded Base64.
bool Base64Decode(std::string_view text, std::string& out);

// A binary column byte for byte; any other column as the text NullString
// reads from it. NULL: not valid.
Error ReadCell(const Cell& cell, NullBytes& out);

template <>
inline constexpr bool kColumnType<NullBytes> = true;

namespace Json {

inline void WriteValue(Writer& w, const NullBytes& v) {
  if (!v.Valid) return w.Null();
  w.String(Base64Encode(v.Bytes));
}

void ReadValue(Reader& r, NullBytes& v);

}  // namespace Json
}  // namespace Calvorex
