#include "web/server.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>

#include "calvorex/text.hpp"
#include "platform/limits.hpp"
#include "web/reply.hpp"
#include "web/request_parser.hpp"
#include "web/stream_reply.hpp"
#include "web/static_files.hpp"
#include "web/worker_pool.hpp"

namespace Calvorex::Web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// A byte range of a file as a Beast body, read in chunks while it is sent.
struct FileRangeBody {
  struct value_type {
    beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  static uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& v) : v_(v), remain_(v.length) {}
    void init(beast::error_code& ec) { v_.file.seek(v_.offset, ec); }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      if (remain_ == 0) {
        ec = {};
        return boost::none;
      }
      size_t want = static_cast<size_t>(std::min<uint64_t>(remain_, sizeof buf_));
      size_t n = v_.file.read(buf_, want, ec);
      if (ec) return boost::none;
      if (n == 0) {  // the file shrank while being sent
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      remain_ -= n;
      return {{const_buffers_type(buf_, n), remain_ > 0}};
    }

   private:
    value_type& v_;
    uint64_t remain_;
    char buf_[16384];
  };
};

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

// The subject's common name (the last one when there are several) and the
// PEM text of the client's certificate.
void PeerCertificate(SSL* ssl, bool* has, std::string* common_name, std::shared_ptr<const std::string>* pem) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  *has = cert != nullptr;
  if (!cert) return;
  X509_NAME* subject = X509_get_subject_name(cert);
  int idx = -1, last = -1;
  while ((idx = X509_NAME_get_index_by_NID(subject, NID_commonName, idx)) >= 0) last = idx;
  if (last >= 0) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n >= 0) common_name->assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    *pem = std::make_shared<const std::string>(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
}

// Sockets bound to their I/O thread's context by type: no type-erased
// executor on every operation.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// Files up to this size are read whole and sent with their header at once.
constexpr uint64_t kSmallFile = 64 * 1024;

constexpr std::string_view kHttpToHttps =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

// The first read of a TLS connection, and of a kept-alive one waiting for its
// next request.
constexpr size_t kFirstRead = 4096;

using Clock = std::chrono::steady_clock;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

// "30s", "1500ms": a limit as the log lines name it.
std::string LimitText(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

// Runs one I/O thread. A failure that escapes a connection's handler (none
// is expected: parse errors are error codes) ends that handler, and with it
// the connection whose handler it was, never the process.
void RunContext(asio::io_context& ctx, ServerLog& log) {
  while (true) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      log.Printf("http: connection error: %s; connection closed", e.what());
    } catch (...) {
      log.Printf("http: connection error: unknown failure; connection closed");
    }
  }
}

}  // namespace

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // From any thread: close the connection if it waits for a request, else
  // after the reply in progress.
  virtual void RequestClose() = 0;
};

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::shared_ptr<const Router> r, std::shared_ptr<ServerLog> l, ServerOptions o)
      : router(std::move(r)), log(std::move(l)), opt(std::move(o)), limits(Effective(opt.limits)),
        pool(opt.max_workers) {}

  void Accept();
  void Refuse(Socket& socket, size_t open);
  void Register(uint64_t id, std::weak_ptr<SessionBase> s) {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    sessions.emplace(id, std::move(s));
  }
  void Unregister(uint64_t id) {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    sessions.erase(id);
    if (sessions.empty()) sessions_cv.notify_all();
  }

  std::shared_ptr<const Router> router;
  std::shared_ptr<ServerLog> log;
  ServerOptions opt;
  RequestLimits limits;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<ssl::context>> tls;  // one per context; empty: plain HTTP
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::string listen_text;
  size_t next_context = 0;  // used on the acceptor's thread only
  // Connections refused over the cap since the last line saying so, and
  // when that line was written (acceptor's thread only).
  uint64_t refused_unlogged = 0;
  std::optional<Clock::time_point> refusal_logged;
  WorkerPool pool;
  std::atomic<bool> shutting_down{false};
  bool started = false;
  bool stopped = false;  // Shutdown completed: threads joined

  std::mutex sessions_mutex;
  std::condition_variable sessions_cv;
  std::unordered_map<uint64_t, std::weak_ptr<SessionBase>> sessions;
  uint64_t next_id = 0;
};

template <bool kTls>
class Session : public SessionBase, public std::enable_shared_from_this<Session<kTls>> {
 public:
  using Stream = std::conditional_t<kTls, beast::ssl_stream<Socket>, Socket>;

