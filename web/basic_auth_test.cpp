/*
 * Sends single requests through the middleware with a handler that replies 200, so a 200 shows
 * that the request was passed on and any other status that the middleware answered by itself. The
 * Base64 decoder is also tested directly, on texts short enough to follow by hand.
 */
#include "web/basic_auth.hpp"

#include <gtest/gtest.h>

#include "web/reply.hpp"

namespace Calvorex::Web {
namespace {

TEST(BasicAuth, HeaderForms) {
  Middleware auth = BasicAuth("monitor", "pa:ss");
  Handler ok = [](const Request&) { return TextReply(200, "in"); };
  // "monitor:pa:ss" = bW9uaXRvcjpwYTpzcw==
  struct Case {
    const char* label;
    const char* header;  // nullptr: none
    int status;
  } cases[] = {
      {"right", "Basic bW9uaXRvcjpwYTpzcw==", 200},
      {"scheme in capitals", "BASIC bW9uaXRvcjpwYTpzcw==", 200},
      {"any separator character", "basic:bW9uaXRvcjpwYTpzcw==", 200},
      {"no header", nullptr, 401},
      {"other scheme", "Bearer bW9uaXRvcjpwYTpzcw==", 401},
      {"too short", "Basic ", 401},
      {"password in other case", "Basic bW9uaXRvcjpQQTpTUw==", 401},  // monitor:PA:SS
      {"no colon", "Basic bW9uaXRvcg==", 401},                        // monitor
      {"empty credentials", "Basic Og==", 401},                       // ":"
      {"two blanks", "Basic  bW9uaXRvcjpwYTpzcw==", 500},
      {"not base64", "Basic !!!!", 500},
      {"unpadded", "Basic bW9uaXRvcjpwYTpzcw", 500},
  };
  // In the "two blanks" row the first blank is the separator and the second goes to the decoder,
  // making 21 characters; that is no multiple of four, hence 500 and not 401.
  for (const auto& c : cases) {
    Request req;
    req.method = "GET";
    if (c.header) req.headers.emplace_back("Authorization", c.header);
    Response r = auth(req, ok);
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status == 401) {
      EXPECT_EQ(r.body, "{\"message\":\"Unauthorized\"}\n") << c.label;
      // An ASSERT, because the next two lines index headers[0]; a failure here ends the test with
      // the remaining rows not run.
      ASSERT_EQ(r.headers.size(), 1u) << c.label;
      EXPECT_EQ(r.headers[0].first, "WWW-Authenticate");
      EXPECT_EQ(r.headers[0].second, "basic realm=Restricted");
    }
    if (c.status == 500) {
      EXPECT_EQ(r.body, "{\"message\":\"Internal Server Error\"}\n") << c.label;
    }
  }
}

// The header decodes to an empty user and an empty password, which equal the configured ones, so
// only the emptiness check in BasicAuth keeps the handler from being called.
TEST(BasicAuth, EmptyConfiguredCredentialsRefuseEveryone) {
  Middleware auth = BasicAuth("", "");
  Handler ok = [](const Request&) { return TextReply(200, "in"); };
  Request req;
  req.headers.emplace_back("Authorization", "Basic Og==");  // ":"
  EXPECT_EQ(auth(req, ok).status, 401);
}

TEST(Base64, Decoding) {
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64("YW\r\nJj"), "abc");  // line breaks are skipped
  EXPECT_FALSE(DecodeBase64("YQ=").has_value());
  EXPECT_FALSE(DecodeBase64("Y===").has_value());
  EXPECT_FALSE(DecodeBase64("YQ==YQ==").has_value());
  EXPECT_FALSE(DecodeBase64("YQ-_").has_value());  // URL alphabet
}

}  // namespace
}  // namespace Calvorex::Web
