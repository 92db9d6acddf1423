// The limits on reading one HTTP request, shared by the server's sessions and
// by anything that must read requests exactly as the server does (fuzz
// targets, tests). Beast's field storage holds a field's name and value only
// up to 65 533 bytes each and throws beyond that, so every field is checked
// here before it is stored: a request over a limit is refused with 431,
// never allowed to reach the storage's exception.
// Thread-safety: constants and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Calvorex::Web {

// The largest field name or value Beast's field storage can hold.
inline constexpr size_t kMaxFieldSize = 65533;

struct RequestLimits {
  // The request line and every header field together; also the fields of a
  // chunked body's trailer together, and the size the connection's read
  // buffer may grow to.
  uint32_t head = 1u << 20;
  // One field's name, and one field's value (each on its own).
  uint32_t field = kMaxFieldSize;
  // The body once decoded (413 beyond it).
  uint64_t body = 8u << 20;
};

// Whether one parsed field (header or trailer) stays within limits.
// used: the bytes of fields of the same head or trailer already accepted;
// the field's own cost (name, value and their separators) is added to it
// when the field is accepted.
bool FieldWithinLimits(std::string_view name, std::string_view value, const RequestLimits& limits, size_t* used);

// The limits as used by a session: field at most kMaxFieldSize, head at
// least large enough for the first read of a connection (4 KiB).
RequestLimits Effective(RequestLimits limits);

}  // namespace Calvorex::Web
