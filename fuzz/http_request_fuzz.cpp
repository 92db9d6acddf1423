// libFuzzer target: requests read off a connection the way the HTTP server
// reads them (Beast's request parser with the server's header and body
// limits, bytes arriving in arbitrary pieces, keep-alive requests one after
// another), then the request target split into path and query and routed.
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
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz/fuzz_support.hpp"
#include "web/path.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

using Calvorex::Fuzz::QuietLog;
namespace Web = Calvorex::Web;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr size_t kMaxWire = 12u << 20;  // above the header and body limits together
constexpr int kMaxRequests = 16;

// What the server makes of one request: a status it answers by itself
// (0: none, the request goes to a handler), and the request when read.
struct ReadOutcome {
  int status = 0;
  bool close = false;  // the connection ends after it
  beast::error_code error;
  std::optional<http::request<http::string_body>> message;
};

// The server's read of one request (web/server.cpp ReadRequest, OnHeader,
// ReadBody, OnReadError): a fresh parser with the server's limits, fed from
// the connection's buffer, the peer's pieces appended as they arrive.
// `next_piece` gives the size of the next piece; wire is what is left to
// arrive. Keep this the only place that knows how the server reads.
ReadOutcome ReadRequest(beast::flat_buffer& buffer, std::string_view& wire, size_t (*next_piece)()) {
  const Web::ServerOptions opt;
  http::request_parser<http::string_body> parser;
  parser.header_limit(opt.header_limit);
  parser.body_limit(opt.body_limit);
  ReadOutcome out;
  beast::error_code ec;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
      } else if (ec) {
        break;
      } else if (used > 0) {
        continue;
      }
    }
    if (wire.empty()) {  // the peer closed
      if (!parser.got_some()) {
        ec = http::error::end_of_stream;
        break;
      }
      parser.put_eof(ec);  // an error, or the end of a body that runs to the close
      break;
    }
    size_t n = std::min(wire.size(), next_piece());
    auto dst = buffer.prepare(n);
    std::memcpy(dst.data(), wire.data(), n);
    buffer.commit(n);
    wire.remove_prefix(n);
  }
  if (ec) {
    out.close = true;
    out.error = ec;
    if (ec == http::error::header_limit)
      out.status = 431;
    else if (ec == http::error::body_limit)
      out.status = 413;
    else if (ec == http::error::end_of_stream || ec == http::error::partial_message)
      out.status = 0;
    else if (ec.category() == beast::error_code(http::error::bad_method).category())
      out.status = 400;
    return out;
  }
  out.message = parser.release();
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

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The server's conversion of a request target (web/server.cpp OnRequest).
void Route(const http::request<http::string_body>& msg) {
  static const std::shared_ptr<Web::Router> router = MakeRouter();
  std::string_view target = msg.target();
  if (target.size() > 7 && (IEquals(target.substr(0, 7), "http://") || IEquals(target.substr(0, 8), "https://"))) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  std::string_view raw_path = target.substr(0, target.find('?'));
  if (raw_path.empty() || raw_path.front() != '/') return;  // 400
  auto segments = Web::SplitPath(raw_path);
  auto path = Web::PathUnescape(raw_path);
  FUZZ_CHECK(segments.has_value() == path.has_value());
  if (!segments) return;  // 400
  Web::Router::Match m = router->Resolve(std::string(msg.method_string()), *segments);
  FUZZ_CHECK(m.handler != nullptr);
  for (const auto& [name, value] : m.params) FUZZ_CHECK(value.size() <= raw_path.size());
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

  const Web::ServerOptions opt;
  beast::flat_buffer buffer;
  for (int i = 0; i < kMaxRequests; ++i) {
    ReadOutcome r = ReadRequest(buffer, wire, NextPiece);
    if (!r.message) {
      // Every malformed request is answered, unless the peer went away.
      FUZZ_CHECK(r.close);
      FUZZ_CHECK(r.status != 0 || r.error == http::error::end_of_stream || r.error == http::error::partial_message);
      break;
    }
    const auto& msg = *r.message;
    FUZZ_CHECK(msg.body().size() <= opt.body_limit);
    if (!msg.chunked() && msg.has_content_length()) {
      std::string_view text = msg[http::field::content_length];
      uint64_t length = 0;
      auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
      FUZZ_CHECK(err == std::errc() && msg.body().size() == length);
    }
    Route(msg);
    if (!msg.keep_alive()) break;
    if (wire.empty() && buffer.size() == 0) break;
  }
  return 0;
}
