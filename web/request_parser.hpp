// Reading one HTTP request as the server's sessions do: a Beast parser whose
// fields are checked against RequestLimits before they are stored (so the
// field storage never throws), the mapping of parse errors to the server's
// answers, and the conversion of a parsed head into a Web::Request.
//
// ParseRequest runs the whole reading of one request over bytes held in
// memory, with the same parser, limits, buffer bound and checks as a
// session; fuzz targets and tests use it to read requests exactly as the
// server does.
// Thread-safety: a parser belongs to one connection; the functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/http_types.hpp"
#include "web/request_limits.hpp"

namespace Calvorex::Web {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using value_type = boost::beast::http::request<boost::beast::http::string_body>;

  // Sets Beast's own head limit from limits as well.
  explicit RequestParser(const RequestLimits& limits);

  // The body limit applies once the head has been accepted: a request
  // refused on its head (bad credentials) gets that answer whatever body it
  // announces. Call after the head is read; ec is set (body_limit) when the
  // announced length is over the limit.
  void StartBody(boost::beast::error_code& ec);

  value_type& get() { return m_; }
  value_type release() { return std::move(m_); }
  const RequestLimits& limits() const { return limits_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  std::size_t Append(string_view body, error_code& ec);

  RequestLimits limits_;
  value_type m_;
  size_t head_used_ = 0;     // bytes of the request line and header fields accepted
  size_t trailer_used_ = 0;  // bytes of trailer fields accepted
};

// The status the server answers a request that failed to parse with:
// 431 (head, field or trailer too large), 413 (body too large), 400 (not
// HTTP), or 0 when no answer is due (the peer went away, I/O failed).
int StatusForParseError(const boost::beast::error_code& ec);

// The text body of those answers ("431 Request Header Fields Too Large").
const char* TextForStatus(int status);

// Fills req from a parsed head: method, target, path (unescaped) and query,
// header fields, chunking; segments gets the path split for the router.
// False when the target is malformed (no leading slash after an absolute
// form's authority, a bad escape): the server answers 400.
bool RequestFromHead(const RequestParser::value_type& msg, Request* req, std::vector<std::string>* segments);

struct ParsedRequest {
  enum class Outcome { kComplete, kIncomplete, kRefused };
  Outcome outcome = Outcome::kIncomplete;
  int status = 0;     // kRefused: the status answered (400, 413, 431)
  std::string error;  // kRefused: the reason, as logged
  size_t used = 0;    // bytes of input taken by the request
  Request request;    // kComplete: the request as handlers see it (no peer data)
};

// Reads one request from bytes as a session would with these limits. The
// connection's read buffer never holds more than limits.head bytes, as in
// a session.
ParsedRequest ParseRequest(std::string_view bytes, const RequestLimits& limits);

}  // namespace Calvorex::Web
