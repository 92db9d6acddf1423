// Request ids: every reply carries one in X-Request-Id, and the audit trail
// names requests by it. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace Calvorex::Web {

inline constexpr const char* kRequestIdHeader = "X-Request-Id";
inline constexpr size_t kMaxRequestIdLength = 64;

// The caller's own id when it is 1 to 64 characters of A-Z, a-z, 0-9, '.',
// '_' and '-' (safe in a log line and a header); else a new random UUID.
std::string RequestIdFor(std::string_view offered);

// A version 4 (random) UUID, lower-case, 36 characters.
std::string NewRandomUuid();

}  // namespace Calvorex::Web
