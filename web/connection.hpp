// One HTTP connection of the server, from accept to close: requests read
// under their deadlines, each handed to its handler (inline or on the worker
// pool), the server's own error replies, keep-alive and the polite close.
// Connection holds all of it that does not depend on the stream; the
// Session<Stream> template (session.hpp) adds the reads, writes and close of
// its stream and is instantiated once per stream type, plain and TLS each
// in a unit of its own (session_plain.cpp, session_tls.cpp). Internal to
// web/.
//
// Thread-safety: every step runs on the connection's I/O thread, except
// RequestClose (any thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>

#include "calvorex/metrics.hpp"
#include "web/connection_types.hpp"
#include "web/http_types.hpp"
#include "web/listener.hpp"
#include "web/reply_writer.hpp"
#include "web/request_parser.hpp"

namespace Calvorex::Web {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Executor executor);
  virtual ~Connection();  // unregisters from the server
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The first step, posted to the connection's I/O thread after accept.
  virtual void Begin() = 0;
  // From any thread: close the connection if it waits for a request, else
  // after the reply in progress.
  void RequestClose();

  // For the reply writer.
  // Writes the bytes whole (restarting the write limit with every part the
  // client takes), then calls fn.
  virtual void Send(asio::const_buffer bytes, Step::Fn fn) = 0;
  virtual void Send(const Buffers& bytes, Step::Fn fn) = 0;
  void ArmWrite();
  void Disarm();
  void CloseSocket();
  // Answers the request being served (a reply of the server's own).
  void WriteResponse(Response r);
  // The reply is out (ec clear) or failed: the next request, or the end.
  void OnReplyWritten(const beast::error_code& ec);
  ReplyWriter& writer() { return writer_; }
  Executor executor() const { return executor_; }
  HttpServer::Impl& server() { return *server_; }
  Step StepTo(Step::Fn fn) { return Step{shared_from_this(), fn}; }

 protected:
  enum class State { kHandshake, kIdle, kBusy, kClosing };
  // What the connection waits for, each with its own limit.
  enum class Phase { kNone, kHandshake, kIdle, kHead, kBody, kWrite };

  // The lowest layer: the TCP socket.
  virtual Socket& Lowest() = 0;
  // The stream's own reads: the first bytes of a kept-alive connection's
  // next request, the request head, the request body.
  virtual void ReadIdle() = 0;
  virtual void ReadHeader() = 0;
  virtual void ReadBody() = 0;
  // Starts the stream's own polite close (TLS close_notify); false when it
  // has none, then the socket is half-closed and drained.
  virtual bool StartShutdown() = 0;

  void Arm(Phase phase, std::chrono::milliseconds limit);
  // The next request; first for a new connection.
  void ReadRequest(bool first);
  void OnIdleRead(const beast::error_code& ec, size_t n);
  void OnHeader(const beast::error_code& ec);
  void OnReadError(const beast::error_code& ec);
  void OnRequest();
  void GracefulClose();
  // Records the peer (remote_, as the accept gave it) and sets the socket's
  // options the listener did not pass on.
  void Accepted(const tcp::endpoint& peer);

  std::shared_ptr<HttpServer::Impl> server_;
  uint64_t id_;
  Executor executor_;
  Clock::time_point deadline_at_{};
  std::string remote_;
  beast::flat_buffer buffer_;  // bounded by the head limit
  std::optional<RequestParser> parser_;
  State state_ = State::kIdle;
  bool close_requested_ = false;
  bool has_peer_ = false;
  std::string peer_cn_;
  std::shared_ptr<const std::string> peer_pem_;

 private:
  void WaitDeadline();
  void OnDeadline();
  void ReadHead();
  void WriteError(int status);
  Response Call(const Handler& handler, const Request& req);
  void Drain();

  Timer close_timer_;  // bounds the polite close
  Timer deadline_;     // bounds the handshake, reads and writes
  Phase phase_ = Phase::kNone;
  bool deadline_waiting_ = false;
  uint64_t deadline_gen_ = 0;
  ReplyWriter writer_{*this};
  std::shared_ptr<Request> req_;       // the request whose head was read
  Metrics::RequestMark mark_;          // its route, status and start, for the metrics
  std::vector<std::string> segments_;  // its path, split for the router
  bool keep_alive_ = false;
  bool request_keep_alive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
  std::string request_id_;  // of the request being served; empty between requests
  char drain_[1024];
};

}  // namespace Calvorex::Web