  Session(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket, ssl::context* ctx)
      : server_(std::move(server)), id_(id), stream_(MakeStream(std::move(socket), ctx)),
        close_timer_(stream_.get_executor()), deadline_(stream_.get_executor()), buffer_(server_->limits.head) {
    beast::error_code ec;
    auto ep = Lowest().remote_endpoint(ec);
    remote_ = ec ? std::string("unknown") : EndpointText(ep);
    Lowest().set_option(tcp::no_delay(true), ec);
  }
  ~Session() override { server_->Unregister(id_); }

  void Begin() {
    if (server_->shutting_down) return;  // dropped: the destructor unregisters
    if constexpr (kTls) {
      state_ = State::kHandshake;
      Arm(Phase::kHandshake, server_->opt.handshake_timeout);
      auto self = this->shared_from_this();
      Lowest().async_read_some(
          buffer_.prepare(kFirstRead), [self](beast::error_code ec, size_t n) { self->OnFirstBytes(ec, n); });
    } else {
      ReadRequest(true);
    }
  }

  void RequestClose() override {
    auto self = this->shared_from_this();
    asio::post(stream_.get_executor(), [self] {
      self->close_requested_ = true;
      bool idle = self->state_ == State::kHandshake ||
                  (self->state_ == State::kIdle && self->buffer_.size() == 0 &&
                   (!self->parser_ || !self->parser_->got_some()));
      if (idle) {
        beast::error_code ec;
        self->Lowest().cancel(ec);
      }
    });
  }

 private:
  enum class State { kHandshake, kIdle, kBusy, kClosing };
  // What the connection waits for, each with its own limit.
  enum class Phase { kNone, kHandshake, kIdle, kHead, kBody, kWrite };

  // The stream as replies see it: every write to the socket restarts the
  // write limit, so a reply of any size goes out as long as the client
  // keeps taking it.
  struct Writer {
    using executor_type = typename Stream::executor_type;
    Session* s;
    executor_type get_executor() { return s->stream_.get_executor(); }
    template <class Buffers, class WriteHandler>
    void async_write_some(const Buffers& buffers, WriteHandler&& handler) {
      s->deadline_at_ = Clock::now() + s->server_->opt.write_timeout;
      s->stream_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }
  };

  Socket& Lowest() { return beast::get_lowest_layer(stream_); }

