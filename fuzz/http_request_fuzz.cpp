// libFuzzer target: requests read off a connection the way the HTTP server's
// sessions read them (the server's RequestParser with its limits, a read
// buffer bounded by the head limit, bytes arriving in arbitrary pieces,
// keep-alive requests one after another), the request made from the head
// and routed. The first request is also read at once by ParseRequest, which
// tests use to read requests as the server does: both must agree.
//
// Input: four bytes that size the pieces the peer sends, then the bytes on
// the wire. In the wire bytes, 0xFF k c stands for the byte c repeated
// ((k & 7) + 1) << ((k >> 3) % 18) times (1 byte to 1 MiB), so that small
// inputs reach the limits; 0xFF 0x00 is a plain 0xFF.
//
// An exception out of the parser is not caught: in the server it would
// leave the connection's I/O thread and end the process, so it is a finding.
#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "fuzz/fuzz_support.hpp"
#include "web/request_parser.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr size_t kMaxWire = 12u << 20;  // above the head and body limits together
constexpr int kMaxRequests = 16;

// What a session makes of one request: the request, or the status it
// answers by itself (0: none, the peer went away) before it closes.
struct ReadOutcome {
  bool complete = false;
  int status = 0;
  Web::Request request;
  std::vector<std::string> segments;
  size_t used = 0;  // bytes of the connection taken by the request
  bool keep_alive = false;
};

// A session's read of one request (web/connection.cpp ReadRequest, ReadHead,
// OnHeader, ReadBody, OnReadError): the head read with the parser stopping
// after it, the request made from the head, the body limit checked, the
// body read; each step Beast's read loop over the connection's buffer (read
// while the parser needs more, a full buffer is an overflow, the peer's
// close ends it). `next_piece` sizes what the peer sends next; wire is what
// it has not sent yet. Keep this the only place that knows how the server
// reads.
ReadOutcome ReadRequest(beast::flat_buffer& buffer, std::string_view& wire, size_t (*next_piece)(),
                        const Web::RequestLimits& limits, bool first) {
  constexpr size_t kIdleRead = 4096;
  bool idle = !first && buffer.size() == 0;
  ReadOutcome out;
  Web::RequestParser parser(limits);
  const size_t before = buffer.size() + wire.size();
  auto read = [&](bool head) -> beast::error_code {
    parser.eager(!head);
    beast::error_code ec;
    while (!(head ? parser.is_header_done() : parser.is_done())) {
      if (buffer.size() > 0) {
        size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (!ec && used == 0) ec = http::error::need_more;
        if (ec != http::error::need_more) {
          if (ec) return ec;
          continue;
        }
        ec = {};
      }
      // However the peer sent it, a session takes at most what its read
      // asks for: 4 KiB when it waits for a kept-alive connection's next
      // request, else Beast's read size (the buffer's free capacity, at
      // least 512 bytes, at most 64 KiB and what the buffer may still hold).
      size_t room = idle ? std::min(kIdleRead, buffer.max_size() - buffer.size()) : beast::read_size(buffer, 65536);
      idle = false;
      if (room == 0) return http::error::buffer_overflow;
      if (wire.empty()) {  // the peer closed
        if (!parser.got_some()) return http::error::end_of_stream;
        parser.put_eof(ec);
        return ec;
      }
      size_t n = std::min({wire.size(), next_piece(), room});
      std::memcpy(buffer.prepare(n).data(), wire.data(), n);
      buffer.commit(n);
      wire.remove_prefix(n);
    }
    return ec;
  };
  auto refused = [&](beast::error_code ec) {
    out.status = Web::StatusForParseError(ec);
    out.used = before - buffer.size() - wire.size();
    return out;
  };
  if (auto ec = read(true)) return refused(ec);
  out.keep_alive = parser.get().keep_alive();
  if (!Web::RequestFromHead(parser.get(), &out.request, &out.segments)) {
    out.status = 400;
    out.used = before - buffer.size() - wire.size();
    return out;
  }
  beast::error_code ec;
  parser.StartBody(ec);
  if (ec) return refused(ec);
  if (auto ec = read(false)) return refused(ec);
  auto msg = parser.release();
  out.request.headers.clear();  // again: a chunked body's trailer adds fields
  for (const auto& f : msg) out.request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.request.body = std::move(msg.body());
  out.complete = true;
  out.used = before - buffer.size() - wire.size();
  return out;
}

