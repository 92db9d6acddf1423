#include "web/connection.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "calvorex/dial.hpp"
#include "calvorex/text.hpp"
#include "web/reply.hpp"
#include "web/request_id.hpp"

namespace Calvorex::Web {

namespace http = boost::beast::http;

Connection::Connection(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Executor executor)
    : server_(std::move(server)),
      id_(id),
      executor_(executor),
      buffer_(server_->limits.head),
      close_timer_(executor),
      deadline_(executor) {}

Connection::~Connection() { server_->Unregister(id_); }

void Connection::Accepted(const tcp::endpoint& peer) {
  remote_ = EndpointText(peer);
  beast::error_code ec;
  if (!server_->listener_sets_no_delay) Lowest().set_option(tcp::no_delay(true), ec);
}

void Connection::RequestClose() {
  auto self = shared_from_this();
  asio::post(executor_, [self] {
    self->close_requested_ = true;
    bool idle = self->state_ == State::kHandshake || (self->state_ == State::kIdle && self->buffer_.size() == 0 &&
                                                      (!self->parser_ || !self->parser_->got_some()));
    if (idle) {
      beast::error_code ec;
      self->Lowest().cancel(ec);
    }
  });
}

// One timer bounds whatever the connection waits for. A later deadline only
// moves deadline_at_: the timer wakes at the earlier time and waits on, so
// that most phases cost no timer update.
void Connection::Arm(Phase phase, std::chrono::milliseconds limit) {
  phase_ = phase;
  deadline_at_ = Clock::now() + limit;
  if (deadline_waiting_ && deadline_.expiry() <= deadline_at_) return;
  deadline_.expires_at(deadline_at_);
  WaitDeadline();
}

void Connection::ArmWrite() { Arm(Phase::kWrite, server_->opt.write_timeout); }

void Connection::Disarm() { phase_ = Phase::kNone; }

void Connection::WaitDeadline() {
  deadline_waiting_ = true;
  uint64_t gen = ++deadline_gen_;
  // A weak reference: a pending deadline must not keep a finished
  // connection (and a shutdown waiting for it) alive.
  std::weak_ptr<Connection> weak = shared_from_this();
  deadline_.async_wait([weak, gen](beast::error_code ec) {
    auto self = weak.lock();
    if (!self || ec || gen != self->deadline_gen_) return;
    self->OnDeadline();
  });
}

void Connection::OnDeadline() {
  deadline_waiting_ = false;
  if (phase_ == Phase::kNone || state_ == State::kClosing) return;
  if (Clock::now() < deadline_at_) {
    deadline_.expires_at(deadline_at_);
    return WaitDeadline();
  }
  const auto& o = server_->opt;
  const char* who = remote_.c_str();
  switch (phase_) {
    case Phase::kHandshake:
      Metrics::TlsHandshakeFailed(Metrics::TlsFailure::kTimeout);
      server_->log->Printf("http: TLS handshake error from %s: no handshake within %s", who,
                           LimitText(o.handshake_timeout).c_str());
      break;
    case Phase::kHead:
      server_->log->Printf("http: request error from %s: request head not received within %s", who,
                           LimitText(o.head_timeout).c_str());
      break;
    case Phase::kBody:
      server_->log->Printf("http: request error from %s: request body not received within %s", who,
                           LimitText(o.body_timeout).c_str());
      break;
    case Phase::kWrite: {
      server_->log->Printf("http: write error to %s: the client took nothing for %s", who,
                           LimitText(o.write_timeout).c_str());
      // Reset rather than closed: the system would otherwise go on holding
      // the unsent part of the reply for a client that takes none.
      beast::error_code ec;
      Lowest().set_option(asio::socket_base::linger(true, 0), ec);
      break;
    }
    case Phase::kIdle:  // a kept-alive connection left unused ends quietly
    case Phase::kNone:
      break;
  }
  CloseSocket();
}

// A new connection, or one with bytes of a pipelined request in hand, is
// under the head limit at once; a kept-alive one is under the idle limit
// until the first byte of its next request arrives.
void Connection::ReadRequest(bool first) {
  if (server_->shutting_down || close_requested_) return GracefulClose();
  state_ = State::kIdle;
  parser_.emplace(server_->limits);
  request_id_.clear();
  if (first || buffer_.size() > 0) return ReadHead();
  Arm(Phase::kIdle, server_->opt.idle_timeout);
  ReadIdle();
}

void Connection::OnIdleRead(const beast::error_code& ec, size_t n) {
  if (ec) return OnReadError(ec);
  buffer_.commit(n);
  ReadHead();
}

void Connection::ReadHead() {
  mark_.Start(server_->router->MetricBeforeRouting());
  Arm(Phase::kHead, server_->opt.head_timeout);
  ReadHeader();
}

void Connection::OnHeader(const beast::error_code& read_ec) {
  if (read_ec) return OnReadError(read_ec);
  Disarm();
  mark_.started = Metrics::Clock::now();
  state_ = State::kBusy;
  const auto& h = parser_->get();
  version_ = h.version();
  request_keep_alive_ = h.keep_alive();
  head_ = h.method() == http::verb::head;
  request_id_ = RequestIdFor(h[kRequestIdHeader]);
  req_ = std::make_shared<Request>();
  if (!RequestFromHead(h, req_.get(), &segments_)) {
    server_->log->Printf("http: request error from %s: malformed request target", remote_.c_str());
    return WriteError(400);
  }
  req_->remote_address = remote_;
  req_->request_id = request_id_;
  req_->has_peer_certificate = has_peer_;
  req_->peer_common_name = peer_cn_;
  req_->peer_certificate_pem = peer_pem_;
  if (server_->opt.head_check) {
    // Before any byte of the body is read: a refused request costs no more
    // than its head.
    std::optional<Response> early;
    try {
      early = server_->opt.head_check(*req_);
    } catch (const std::exception& e) {
      server_->log->Printf("http: check of %s %s failed: %s", req_->method.c_str(), req_->path.c_str(), e.what());
      early = ErrorReply(*req_, 500, "Internal Server Error");
    }
    if (early) {
      if (!parser_->is_done()) request_keep_alive_ = false;  // its body stays unread
      req_.reset();
      return WriteResponse(std::move(*early));
    }
  }
  beast::error_code ec;
  parser_->StartBody(ec);
  if (ec) return OnReadError(ec);
  if (h.version() >= 11 && IEquals(h[http::field::expect], "100-continue") && !parser_->is_done()) {
    SerializeContinue(writer_.out(), h.version());
    ArmWrite();
    return Send(asio::buffer(writer_.out()), [](Connection& c, const beast::error_code& ec, size_t) {
      if (ec) return;
      c.Arm(Phase::kBody, c.server_->opt.body_timeout);
      c.ReadBody();
    });
  }
  if (parser_->is_done()) return OnRequest();
  Arm(Phase::kBody, server_->opt.body_timeout);
  ReadBody();
}

void Connection::OnReadError(const beast::error_code& ec) {
  Disarm();
  if (state_ == State::kClosing) return;  // closed by a deadline or a failed write
  if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::ssl::error::stream_truncated) {
    return;  // the peer closed; the socket closes with the session
  }
  if (ec == asio::error::operation_aborted) {
    if (close_requested_) GracefulClose();
    return;
  }
  server_->log->Printf("http: request error from %s: %s", remote_.c_str(), ec.message().c_str());
  if (int status = StatusForParseError(ec)) WriteError(status);
}