  static Stream MakeStream(Socket&& socket, ssl::context* ctx) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *ctx);
    } else {
      return Stream(std::move(socket));
    }
  }

  // One timer bounds whatever the connection waits for. A later deadline
  // only moves deadline_at_: the timer wakes at the earlier time and waits
  // on, so that most phases cost no timer update.
  void Arm(Phase phase, std::chrono::milliseconds limit) {
    phase_ = phase;
    deadline_at_ = Clock::now() + limit;
    if (deadline_waiting_ && deadline_.expiry() <= deadline_at_) return;
    deadline_.expires_at(deadline_at_);
    WaitDeadline();
  }

  void Disarm() { phase_ = Phase::kNone; }

  void WaitDeadline() {
    deadline_waiting_ = true;
    uint64_t gen = ++deadline_gen_;
    // A weak reference: a pending deadline must not keep a finished
    // connection (and a shutdown waiting for it) alive.
    std::weak_ptr<Session> weak = this->shared_from_this();
    deadline_.async_wait([weak, gen](beast::error_code ec) {
      auto self = weak.lock();
      if (!self || ec || gen != self->deadline_gen_) return;
      self->OnDeadline();
    });
  }

  void OnDeadline() {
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
        // Reset rather than closed: the system would otherwise go on
        // holding the unsent part of the reply for a client that takes none.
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

  void OnFirstBytes(beast::error_code ec, size_t n) {
    if (ec) {
      if (ec != asio::error::operation_aborted)
        server_->log->Printf("http: TLS handshake error from %s: %s", remote_.c_str(),
                             ec == asio::error::eof ? "EOF" : ec.message().c_str());
      return;  // the socket closes with the session
    }
    buffer_.commit(n);
    auto first = static_cast<const unsigned char*>(buffer_.data().data())[0];
    auto self = this->shared_from_this();
    if (first != 0x16) {  // not a TLS handshake record: most likely plain HTTP
      server_->log->Printf("http: TLS handshake error from %s: client sent an HTTP request to an HTTPS server",
                           remote_.c_str());
      Arm(Phase::kWrite, server_->opt.write_timeout);
      asio::async_write(Lowest(), asio::buffer(kHttpToHttps.data(), kHttpToHttps.size()),
                        [self](beast::error_code, size_t) { self->CloseSocket(); });
      return;
    }
    if constexpr (kTls) {
      stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                              [self](beast::error_code ec, size_t used) { self->OnHandshake(ec, used); });
    }
  }

  void OnHandshake(beast::error_code ec, size_t used) {
    buffer_.consume(used);
    if (ec) {
      if (ec != asio::error::operation_aborted)
        server_->log->Printf("http: TLS handshake error from %s: %s", remote_.c_str(), ec.message().c_str());
      return;
    }
    if constexpr (kTls) PeerCertificate(stream_.native_handle(), &has_peer_, &peer_cn_, &peer_pem_);
    ReadRequest(true);
  }

  // The next request. A new connection, or one with bytes of a pipelined
  // request in hand, is under the head limit at once; a kept-alive one is
  // under the idle limit until the first byte of its next request arrives.
  void ReadRequest(bool first) {
    if (server_->shutting_down || close_requested_) return GracefulClose();
    state_ = State::kIdle;
    parser_.emplace(server_->limits);
    if (first || buffer_.size() > 0) return ReadHead();
    Arm(Phase::kIdle, server_->opt.idle_timeout);
    auto self = this->shared_from_this();
    stream_.async_read_some(buffer_.prepare(std::min(kFirstRead, buffer_.max_size())),
                            [self](beast::error_code ec, size_t n) {
                              if (ec) return self->OnReadError(ec);
                              self->buffer_.commit(n);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    Arm(Phase::kHead, server_->opt.head_timeout);
    auto self = this->shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_,
                            [self](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    Disarm();
    state_ = State::kBusy;
    const auto& h = parser_->get();
    version_ = h.version();
    request_keep_alive_ = h.keep_alive();
    head_ = h.method() == http::verb::head;
    req_ = std::make_shared<Request>();
    if (!RequestFromHead(h, req_.get(), &segments_)) {
      server_->log->Printf("http: request error from %s: malformed request target", remote_.c_str());
      return WriteError(400);
    }
    req_->remote_address = remote_;
    req_->has_peer_certificate = has_peer_;
    req_->peer_common_name = peer_cn_;
    req_->peer_certificate_pem = peer_pem_;
    if (server_->opt.head_check) {
      // Before any byte of the body is read: a refused request costs no
      // more than its head.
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
    parser_->StartBody(ec);
    if (ec) return OnReadError(ec);
    auto self = this->shared_from_this();
    if (h.version() >= 11 && IEquals(h[http::field::expect], "100-continue") && !parser_->is_done()) {
      continue_.emplace(http::status::continue_, h.version());
      Arm(Phase::kWrite, server_->opt.write_timeout);
      http::async_write(writer_, *continue_, [self](beast::error_code ec, size_t) {
        if (ec) return;
        self->ReadBody();
      });
      return;
    }
    if (parser_->is_done()) return OnRequest();
    ReadBody();
  }

  void ReadBody() {
    Arm(Phase::kBody, server_->opt.body_timeout);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, size_t) {
      if (ec) return self->OnReadError(ec);
      self->OnRequest();
    });
  }

  void OnReadError(beast::error_code ec) {
    Disarm();
    if (state_ == State::kClosing) return;  // closed by a deadline or a failed write
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == ssl::error::stream_truncated) {
      return;  // the peer closed; the socket closes with the session
    }
    if (ec == asio::error::operation_aborted) {
      if (close_requested_) GracefulClose();
      return;
    }
    server_->log->Printf("http: request error from %s: %s", remote_.c_str(), ec.message().c_str());
    if (int status = StatusForParseError(ec)) WriteError(status);
  }

  // The framework's own answer to a request it cannot serve; the
  // connection ends after it, since the rest of its input cannot be trusted.
  void WriteError(int status) {
    keep_alive_ = false;
    state_ = State::kBusy;
    res_.emplace(static_cast<http::status>(status), 11);
    res_->set(http::field::content_type, kTextContentType);
    res_->set(http::field::connection, "close");
    res_->body() = TextForStatus(status);
    res_->prepare_payload();
    Arm(Phase::kWrite, server_->opt.write_timeout);
    auto self = this->shared_from_this();
    http::async_write(writer_, *res_, [self](beast::error_code ec, size_t) {
      if (ec) return;
      self->GracefulClose();
    });
  }

  void OnRequest() {
    Disarm();
    http::request<http::string_body> msg = parser_->release();
    std::shared_ptr<Request> req = std::move(req_);
    req->headers.clear();  // again: a chunked body's trailer adds fields
    for (const auto& f : msg) req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req->body = std::move(msg.body());

    Router::Match m = server_->router->Resolve(req->method, segments_);
    for (auto& [k, v] : m.params) req->params[k] = std::move(v);
    const Handler* handler = m.handler;  // owned by the router, which outlives the server
    if (m.run == Run::kInline) return WriteResponse(Call(*handler, *req));
    auto self = this->shared_from_this();
    server_->pool.Submit([self, req, handler] {
      Response r = self->Call(*handler, *req);
      asio::post(self->stream_.get_executor(), [self, r = std::move(r)]() mutable { self->WriteResponse(std::move(r)); });
    });
  }

  Response Call(const Handler& handler, const Request& req) {
    try {
      return handler(req);
    } catch (const std::exception& e) {
      server_->log->Printf("http: handler of %s %s failed: %s", req.method.c_str(), req.path.c_str(), e.what());
    } catch (...) {
      server_->log->Printf("http: handler of %s %s failed", req.method.c_str(), req.path.c_str());
    }
    return ErrorReply(req, 500, "Internal Server Error");
  }

  template <class Message>
  void SetCommon(Message& m, const Response& r) {
    m.set(http::field::date, CachedHttpDate());
    if (!r.content_type.empty()) m.set(http::field::content_type, r.content_type);
    for (const auto& [k, v] : r.headers) m.insert(k, v);
    m.keep_alive(keep_alive_);
  }

  void WriteResponse(Response r) {
    keep_alive_ = request_keep_alive_ && !close_requested_ && !server_->shutting_down;
    Arm(Phase::kWrite, server_->opt.write_timeout);
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, size_t) { self->OnWritten(ec); };
    auto status = static_cast<http::status>(r.status);
    bool no_body = head_ || r.head_only;

    if (r.stream && !no_body) return StartStream(std::move(r));

    if (!r.file_path.empty() && !no_body) {
      beast::error_code ec;
      FileRangeBody::value_type body;
      body.file.open(r.file_path.c_str(), beast::file_mode::scan, ec);
      uint64_t size = ec ? 0 : body.file.size(ec);
      if (ec) {
        Request stub;
        stub.method = head_ ? "HEAD" : "GET";
        return WriteResponse(ErrorReply(stub, 404, "Not Found"));
      }
      body.offset = std::min(r.file_offset, size);
      body.length = r.file_length < 0 ? size - body.offset
                                      : std::min<uint64_t>(static_cast<uint64_t>(r.file_length), size - body.offset);
      if (body.length <= kSmallFile) {
        // Read at once and sent with the header as one buffer.
        SerializeHead(r, body.length);
        size_t head = out_.size();
        out_.resize(head + body.length);
        size_t got = 0;
        body.file.seek(body.offset, ec);
        while (!ec && got < body.length) {
          size_t n = body.file.read(out_.data() + head + got, body.length - got, ec);
          if (n == 0) break;
          got += n;
        }
        if (ec || got != body.length) {  // the file shrank or failed: the reply cannot be made whole
          return OnWritten(ec ? ec : beast::errc::make_error_code(beast::errc::io_error));
        }
        return asio::async_write(writer_, asio::buffer(out_), std::move(done));
      }
      file_res_.emplace();
      file_res_->result(status);
      file_res_->version(version_);
      file_res_->body() = std::move(body);
      SetCommon(*file_res_, r);
      file_res_->prepare_payload();
      return http::async_write(writer_, *file_res_, std::move(done));
    }

    if (!r.body_view.empty() && !no_body) {
      view_res_.emplace(status, version_);
      SetCommon(*view_res_, r);
      view_res_->body() = http::span_body<const char>::value_type(r.body_view.data(), r.body_view.size());
      view_res_->prepare_payload();
      return http::async_write(writer_, *view_res_, std::move(done));
    }

    // Every other reply is held in memory: written with its header as one
    // buffer, so that a small one goes out over TLS as one record in one send.
    std::optional<uint64_t> length;
    bool with_body = false;
    if (r.status == 304 || r.status == 204 || r.status < 200) {
      // no body and no length
    } else if (r.head_only) {
      length = 0;
    } else if (head_ && r.stream) {
      // the length of a streamed body is not known in advance
    } else if (head_) {
      uint64_t n = r.body_view.empty() ? r.body.size() : r.body_view.size();
      if (!r.file_path.empty()) {
        std::error_code fec;
        n = r.file_length >= 0 ? static_cast<uint64_t>(r.file_length) : std::filesystem::file_size(r.file_path, fec);
      }
      length = n;
    } else {
      length = r.body.size();
      with_body = true;
    }
    SerializeHead(r, length);
    if (with_body) out_.append(r.body);
    asio::async_write(writer_, asio::buffer(out_), std::move(done));
  }

  // Status line and header fields of r into out_, as Beast would write them.
  void SerializeHead(const Response& r, std::optional<uint64_t> length) {
    out_.clear();
    out_.append(version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
    out_.append(std::to_string(r.status));
    out_.push_back(' ');
    beast::string_view reason = http::obsolete_reason(static_cast<http::status>(r.status));
    out_.append(reason.data(), reason.size());
    auto field = [this](beast::string_view name, std::string_view value) {
      out_.append("\r\n");
      out_.append(name.data(), name.size());
      out_.append(": ");
      out_.append(value);
    };
    field("Date", CachedHttpDate());
    if (!r.content_type.empty()) field("Content-Type", r.content_type);
    for (const auto& [k, v] : r.headers) field(k, v);
    if (length) field("Content-Length", std::to_string(*length));
    if (version_ >= 11 && !keep_alive_) field("Connection", "close");
    if (version_ < 11 && keep_alive_) field("Connection", "keep-alive");
    out_.append("\r\n\r\n");
  }

  // The Date field changes once a second; formatted once per second per thread.
  static const std::string& CachedHttpDate() {
    thread_local std::string text;
    thread_local int64_t second = -1;
    auto now = std::chrono::system_clock::now();
    int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (s != second) {
      second = s;
      text = FormatHttpDate(now);
    }
    return text;
  }

  // A body produced piece by piece on the worker pool: the header first
  // (chunked for HTTP/1.1, else the connection ends the body), then the
  // pieces in order. The next piece is made while the last one is written,
  // and no further: at most two pieces of a reply are held at once, however
  // slowly the client reads. The state below is used on the session's I/O
  // thread only; stream_fn_ runs on one worker at a time.
  void StartStream(Response r) {
    stream_fn_ = std::move(r.stream);
    chunked_ = version_ >= 11;
    if (!chunked_) keep_alive_ = false;
    stream_head_.emplace(static_cast<http::status>(r.status), version_);
    SetCommon(*stream_head_, r);
    if (chunked_) stream_head_->chunked(true);
    stream_sr_.emplace(*stream_head_);
    making_ = writing_ = false;
    ready_.reset();
    stream_end_.reset();
    auto self = this->shared_from_this();
    http::async_write_header(writer_, *stream_sr_, [self](beast::error_code ec, size_t) {
      if (ec) return self->EndStream(ec);
      self->Disarm();  // no limit on the making of the first piece
      self->MakePiece();
    });
  }

  void MakePiece() {
    making_ = true;
    std::shared_ptr<std::string> piece;
    if (spare_) {
      piece = std::move(spare_);
    } else {
      piece = std::make_shared<std::string>();
      piece->reserve(kStreamPiece + kStreamPiece / 4);  // a piece ends after the element that fills it
    }
    auto self = this->shared_from_this();
    server_->pool.Submit([self, piece = std::move(piece)] {
      StreamStep step;
      try {
        step = self->stream_fn_(*piece);
      } catch (const std::exception& e) {
        self->server_->log->Printf("http: reply stream failed: %s", e.what());
        step = StreamStep::kAbort;
      } catch (...) {
        self->server_->log->Printf("http: reply stream failed");
        step = StreamStep::kAbort;
      }
      asio::post(self->stream_.get_executor(), [self, piece, step] { self->OnPiece(piece, step); });
    });
  }

  void OnPiece(std::shared_ptr<std::string> piece, StreamStep step) {
    making_ = false;
    if (stream_end_) return EndStream(*stream_end_);  // the client went away meanwhile
    ready_ = Piece{std::move(piece), step};
    if (!writing_) WriteReady();
  }

  void WriteReady() {
    Piece p = std::move(*ready_);
    ready_.reset();
    if (p.step == StreamStep::kAbort) {
      // The status is already out: only an incomplete body tells the client.
      stream_fn_ = nullptr;
      return CloseSocket();
    }
    writing_ = true;
    Arm(Phase::kWrite, server_->opt.write_timeout);
    if (p.step == StreamStep::kMore) MakePiece();
    auto self = this->shared_from_this();
    auto after = [self, piece = p.text, step = p.step](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) return self->EndStream(ec);
      if (step == StreamStep::kMore) {
        // The next piece is made in this one's memory: a fresh buffer of
        // this size would cost its pages anew every time.
        piece->clear();
        self->spare_ = piece;
        if (self->ready_) {
          self->WriteReady();
        } else {
          self->Disarm();  // no limit on the making of the next piece
        }
        return;
      }
      if (!self->chunked_) return self->EndStream({});
      self->Arm(Phase::kWrite, self->server_->opt.write_timeout);
      asio::async_write(self->writer_, http::make_chunk_last(),
                        [self](beast::error_code ec, size_t) { self->EndStream(ec); });
    };
    if (p.text->empty()) return after({}, 0);
    if (chunked_) {
      asio::async_write(writer_, http::make_chunk(asio::buffer(*p.text)), std::move(after));
    } else {
      asio::async_write(writer_, asio::buffer(*p.text), std::move(after));
    }
  }

  // Ends the reply once no worker is making a piece of it any more.
  void EndStream(beast::error_code ec) {
    if (making_) {
      stream_end_ = ec;
      return;
    }
    stream_end_.reset();
    ready_.reset();
    spare_.reset();
    stream_fn_ = nullptr;
    stream_sr_.reset();
    stream_head_.reset();
    OnWritten(ec);
  }

  void OnWritten(beast::error_code ec) {
    out_.clear();
    res_.reset();
    file_res_.reset();
    view_res_.reset();
    if (ec) return;  // the peer is gone; the socket closes with the session
    if (!keep_alive_) return GracefulClose();
    ReadRequest(false);
  }

  // Ends the connection politely: TLS close_notify (waiting a bounded time
  // for the peer's), or a half-close and a short drain so that the peer
  // reads the last reply before the socket goes.
  void GracefulClose() {
    if (state_ == State::kClosing) return;
    bool handshook = state_ != State::kHandshake;
    state_ = State::kClosing;
    Disarm();  // the close has a bound of its own
    auto self = this->shared_from_this();
    // Whatever the peer does, the socket is closed when the wait is over;
    // the pending shutdown or drain then ends with operation_aborted.
    close_timer_.expires_after(server_->opt.tls_close_wait);
    close_timer_.async_wait([self](beast::error_code ec) {
      if (!ec) self->CloseSocket();
    });
    if constexpr (kTls) {
      if (handshook) {
        stream_.async_shutdown([self](beast::error_code) { self->CloseSocket(); });
        return;
      }
    }
    beast::error_code ec;
    Lowest().shutdown(tcp::socket::shutdown_send, ec);
    Drain();
  }

  void Drain() {
    auto self = this->shared_from_this();
    Lowest().async_read_some(asio::buffer(drain_), [self](beast::error_code ec, size_t) {
      if (ec) return self->CloseSocket();
      self->Drain();
    });
  }

  void CloseSocket() {
    state_ = State::kClosing;
    Disarm();
    beast::error_code ec;
    Lowest().close(ec);
    close_timer_.cancel();
    deadline_.cancel();
    deadline_waiting_ = false;
    ++deadline_gen_;
  }

  std::shared_ptr<HttpServer::Impl> server_;
  uint64_t id_;
  Stream stream_;
  Timer close_timer_;  // bounds the polite close
  Timer deadline_;     // bounds the handshake, reads and writes
  Phase phase_ = Phase::kNone;
  Clock::time_point deadline_at_{};
  bool deadline_waiting_ = false;
  uint64_t deadline_gen_ = 0;
  Writer writer_{this};
  std::string remote_;
  beast::flat_buffer buffer_;  // bounded by the head limit
  std::optional<RequestParser> parser_;
  std::shared_ptr<Request> req_;      // the request whose head was read
  std::vector<std::string> segments_;  // its path, split for the router
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> res_;  // error replies while reading
  std::string out_;  // a small reply, serialised
  std::optional<http::response<FileRangeBody>> file_res_;
  std::optional<http::response<http::span_body<const char>>> view_res_;
  std::optional<http::response<http::empty_body>> stream_head_;
  std::optional<http::response_serializer<http::empty_body>> stream_sr_;
  std::function<StreamStep(std::string&)> stream_fn_;
  struct Piece {
    std::shared_ptr<std::string> text;
    StreamStep step;
  };
  std::optional<Piece> ready_;  // made, waiting for the piece before it to be written
  std::shared_ptr<std::string> spare_;  // a written piece, kept for the next
  bool making_ = false;         // a worker is making the next piece
  bool writing_ = false;        // a piece is being written
  std::optional<beast::error_code> stream_end_;  // the reply ended while a piece was being made
  bool chunked_ = false;
  State state_ = State::kIdle;
  bool close_requested_ = false;
  bool keep_alive_ = false;
  bool request_keep_alive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
  bool has_peer_ = false;
  std::string peer_cn_;
  std::shared_ptr<const std::string> peer_pem_;
  char drain_[1024];
};