// The wire bytes with the runs expanded.
std::string Expand(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size() && out.size() < kMaxWire; ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c != 0xFF || i + 1 >= in.size()) {
      out.push_back(in[i]);
      continue;
    }
    size_t k = static_cast<unsigned char>(in[++i]);
    if (k == 0 || i + 1 >= in.size()) {
      out.push_back('\xFF');
      continue;
    }
    size_t run = ((k & 7) + 1) << ((k >> 3) % 18);  // 1 byte to 1 MiB, most of them short
    out.append(std::min(run, kMaxWire - out.size()), in[++i]);
  }
  return out;
}

uint8_t g_piece_sizes[4];
size_t g_piece = 0;
size_t g_min_piece = 1;
// 1 byte to about 512 KiB; a long input comes in at most about 4096 pieces
// (one byte at a time, megabytes take minutes under the sanitizers).
size_t NextPiece() {
  size_t s = g_piece_sizes[g_piece++ % 4];
  return std::max(g_min_piece, 1 + s * s * 8);
}

std::shared_ptr<Web::Router> MakeRouter() {
  auto router = std::make_shared<Web::Router>();
  Web::Handler ok = [](const Web::Request&) { return Web::Response{}; };
  router->Get("/*", ok, Web::Run::kInline);
  Web::Group api = router->MakeGroup("/api/v1", {});
  api.Get("/", ok);
  api.Post("/ad/user/:sam", ok);
  api.Post("/ad/group/:grp/addmember/:sam", ok);
  api.Get("/ls/asset/:item", ok);
  api.Get("/rc/state", ok);
  router->Get("/swagger/*", ok);
  return router;
}

// The request read at once agrees with the request read in pieces.
void CheckAgainstParseRequest(std::string_view bytes, const ReadOutcome& r, const Web::RequestLimits& limits) {
  Web::ParsedRequest p = Web::ParseRequest(bytes, limits);
  if (r.complete) {
    FUZZ_CHECK(p.outcome == Web::ParsedRequest::Outcome::kComplete);
    FUZZ_CHECK(p.used == r.used);
    FUZZ_CHECK(p.request.method == r.request.method && p.request.target == r.request.target);
    FUZZ_CHECK(p.request.path == r.request.path && p.request.query == r.request.query);
    FUZZ_CHECK(p.request.chunked == r.request.chunked && p.request.body == r.request.body);
    // ParseRequest keeps the head's fields; a trailer may only add to them.
    FUZZ_CHECK(p.request.headers.size() <= r.request.headers.size());
    FUZZ_CHECK(std::equal(p.request.headers.begin(), p.request.headers.end(), r.request.headers.begin()));
  } else if (r.status != 0) {
    FUZZ_CHECK(p.outcome == Web::ParsedRequest::Outcome::kRefused);
    // A head refused for its syntax (400) or its size (431) may be refused
    // for the other reason when read at once: ParseRequest hands Beast up to
    // the head limit at a time, a session at most 64 KiB (4 KiB at first),
    // and Beast checks a head's syntax as it goes only within the first
    // piece, then waits for the head's end.
    auto head = [](int status) { return status == 400 || status == 431; };
    FUZZ_CHECK(p.status == r.status || (head(p.status) && head(r.status)));
  } else {
    // The peer closed before the session could tell. Read at once, the
    // same bytes may already show a malformed or oversized head: Beast
    // checks a head's fields as it goes only in the first piece it is
    // given, and after that waits for the head's end.
    FUZZ_CHECK(p.outcome != Web::ParsedRequest::Outcome::kComplete);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  QuietLog quiet;
  std::copy(data, data + 4, g_piece_sizes);
  g_piece = 0;
  const std::string wire_bytes = Expand(std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  std::string_view wire(wire_bytes);
  g_min_piece = 1 + wire.size() / 4096;

  static const std::shared_ptr<Web::Router> router = MakeRouter();
  const Web::RequestLimits limits = Web::Effective(Web::ServerOptions().limits);
  beast::flat_buffer buffer(limits.head);  // as a session's
  for (int i = 0; i < kMaxRequests; ++i) {
    std::string_view first_bytes = wire;  // nothing is buffered before the first request
    ReadOutcome r = ReadRequest(buffer, wire, NextPiece, limits, i == 0);
    if (i == 0) CheckAgainstParseRequest(first_bytes, r, limits);
    if (!r.complete) {
      // Refused requests are answered with one of the server's statuses.
      FUZZ_CHECK(r.status == 0 || r.status == 400 || r.status == 413 || r.status == 431);
      break;
    }
    FUZZ_CHECK(r.request.body.size() <= limits.body);
    Web::Router::Match m = router->Resolve(r.request.method, r.segments);
    FUZZ_CHECK(m.handler != nullptr);
    if (!r.keep_alive) break;
    if (wire.empty() && buffer.size() == 0) break;
  }
  return 0;
}
