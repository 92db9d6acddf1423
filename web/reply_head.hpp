// The bytes of a reply's head (status line and header fields) and of the
// server's own short messages, written without Beast's serialiser: a reply
// held in memory goes out with its head as one buffer. Pure functions; the
// Date text is cached per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.hpp"

namespace Calvorex::Web {

// What the request decides about the form of its reply.
struct ReplyHead {
  unsigned version = 11;    // the request's HTTP version (10, 11)
  bool keep_alive = false;  // the connection stays open after the reply
  bool head = false;        // a HEAD request: the head only
};

// How the reply's body is framed.
struct Framing {
  std::optional<uint64_t> length;  // Content-Length; none: no such field
  bool chunked = false;            // Transfer-Encoding: chunked
  // The Connection field before the framing fields rather than after them,
  // as replies with a body of static data, a large file or a stream have
  // always been written.
  bool connection_first = false;
};

// Status line and header fields of r into out (replacing its text): Date,
// Content-Type, r's headers, the framing and the Connection field the
// version and keep-alive call for, and the empty line.
void SerializeHead(std::string& out, const Response& r, const ReplyHead& head, const Framing& framing);

// The server's answer to a request it cannot serve (status 400, 413, 431,
// ...): a text body naming the status, the request's id, and
// "Connection: close".
void SerializeErrorReply(std::string& out, int status, std::string_view request_id);

// The interim "100 Continue" line for a request of this HTTP version.
void SerializeContinue(std::string& out, unsigned version);

// The size line of a chunk of n bytes ("1f\r\n") into buf; returns its
// length. buf must hold 18 bytes.
size_t ChunkSizeLine(char* buf, size_t n);

inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The Date field's text; it changes once a second, formatted once per second
// per thread.
const std::string& CachedHttpDate();

}  // namespace Calvorex::Web