void HttpServer::Impl::Accept() {
  // contexts[0] runs the acceptor alone: a handshake in progress on a
  // session's thread never holds up the next accept.
  size_t i = 1 + next_context++ % (contexts.size() - 1);
  auto self = shared_from_this();
  acceptor->async_accept(contexts[i]->get_executor(),
                         [self, i](beast::error_code ec, Socket socket) {
                           if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
                           if (ec) {
                             // Typically out of descriptors: wait a little rather than spin.
                             self->log->Printf("http: Accept error: %s; retrying in 50ms",
                                               LowerFirst(ec.message()).c_str());
                             self->accept_retry->expires_after(std::chrono::milliseconds(50));
                             self->accept_retry->async_wait([self](beast::error_code e) {
                               if (!e) self->Accept();
                             });
                             return;
                           }
                           uint64_t id;
                           size_t open;
                           {
                             std::lock_guard<std::mutex> lock(self->sessions_mutex);
                             id = ++self->next_id;
                             open = self->sessions.size();
                           }
                           if (open >= self->opt.max_connections) {
                             self->Refuse(socket, open);
                             return self->Accept();
                           }
                           std::shared_ptr<SessionBase> session;
                           if (!self->tls.empty()) {
                             auto s = std::make_shared<Session<true>>(self, id, std::move(socket), self->tls[i].get());
                             self->Register(id, s);
                             asio::post(self->contexts[i]->get_executor(), [s] { s->Begin(); });
                           } else {
                             auto s = std::make_shared<Session<false>>(self, id, std::move(socket), nullptr);
                             self->Register(id, s);
                             asio::post(self->contexts[i]->get_executor(), [s] { s->Begin(); });
                           }
                           self->Accept();
                         });
}

