// Basic authentication in front of every request of a server. The header
// must be longer than six characters, start with the word "basic" in any
// case and one separator character, then standard padded Base64 of
// "user:password" (split at the first colon). Credentials are compared in
// constant time. Missing, malformed or wrong: 401 with
// "WWW-Authenticate: basic realm=<realm>"; undecodable Base64: 500.
// When the configured user or password is empty every request is refused:
// an empty password is no protection. Thread-safe: holds only constants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.hpp"

namespace Calvorex::Web {

inline constexpr const char* kDefaultRealm = "Restricted";

Middleware BasicAuth(std::string user, std::string password, std::string realm = kDefaultRealm);

// Standard alphabet, padded; line breaks are skipped. nullopt when invalid.
std::optional<std::string> DecodeBase64(std::string_view in);

// Equal texts, in time that depends only on the lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace Calvorex::Web
