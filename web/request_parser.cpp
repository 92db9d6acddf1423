#include "web/request_parser.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "calvorex/text.hpp"
#include "web/path.hpp"

namespace Calvorex::Web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// A body grows by doubling from at most this much reserved ahead: a
// declared length is only a claim until the bytes arrive.
constexpr uint64_t kBodyReserve = 64 * 1024;

// A request line's bytes beside its method and target: two spaces,
// "HTTP/1.1" and the line's end.
constexpr size_t kRequestLineOverhead = 2 + 8 + 2;

}  // namespace

RequestParser::RequestParser(const RequestLimits& limits) : limits_(Effective(limits)) {
  header_limit(limits_.head);
  // No limit while the head is read (Beast compares an announced length
  // with it at the end of the head): StartBody sets it.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::StartBody(error_code& ec) {
  ec = {};
  body_limit(limits_.body);
  if (auto n = content_length(); n && *n > limits_.body) ec = http::error::body_limit;
}

void RequestParser::on_request_impl(http::verb method, string_view method_str, string_view target, int version,
                                    error_code& ec) {
  // The request line counts against the head limit with the fields. Beast
  // measures its limit afresh from the first field on, so what the line
  // leaves becomes its limit for the fields' bytes, as it is for the fields
  // counted one by one (on_field_impl).
  const size_t line = method_str.size() + target.size() + kRequestLineOverhead;
  if (line >= limits_.head) {
    ec = http::error::header_limit;
    return;
  }
  head_used_ = line;
  header_limit(static_cast<std::uint32_t>(limits_.head - line));
  try {
    m_.target(target);
    if (method != http::verb::unknown) {
      m_.method(method);
    } else {
      m_.method_string(method_str);
    }
    m_.version(version);
  } catch (const std::exception&) {
    ec = http::error::header_limit;
  }
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value, error_code& ec) {
  // Fields after the head are a chunked body's trailer, with a budget of their own.
  size_t* used = is_header_done() ? &trailer_used_ : &head_used_;
  if (!FieldWithinLimits(name_string, value, limits_, used)) {
    ec = http::error::header_limit;
    return;
  }
  try {
    m_.insert(name, name_string, value);
  } catch (const std::exception&) {
    ec = http::error::header_limit;
  }
}

void RequestParser::on_header_impl(error_code& ec) { ec = {}; }

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& ec) {
  ec = {};
  if (!content_length) return;
  try {
    m_.body().reserve(static_cast<size_t>(std::min({*content_length, limits_.body, kBodyReserve})));
  } catch (const std::exception&) {
    ec = http::error::body_limit;
  }
}

std::size_t RequestParser::Append(string_view body, error_code& ec) {
  try {
    m_.body().append(body.data(), body.size());
  } catch (const std::exception&) {
    ec = http::error::body_limit;
    return 0;
  }
  return body.size();
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) { return Append(body, ec); }

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code& ec) { ec = {}; }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return Append(body, ec);
}

void RequestParser::on_finish_impl(error_code& ec) { ec = {}; }

int StatusForParseError(const beast::error_code& ec) {
  // buffer_overflow: a chunk line or trailer outgrew the read buffer, which
  // is bounded by the head limit.
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == http::error::need_more) return 0;
  if (ec.category() == beast::error_code(http::error::bad_method).category()) return 400;
  return 0;
}

const char* TextForStatus(int status) {
  switch (status) {
    case 400:
      return "400 Bad Request";
    case 413:
      return "413 Request Entity Too Large";
    case 431:
      return "431 Request Header Fields Too Large";
    default:
      return "";
  }
}

bool RequestFromHead(const RequestParser::value_type& msg, Request* req, std::vector<std::string>* segments) {
  req->method = std::string(msg.method_string());
  req->target = std::string(msg.target());
  std::string_view target = msg.target();
  if (target.size() > 7 && (IEquals(target.substr(0, 7), "http://") || IEquals(target.substr(0, 8), "https://"))) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) req->query = std::string(target.substr(q + 1));
  if (raw_path.empty() || raw_path.front() != '/') return false;
  auto split = SplitPath(raw_path);
  auto path = PathUnescape(raw_path);
  if (!split || !path) return false;
  *segments = std::move(*split);
  req->path = std::move(*path);
  for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req->chunked = msg.chunked();
  return true;
}

ParsedRequest ParseRequest(std::string_view bytes, const RequestLimits& limits) {
  ParsedRequest out;
  RequestParser parser(limits);
  auto refuse = [&](int status, std::string error) {
    out.outcome = ParsedRequest::Outcome::kRefused;
    out.status = status;
    out.error = std::move(error);
    return out;
  };
  // The session reads the head first (the parser stops after it), checks
  // the target, then reads the body eagerly.
  parser.eager(false);
  bool head_checked = false;
  std::vector<std::string> segments;
  size_t pos = 0;
  while (!parser.is_done()) {
    // The read buffer holds at most limits.head bytes the parser has not taken.
    size_t n = std::min<size_t>(bytes.size() - pos, parser.limits().head);
    if (n == 0) return out;  // kIncomplete: the session would wait for more
    beast::error_code ec;
    size_t used = parser.put(asio::buffer(bytes.data() + pos, n), ec);
    pos += used;
    out.used = pos;
    if (!ec && used == 0) ec = http::error::need_more;
    if (ec == http::error::need_more) {
      if (used > 0) continue;
      if (n == parser.limits().head) {
        ec = http::error::buffer_overflow;
      } else {
        return out;  // kIncomplete: the session would wait for more
      }
    }
    if (ec) {
      int status = StatusForParseError(ec);
      return refuse(status ? status : 400, ec.message());
    }
    if (parser.is_header_done() && !head_checked) {
      head_checked = true;
      if (!RequestFromHead(parser.get(), &out.request, &segments)) return refuse(400, "malformed request target");
      parser.StartBody(ec);
      if (ec) return refuse(StatusForParseError(ec), ec.message());
      parser.eager(true);
    }
  }
  auto msg = parser.release();
  out.request.body = std::move(msg.body());
  out.outcome = ParsedRequest::Outcome::kComplete;
  return out;
}

}  // namespace Calvorex::Web
