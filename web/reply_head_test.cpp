/*
 * Checks the handwritten heads byte for byte, so field order and spacing count as much as content.
 * Two tests build the same message with Beast and compare the output; there the fields must be set
 * in the order the serialisers write them. The other two compare with literal text, for the heads
 * of in-memory replies and for chunk size lines.
 */
#include "web/reply_head.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include <boost/beast/http.hpp>

#include "web/reply.hpp"
#include "web/request_id.hpp"
#include "web/request_parser.hpp"

namespace Calvorex::Web {
namespace {

namespace http = boost::beast::http;

// What Beast's serialiser writes for a message: the bytes clients got from
// the server before its heads were written by hand.
template <class Body>
std::string BeastBytes(http::response<Body>& m) {
  std::ostringstream s;
  s << m;
  return s.str();
}

TEST(ReplyHead, ErrorRepliesAndContinueAreWhatBeastWrote) {
  for (int status : {400, 413, 431, 500}) {
    http::response<http::string_body> m(static_cast<http::status>(status), 11);
    m.set(http::field::content_type, kTextContentType);
    m.set(http::field::connection, "close");
    m.set(kRequestIdHeader, "id-1");
    m.body() = TextForStatus(status);
    // Adds Content-Length last, as SerializeErrorReply does; for 500 the body is empty and the
    // field says 0.
    m.prepare_payload();
    // Old text in the buffer shows that the serialiser replaces it rather than appending.
    std::string out = "left over";
    SerializeErrorReply(out, status, "id-1");
    EXPECT_EQ(out, BeastBytes(m)) << status;
  }
  // 12 shows that the digits are worked out from the version and are not a fixed "1.1".
  for (unsigned version : {11u, 12u}) {
    http::response<http::empty_body> m(http::status::continue_, version);
    std::string out;
    SerializeContinue(out, version);
    EXPECT_EQ(out, BeastBytes(m)) << version;
  }
}

// The heads of replies with a body of static data, a large file or a stream
// (connection_first) as Beast wrote them, for each version and keep-alive.
TEST(ReplyHead, ConnectionFirstHeadsAreWhatBeastWrote) {
  Response r;
  r.status = 206;
  r.content_type = "application/octet-stream";
  r.headers = {{"Content-Range", "bytes 0-9/20"}, {"X-Request-Id", "id-2"}};
  for (unsigned version : {10u, 11u}) {
    for (bool keep_alive : {false, true}) {
      for (bool chunked : {false, true}) {
        SCOPED_TRACE(testing::Message() << "version " << version << " keep-alive " << keep_alive << " chunked "
                                        << chunked);
        http::response<http::empty_body> m(static_cast<http::status>(r.status), version);
        m.set(http::field::date, CachedHttpDate());
        m.set(http::field::content_type, r.content_type);
        for (const auto& [k, v] : r.headers) m.insert(k, v);
        // Must come before the framing calls: a Connection field is added here when the version's
        // default does not fit, and connection_first puts it ahead of the length.
        m.keep_alive(keep_alive);
        if (chunked) {
          m.chunked(true);
        } else {
          m.content_length(10);
        }
        std::string out;
        // Either a length or chunked is given, not both. Version 10 with chunked is compared too,
        // though ReplyWriter chunks only from 11 on.
        Framing framing{chunked ? std::nullopt : std::optional<uint64_t>(10), chunked, true};
        SerializeHead(out, r, ReplyHead{version, keep_alive, false}, framing);
        std::ostringstream head;
        head << m.base();  // the head alone: a chunked empty body would add its last chunk
        EXPECT_EQ(out, head.str());
      }
    }
  }
}

TEST(ReplyHead, InMemoryHeadsPutTheLengthBeforeConnection) {
  Response r;
  r.status = 404;
  struct Case {
    unsigned version;
    bool keep_alive;
    std::optional<uint64_t> length;
    std::string tail;  // after the Date field
  } cases[] = {
      {11, true, 5, "\r\nContent-Length: 5\r\n\r\n"},
      {11, false, 5, "\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {10, true, 0, "\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {10, false, std::nullopt, "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // connection_first keeps its default of false, so Connection follows the length; only the two
    // cases that depart from their version's default have that field in tail.
    SerializeHead(out, r, ReplyHead{c.version, c.keep_alive, false}, Framing{c.length});
    std::string expected =
        std::string(c.version >= 11 ? "HTTP/1.1" : "HTTP/1.0") + " 404 Not Found\r\nDate: " + CachedHttpDate() + c.tail;
    EXPECT_EQ(out, expected) << c.version << " " << c.keep_alive;
  }
}

TEST(ReplyHead, ChunkSizeLines) {
  // 15 and 16 straddle the step to a second digit, 0 must still give one, and SIZE_MAX fills all
  // 18 bytes of buf where size_t has 64 bits: 16 digits and CRLF.
  struct Case {
    size_t n;
    const char* line;
  } cases[] = {{0, "0\r\n"},   {1, "1\r\n"},          {15, "f\r\n"},
               {16, "10\r\n"}, {262144, "40000\r\n"}, {SIZE_MAX, "ffffffffffffffff\r\n"}};
  for (const auto& c : cases) {
    char buf[18];
    size_t len = ChunkSizeLine(buf, c.n);
    // ChunkSizeLine writes no terminating zero, so the length is passed.
    EXPECT_EQ(std::string(buf, len), c.line) << c.n;
  }
}

}  // namespace
}  // namespace Calvorex::Web