// The server's own answer to a request it cannot serve; the connection ends
// after it, since the rest of its input cannot be trusted.
void Connection::WriteError(int status) {
  mark_.Finish(status);
  keep_alive_ = false;
  state_ = State::kBusy;
  SerializeErrorReply(writer_.out(), status, request_id_.empty() ? NewRandomUuid() : request_id_);
  ArmWrite();
  Send(asio::buffer(writer_.out()), [](Connection& c, const beast::error_code& ec, size_t) {
    if (ec) return;
    c.GracefulClose();
  });
}

void Connection::OnRequest() {
  Disarm();
  RequestParser::value_type msg = parser_->release();
  std::shared_ptr<Request> req = std::move(req_);
  req->headers.clear();  // again: a chunked body's trailer adds fields
  for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req->body = std::move(msg.body());

  Router::Match m = server_->router->Resolve(req->method, segments_);
  for (auto& [k, v] : m.params) req->params[k] = std::move(v);
  mark_.route = m.metric;
  const Handler* handler = m.handler;  // owned by the router, which outlives the server
  if (m.run == Run::kInline) return WriteResponse(Call(*handler, *req));
  auto self = shared_from_this();
  server_->pool.Submit([self, req, handler] {
    Response r = self->Call(*handler, *req);
    asio::post(self->executor_, [self, r = std::move(r)]() mutable { self->WriteResponse(std::move(r)); });
  });
}

