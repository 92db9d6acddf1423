/*
 * Builds a middleware that either passes a request on to the next handler or answers it itself.
 * The first five characters of the Authorization header are matched against "basic", and whatever
 * follows the sixth is decoded, split at its first colon and compared with the captured
 * credentials. A check that fails falls through to the one 401 reply at the end, except a failed
 * decoding, which returns 500 on the spot.
 */
#include "web/basic_auth.hpp"

#include <cctype>

#include "web/reply.hpp"

namespace Calvorex::Web {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view in) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Tested after the line breaks are gone, so the loop below can read whole groups of four without
  // a bounds check. Empty input passes and yields an empty string, not nullopt.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + static_cast<size_t>(k)];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits: "YQ==" gives 24, 16, 0, 0, so n is 0x610000 and, with pad at
    // 2, only 0x61 ('a') is written.
    uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                 (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Middleware BasicAuth(std::string user, std::string password, std::string realm) {
  return [user = std::move(user), password = std::move(password), challenge = "basic realm=" + realm](
             const Request& req, const Handler& next) {
    std::string auth = req.Header("Authorization");
    constexpr size_t kWord = 5;  // "basic"
    // At least seven characters, so that something is left to decode after the separator, which is
    // itself never looked at.
    if (auth.size() > kWord + 1) {
      bool basic = true;
      for (size_t i = 0; i < kWord; ++i)
        if (std::tolower(static_cast<unsigned char>(auth[i])) != "basic"[i]) basic = false;
      if (basic) {
        auto decoded = DecodeBase64(std::string_view(auth).substr(kWord + 1));
        if (!decoded) return ErrorReply(req, 500, "Internal Server Error");
        size_t colon = decoded->find(':');
        if (colon != std::string::npos && !user.empty() && !password.empty()) {
          // Both compared in full, whatever the first one gave.
          bool user_ok = ConstantTimeEquals(std::string_view(*decoded).substr(0, colon), user);
          bool password_ok = ConstantTimeEquals(std::string_view(*decoded).substr(colon + 1), password);
          if (user_ok && password_ok) return next(req);
        }
      }
    }
    Response r = ErrorReply(req, 401, "Unauthorized");
    r.headers.emplace_back("WWW-Authenticate", challenge);
    return r;
  };
}

}  // namespace Calvorex::Web
