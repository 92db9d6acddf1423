// The stream-dependent part of a connection (see connection.hpp): its
// stream, the reads of a request, the writes of a reply and the stream's
// own close. Included only by the two units that instantiate it, one per
// stream type: session_plain.cpp (Socket) and session_tls.cpp (TlsStream),
// which also define what differs between them (the start, the close).
#pragma once

#include <algorithm>
#include <memory>

#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>

#include "web/connection.hpp"

namespace Calvorex::Web {

template <class Stream>
class Session final : public Connection {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket, const tcp::endpoint& peer,
          asio::ssl::context* tls)
      : Connection(server, id, socket.get_executor()), stream_(MakeStream(std::move(socket), tls)) {
    Accepted(peer);
  }

  void Begin() override;

  void Send(asio::const_buffer bytes, Step::Fn fn) override { asio::async_write(write_stream_, bytes, StepTo(fn)); }
  void Send(const Buffers& bytes, Step::Fn fn) override { asio::async_write(write_stream_, bytes, StepTo(fn)); }

 private:
  // The stream as replies see it: every write to the socket restarts the
  // write limit, so a reply of any size goes out as long as the client
  // keeps taking it.
  struct WriteStream {
    using executor_type = typename Stream::executor_type;
    Session* s;
    executor_type get_executor() { return s->stream_.get_executor(); }
    template <class BufferSequence, class WriteHandler>
    void async_write_some(const BufferSequence& buffers, WriteHandler&& handler) {
      s->deadline_at_ = Clock::now() + s->server_->opt.write_timeout;
      s->stream_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }
  };

  // The connection behind a step: this type, since the step was made here.
  static Session& Self(Connection& c) { return static_cast<Session&>(c); }

  static Stream MakeStream(Socket&& socket, asio::ssl::context* tls);

  Socket& Lowest() override { return beast::get_lowest_layer(stream_); }

  void ReadIdle() override {
    stream_.async_read_some(
        buffer_.prepare(std::min(kFirstRead, buffer_.max_size())),
        StepTo([](Connection& c, const beast::error_code& ec, size_t n) { Self(c).OnIdleRead(ec, n); }));
  }

  void ReadHeader() override {
    boost::beast::http::async_read_header(
        stream_, buffer_, *parser_,
        StepTo([](Connection& c, const beast::error_code& ec, size_t) { Self(c).OnHeader(ec); }));
  }

  void ReadBody() override {
    boost::beast::http::async_read(stream_, buffer_, *parser_,
                                   StepTo([](Connection& c, const beast::error_code& ec, size_t) {
                                     if (ec) return Self(c).OnReadError(ec);
                                     Self(c).OnRequest();
                                   }));
  }

  bool StartShutdown() override;

  // TLS only: the first bytes (a TLS record or not), then the handshake.
  void OnFirstBytes(const beast::error_code& ec, size_t n);
  void OnHandshake(const beast::error_code& ec, size_t used);

  Stream stream_;
  WriteStream write_stream_{this};
};

}  // namespace Calvorex::Web