Response Connection::Call(const Handler& handler, const Request& req) {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    server_->log->Printf("http: handler of %s %s failed: %s", req.method.c_str(), req.path.c_str(), e.what());
  } catch (...) {
    server_->log->Printf("http: handler of %s %s failed", req.method.c_str(), req.path.c_str());
  }
  return ErrorReply(req, 500, "Internal Server Error");
}

void Connection::WriteResponse(Response r) {
  mark_.status = r.status;
  if (std::none_of(r.headers.begin(), r.headers.end(),
                   [](const auto& h) { return IEquals(h.first, kRequestIdHeader); })) {
    r.headers.emplace_back(kRequestIdHeader, request_id_.empty() ? NewRandomUuid() : request_id_);
  }
  keep_alive_ = request_keep_alive_ && !close_requested_ && !server_->shutting_down;
  ArmWrite();
  writer_.Write(std::move(r), ReplyHead{version_, keep_alive_, head_});
}

void Connection::OnReplyWritten(const beast::error_code& ec) {
  mark_.Finish();
  keep_alive_ = writer_.keep_alive();
  writer_.Reset();
  if (ec) return;  // the peer is gone; the socket closes with the session
  if (!keep_alive_) return GracefulClose();
  ReadRequest(false);
}

// Ends the connection politely: TLS close_notify (waiting a bounded time for
// the peer's), or a half-close and a short drain so that the peer reads the
// last reply before the socket goes.
void Connection::GracefulClose() {
  if (state_ == State::kClosing) return;
  bool handshook = state_ != State::kHandshake;
  state_ = State::kClosing;
  Disarm();  // the close has a bound of its own
  auto self = shared_from_this();
  // Whatever the peer does, the socket is closed when the wait is over; the
  // pending shutdown or drain then ends with operation_aborted.
  close_timer_.expires_after(server_->opt.tls_close_wait);
  close_timer_.async_wait([self](beast::error_code ec) {
    if (!ec) self->CloseSocket();
  });
  if (handshook && StartShutdown()) return;
  beast::error_code ec;
  Lowest().shutdown(tcp::socket::shutdown_send, ec);
  Drain();
}

void Connection::Drain() {
  Lowest().async_read_some(asio::buffer(drain_), StepTo([](Connection& c, const beast::error_code& ec, size_t) {
                             if (ec) return c.CloseSocket();
                             c.Drain();
                           }));
}

void Connection::CloseSocket() {
  state_ = State::kClosing;
  Disarm();
  beast::error_code ec;
  Lowest().close(ec);
  close_timer_.cancel();
  deadline_.cancel();
  deadline_waiting_ = false;
  ++deadline_gen_;
}

}  // namespace Calvorex::Web
