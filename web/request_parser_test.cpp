/*
 * Builds requests as text, runs them through ParseRequest and checks how the head, field and body
 * limits decide between a complete, an incomplete and a refused request. Small helpers write the
 * request bytes; a table pairs them with limits and the outcome and status expected. Two further
 * tests look at the request handed to handlers and call FieldWithinLimits directly, where the
 * running byte count can be checked after a step.
 */
#include "web/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Calvorex::Web {
namespace {

using Outcome = ParsedRequest::Outcome;

// One header line of name.size() + value_size + 4 bytes: Field("X-A", 3000) is 3007, so three such
// lines come to 9021 and exceed a head limit of 8192 though each alone fits.
std::string Field(const std::string& name, size_t value_size) {
  return name + ": " + std::string(value_size, 'a') + "\r\n";
}

std::string Get(const std::string& fields) { return "GET /x HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n"; }

// A GET of a path of path_size bytes.
std::string GetLong(size_t path_size, const std::string& fields) {
  // The slash counts toward path_size, which must be at least 1, since zero would wrap the
  // unsigned subtraction. With 3000 and a 4000-byte field value the head is 3015 + 9 + 4007 + 2 =
  // 7033 bytes; with 5000 it is 9033, over 8192.
  return "GET /" + std::string(path_size - 1, 'p') + " HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n";
}

// The argument brings its own framing: chunk size lines, the zero chunk, trailer fields if wanted
// and the closing blank line.
std::string Chunked(const std::string& body_and_trailer) {
  return "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body_and_trailer;
}

TEST(ParseRequest, LimitsAndOutcomes) {
  // Lowers the head and body limits and leaves the field limit at its default, so a 431 under
  // small comes from a total rather than from one field. The head limit also bounds the read
  // buffer, hence the 431 for a 9000-byte chunk line.
  RequestLimits small;
  small.head = 8192;
  small.body = 10;
  struct Case {
    const char* label;
    std::string input;
    RequestLimits limits;
    Outcome outcome;
    int status;
  } cases[] = {
      {"plain GET", Get(""), {}, Outcome::kComplete, 0},
      {"value at the field limit", Get(Field("X-A", kMaxFieldSize)), {}, Outcome::kComplete, 0},
      {"value one over", Get(Field("X-A", kMaxFieldSize + 1)), {}, Outcome::kRefused, 431},
      {"name at the field limit", Get(std::string(kMaxFieldSize, 'N') + ": v\r\n"), {}, Outcome::kComplete, 0},
      {"name one over", Get(std::string(kMaxFieldSize + 1, 'N') + ": v\r\n"), {}, Outcome::kRefused, 431},
      {"a field limit below Beast's", Get(Field("X-A", 101)), {1u << 20, 100, 8u << 20}, Outcome::kRefused, 431},
      {"head over its limit in small fields", Get(Field("X-A", 3000) + Field("X-B", 3000) + Field("X-C", 3000)), small,
       Outcome::kRefused, 431},
      // The request line and the fields share the head limit.
      {"long request line, fields within what it leaves", GetLong(3000, Field("X-A", 4000)), small, Outcome::kComplete,
       0},
      {"long request line, fields over what it leaves", GetLong(5000, Field("X-A", 4000)), small, Outcome::kRefused,
       431},
      {"request line over the head limit alone", GetLong(9000, ""), small, Outcome::kRefused, 431},
      {"body at its limit", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", small, Outcome::kComplete, 0},
      {"body over its limit", "POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\n", small, Outcome::kRefused, 413},
      {"chunked body over its limit", Chunked("6\r\nabcdef\r\n6\r\nabcdef\r\n0\r\n\r\n"), small, Outcome::kRefused,
       413},
      {"trailer at the field limit",
       Chunked("1\r\na\r\n0\r\n" + Field("X-T", kMaxFieldSize) + "\r\n"),
       {},
       Outcome::kComplete,
       0},
      {"trailer field one over",
       Chunked("1\r\na\r\n0\r\n" + Field("X-T", kMaxFieldSize + 1) + "\r\n"),
       {},
       Outcome::kRefused,
       431},
      {"trailer over the head limit",
       Chunked("1\r\na\r\n0\r\n" + Field("X-T", 3000) + Field("X-U", 3000) + Field("X-V", 3000) + "\r\n"), small,
       Outcome::kRefused, 431},
      {"chunk line longer than the read buffer", Chunked("1;" + std::string(9000, 'e') + "\r\na\r\n0\r\n\r\n"), small,
       Outcome::kRefused, 431},
      {"target without a slash", "GET x HTTP/1.1\r\n\r\n", {}, Outcome::kRefused, 400},
      {"bad escape in the path", "GET /%zz HTTP/1.1\r\n\r\n", {}, Outcome::kRefused, 400},
      {"not HTTP", "\x01\x02 not http\r\n\r\n", {}, Outcome::kRefused, 400},
      {"head cut short", "GET /x HTTP/1.1\r\nHost: h\r\n", {}, Outcome::kIncomplete, 0},
      {"body cut short", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", {}, Outcome::kIncomplete, 0},
  };
  for (const auto& c : cases) {
    ParsedRequest r = ParseRequest(c.input, c.limits);
    // EXPECT lets the remaining cases run after a mismatch, and the parser's own reason is printed
    // with it.
    EXPECT_EQ(r.outcome, c.outcome) << c.label << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.label;
  }
}

TEST(ParseRequest, CompleteRequestAsHandlersSeeIt) {
  std::string input = Chunked("5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n") + "GET /next";
  ParsedRequest r = ParseRequest(input, {});
  ASSERT_EQ(r.outcome, Outcome::kComplete) << r.error;
  // "GET /next" is 9 bytes; used must stop after the blank line that ends the trailer.
  EXPECT_EQ(r.used, input.size() - 9) << "the next request's bytes stay unread";
  EXPECT_EQ(r.request.method, "POST");
  EXPECT_EQ(r.request.path, "/x");
  EXPECT_EQ(r.request.body, "hello");
  EXPECT_TRUE(r.request.chunked);

  // Absolute form: the authority does not reach the path, %20 is decoded and the query stays one
  // string. The lower-case lookup must find the field sent as "Host".
  ParsedRequest q = ParseRequest("GET http://host/a%20b?pretty&x=1 HTTP/1.1\r\nHost: h\r\n\r\n", {});
  ASSERT_EQ(q.outcome, Outcome::kComplete) << q.error;
  EXPECT_EQ(q.request.path, "/a b");
  EXPECT_EQ(q.request.query, "pretty&x=1");
  EXPECT_EQ(q.request.Header("host"), "h");
}

TEST(FieldWithinLimits, CountsEveryFieldAgainstTheHead) {
  RequestLimits limits;
  limits.head = 100;
  limits.field = 40;
  // Carried from call to call, so the order of the checks below matters.
  size_t used = 0;
  EXPECT_TRUE(FieldWithinLimits("A", std::string(40, 'v'), limits, &used));
  EXPECT_EQ(used, 45u);  // name, value, ": " and CRLF
  // Refused by the field limit alone: its 46 bytes would still fit in the 55 left of the head.
  EXPECT_FALSE(FieldWithinLimits("B", std::string(41, 'v'), limits, &used));
  EXPECT_TRUE(FieldWithinLimits("C", std::string(40, 'v'), limits, &used));
  EXPECT_FALSE(FieldWithinLimits("D", std::string(6, 'v'), limits, &used)) << "11 bytes over the 10 left";
  EXPECT_EQ(used, 90u) << "a refused field costs nothing";
  EXPECT_TRUE(FieldWithinLimits("E", std::string(5, 'v'), limits, &used)) << "10 bytes: exactly what is left";
  EXPECT_EQ(used, 100u);
}

}  // namespace
}  // namespace Calvorex::Web
