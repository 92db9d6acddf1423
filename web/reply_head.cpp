/*
 * Composes reply heads by appending to a caller's string, which each serialiser clears first so
 * that one buffer can be reused. A field begins with its CRLF and the status line ends without
 * one, so the closing CRLF pair both ends the last field and adds the empty line. The Date text is
 * kept per thread and needs no lock.
 */
#include "web/reply_head.hpp"

#include <chrono>
#include <cstring>

#include <boost/beast/http/status.hpp>

#include "web/reply.hpp"
#include "web/request_id.hpp"
#include "web/request_parser.hpp"
#include "web/static_files.hpp"

namespace Calvorex::Web {
namespace {

void StatusLine(std::string& out, std::string_view version, int status) {
  out.append(version);
  out.append(std::to_string(status));
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size());
}

void Field(std::string& out, std::string_view name, std::string_view value) {
  out.append("\r\n");
  out.append(name);
  out.append(": ");
  out.append(value);
}

void ConnectionField(std::string& out, const ReplyHead& head) {
  // A 1.1 connection stays open by default and a 1.0 one closes, so the field is written only
  // where the reply departs from that.
  if (head.version >= 11 && !head.keep_alive) Field(out, "Connection", "close");
  if (head.version < 11 && head.keep_alive) Field(out, "Connection", "keep-alive");
}

}  // namespace

void SerializeHead(std::string& out, const Response& r, const ReplyHead& head, const Framing& framing) {
  out.clear();
  StatusLine(out, head.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ", r.status);
  Field(out, "Date", CachedHttpDate());
  if (!r.content_type.empty()) Field(out, "Content-Type", r.content_type);
  for (const auto& [k, v] : r.headers) Field(out, k, v);
  if (framing.connection_first) ConnectionField(out, head);
  if (framing.length) Field(out, "Content-Length", std::to_string(*framing.length));
  if (framing.chunked) Field(out, "Transfer-Encoding", "chunked");
  if (!framing.connection_first) ConnectionField(out, head);
  out.append("\r\n\r\n");
}

void SerializeErrorReply(std::string& out, int status, std::string_view request_id) {
  // A status TextForStatus does not know, such as 500, gives an empty body and a Content-Length of
  // 0.
  std::string_view body = TextForStatus(status);
  out.clear();
  StatusLine(out, "HTTP/1.1 ", status);
  Field(out, "Content-Type", kTextContentType);
  Field(out, "Connection", "close");
  Field(out, kRequestIdHeader, request_id);
  Field(out, "Content-Length", std::to_string(body.size()));
  out.append("\r\n\r\n");
  out.append(body);
}

void SerializeContinue(std::string& out, unsigned version) {
  out.clear();
  // The array has no terminating zero, hence the sizeof below. Version 11 gives '1' from 11 / 10 %
  // 10 and '1' from 11 % 10.
  const char line[] = {
      'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10 % 10), '.', static_cast<char>('0' + version % 10),
      ' '};
  out.append(line, sizeof line);
  out.append("100 Continue\r\n\r\n");
}

size_t ChunkSizeLine(char* buf, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char digits[16];
  size_t len = 0;
  // Digits come out lowest first: 31 yields 'f', then '1', and the loop below reverses them to
  // "1f", for a returned length of 4. Testing after the step gives 0 its one digit.
  do {
    digits[len++] = kDigits[n & 15];
    n >>= 4;
  } while (n != 0);
  for (size_t i = 0; i < len; ++i) buf[i] = digits[len - 1 - i];
  buf[len] = '\r';
  buf[len + 1] = '\n';
  return len + 2;
}

const std::string& CachedHttpDate() {
  thread_local std::string text;
  thread_local int64_t second = -1;
  auto now = std::chrono::system_clock::now();
  int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (s != second) {
    second = s;
    text = FormatHttpDate(now);
  }
  // The reference is to this thread's own text, which a later call on the same thread may
  // overwrite.
  return text;
}

}  // namespace Calvorex::Web
