/*
 * Runs Bind on hand-built requests and compares the complete error text, so a change of wording in
 * the JSON reader or in BindErrorFrom shows up here. A second test checks which members of the
 * record a successful call fills.
 */
#include "web/bind.hpp"

#include <gtest/gtest.h>

#include "calvorex/common_records.hpp"

namespace Calvorex::Web {
namespace {

TEST(Bind, Cases) {
  struct Case {
    const char* label;
    const char* content_type;
    const char* body;
    bool chunked;
    // Offsets count the bytes read up to and including the offending part: in
    // {"remote_port":"5900"} the value's closing quote is the 21st byte, and in {x the x is the
    // second.
    const char* error;  // nullptr: success
  } cases[] = {
      {"no body, no content type", "", "", false, nullptr},
      {"json body", "application/json", R"({"ADUSER":"u","remote_port":5900})", false, nullptr},
      {"json with charset", "application/json; charset=UTF-8", R"({"aduser":"u"})", false, nullptr},
      {"text/plain body", "text/plain", "x", false, "code=415, message=Unsupported Media Type, internal=<nil>"},
      {"port as text", "application/json", R"({"remote_port":"5900"})", false,
       "code=400, message=Unmarshal type error: expected=32-bit integer, got=string, field=remote_port, offset=21, "
       "internal=expected 32-bit integer for remote_port in GetInput, found string at offset 21"},
      {"malformed", "application/json", "{x", false,
       "code=400, message=Syntax error: offset=2, error=expected a member name in double quotes or '}', found 'x', "
       "internal=expected a member name in double quotes or '}', found 'x' at offset 2"},
      {"truncated", "application/json", R"({"aduser":)", false,
       "code=400, message=the JSON text ends before its value is complete at offset 10, "
       "internal=the JSON text ends before its value is complete at offset 10"},
      {"empty chunked json", "application/json", "", true,
       "code=400, message=no JSON value: the text is empty or white space, "
       "internal=no JSON value: the text is empty or white space"},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = "POST";
    if (*c.content_type) req.headers.emplace_back("Content-Type", c.content_type);
    req.body = c.body;
    // Bind returns early on an empty body unless this is set, which is how the last row reaches
    // the JSON reader and gets its error.
    req.chunked = c.chunked;
    GetInput in;
    auto err = Bind(req, in);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so an empty err is not
      // dereferenced.
      EXPECT_FALSE(err.has_value()) << c.label << ": " << err->Text();
    } else {
      ASSERT_TRUE(err.has_value()) << c.label;
      EXPECT_EQ(err->Text(), c.error) << c.label;
    }
  }
}

TEST(Bind, FillsMembersMatchedWithoutCase) {
  Request req;
  // The name is in lower case here; if Header did not find it, Bind would answer 415 and the
  // ASSERT below would fail.
  req.headers.emplace_back("content-type", "application/json");
  req.body = R"({"AdServer":"dc1","aduser":"admin","adpassword":"p","new_password":null,"ip_bind":"0.0.0.0"})";
  GetInput in;
  ASSERT_FALSE(Bind(req, in).has_value());
  EXPECT_EQ(in.adserver, "dc1");
  EXPECT_EQ(in.aduser, "admin");
  EXPECT_EQ(in.new_password, "");
  EXPECT_EQ(in.ip_bind, "0.0.0.0");
}

}  // namespace
}  // namespace Calvorex::Web
