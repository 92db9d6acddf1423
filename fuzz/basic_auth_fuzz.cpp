// libFuzzer target: the manager server's Authorization header through the
// basic-authentication middleware, and the Base64 decoding beneath it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "web/basic_auth.hpp"

using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;

namespace {

constexpr std::string_view kUser = "monitor";
constexpr std::string_view kPassword = "s3cret:pw";

std::string EncodeBase64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog quiet;
  std::string_view header(reinterpret_cast<const char*>(data), size);

  // Decoding: three bytes per four characters less the padding, and what
  // decoded encodes to a text that decodes to the same bytes.
  if (auto decoded = Web::DecodeBase64(header)) {
    size_t chars = 0;
    for (char c : header) chars += c != '\r' && c != '\n';
    FUZZ_CHECK(chars % 4 == 0);
    FUZZ_CHECK(decoded->size() <= chars / 4 * 3 && decoded->size() + 2 >= chars / 4 * 3);
    auto again = Web::DecodeBase64(EncodeBase64(*decoded));
    FUZZ_CHECK(again && *again == *decoded);
  }

  static const Web::Middleware auth = Web::BasicAuth(std::string(kUser), std::string(kPassword));
  Web::Request req;
  req.method = "GET";
  req.path = "/agentstatus";
  req.headers.emplace_back("Authorization", std::string(header));
  bool called = false;
  Web::Response r = auth(req, [&](const Web::Request&) {
    called = true;
    return Web::Response{};
  });
  // Only the configured pair gets through.
  if (called) {
    FUZZ_CHECK(r.status == 200);
    auto decoded = Web::DecodeBase64(header.substr(6));
    FUZZ_CHECK(decoded && *decoded == std::string(kUser) + ":" + std::string(kPassword));
  } else {
    FUZZ_CHECK(r.status == 401 || r.status == 500);
    bool challenge = false;
    for (const auto& [k, v] : r.headers) challenge |= k == "WWW-Authenticate";
    FUZZ_CHECK(challenge == (r.status == 401));
  }
  // The password never shows in a reply.
  FUZZ_CHECK(r.body.find(kPassword) == std::string::npos);
  return 0;
}