// Over the cap a new connection is closed at once. One line a second at
// most says so, with the count of those refused since the last line: a
// flood of connections must not become a flood of log lines.
void HttpServer::Impl::Refuse(Socket& socket, size_t open) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  std::string who = ec ? std::string("unknown") : EndpointText(ep);
  socket.close(ec);
  auto now = Clock::now();
  if (refusal_logged && now - *refusal_logged < std::chrono::seconds(1)) {
    ++refused_unlogged;
    return;
  }
  if (refused_unlogged > 0) {
    log->Printf("http: connection from %s refused: %zu connections open (limit %zu); %llu more refused since the "
                "last such line",
                who.c_str(), open, opt.max_connections, static_cast<unsigned long long>(refused_unlogged));
  } else {
    log->Printf("http: connection from %s refused: %zu connections open (limit %zu)", who.c_str(), open,
                opt.max_connections);
  }
  refused_unlogged = 0;
  refusal_logged = now;
}

HeadCheck HeadCheckFrom(Middleware middleware) {
  return [middleware = std::move(middleware)](const Request& req) -> std::optional<Response> {
    bool passed = false;
    Response r = middleware(req, [&passed](const Request&) {
      passed = true;
      return Response{};
    });
    if (passed) return std::nullopt;
    return r;
  };
}

bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = h;
  *port = address.substr(colon + 1);
  return true;
}

HttpServer::HttpServer(std::shared_ptr<const Router> router, std::shared_ptr<ServerLog> log, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), std::move(log), options)) {
  unsigned n = options.io_threads ? options.io_threads : Platform::UsableCpuCount();
  for (unsigned i = 0; i < n + 1; ++i) {  // the acceptor's and n for the sessions
    impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
    impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
  }
}

HttpServer::~HttpServer() {
  // In the service the servers live as long as the process; this path is for
  // tests. Stopping the threads first, then destroying the contexts, releases
  // the pending operations and with them every session.
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->contexts) c->stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->pool.Stop();
  impl_->acceptor.reset();
  impl_->accept_retry.reset();
  impl_->guards.clear();
  impl_->contexts.clear();
}

Error HttpServer::Listen(const std::string& address, TlsContextFactory make_tls) {
  auto fail = [&](const char* op, const beast::error_code& ec) {
    return Error("listen tcp " + address + ": " + op + ": " + LowerFirst(ec.message()));
  };
  std::string host, port_text;
  if (!SplitHostPort(address, &host, &port_text)) return Error("listen tcp " + address + ": missing port in address");
  unsigned long port = 0;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        (port = std::stoul(port_text)) > 65535)
      return Error("listen tcp " + address + ": unknown port");
  }
  auto& ctx = *impl_->contexts[0];
  auto acceptor = std::make_unique<tcp::acceptor>(ctx);
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
    acceptor->open(tcp::v6(), ec);
    if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec) {  // no IPv6 on this host
      acceptor->close(ec);
      ec = {};
      ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
      acceptor->open(tcp::v4(), ec);
    }
  } else {
    tcp::resolver resolver(ctx);
    auto results = resolver.resolve(host, port_text.empty() ? "0" : port_text, ec);
    if (ec || results.empty()) return fail("lookup", ec);
    ep = *results.begin();
    acceptor->open(ep.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  if (Platform::ListenerReusesAddress()) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  if (make_tls) {
    for (size_t i = 0; i < impl_->contexts.size(); ++i) {
      auto c = make_tls();
      if (!c) return Error("listen tcp " + address + ": no TLS context");
      impl_->tls.push_back(std::move(c));
    }
  }
  auto bound = acceptor->local_endpoint(ec);
  impl_->listen_text = EndpointText(bound);
  impl_->acceptor = std::move(acceptor);
  impl_->accept_retry = std::make_unique<asio::steady_timer>(ctx);
  return {};
}

uint16_t HttpServer::Port() const {
  beast::error_code ec;
  return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

void HttpServer::Start() {
  if (impl_->started || !impl_->acceptor) return;
  impl_->started = true;
  impl_->log->Printf("Calvorex HTTP layer (%s, %s)", BOOST_BEAST_VERSION_STRING, OpenSSL_version(OPENSSL_VERSION));
  impl_->log->Printf("%s server started on %s", impl_->tls.empty() ? "http" : "https", impl_->listen_text.c_str());
  for (auto& c : impl_->contexts) {
    impl_->threads.emplace_back([ctx = c.get(), log = impl_->log] { RunContext(*ctx, *log); });
  }
  auto impl = impl_;
  asio::post(*impl_->contexts[0], [impl] { impl->Accept(); });
}

Error HttpServer::Shutdown(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto impl = impl_;
  if (impl->stopped) return {};
  impl->shutting_down = true;
  if (impl->acceptor) {
    if (impl->started) {
      std::promise<void> closed;
      asio::post(*impl->contexts[0], [impl, &closed] {
        beast::error_code ec;
        impl->acceptor->close(ec);
        impl->accept_retry->cancel();
        closed.set_value();
      });
      closed.get_future().wait();
    } else {
      beast::error_code ec;
      impl->acceptor->close(ec);
    }
  }
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard<std::mutex> lock(impl->sessions_mutex);
    for (auto& [id, w] : impl->sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->RequestClose();
  live.clear();
  {
    std::unique_lock<std::mutex> lock(impl->sessions_mutex);
    if (!impl->sessions_cv.wait_until(lock, deadline, [&] { return impl->sessions.empty(); }))
      return Error("context deadline exceeded");
  }
  for (auto& g : impl->guards) g.reset();
  for (auto& c : impl->contexts) c->stop();
  for (auto& t : impl->threads)
    if (t.joinable()) t.join();
  impl->pool.Stop();
  impl->stopped = true;
  return {};
}

}  // namespace Calvorex::Web
