// The HTTPS connection: Session over a TLS stream. A connection that does
// not open with a TLS record gets a short plain-text answer; the client's
// certificate is read once after the handshake.
#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <string_view>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "SSLMutualAuth/peer_certificate.hpp"
#include "web/session.hpp"
#include "web/tls_failure.hpp"

namespace Calvorex::Web {
namespace {

// Carries no Content-Length, so the client finds the end of the body when the connection closes,
// right after the write.
constexpr std::string_view kHttpToHttps =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";

}  // namespace

using TlsSession = Session<TlsStream>;

template <>
TlsStream TlsSession::MakeStream(Socket&& socket, asio::ssl::context* tls) {
  // tls is dereferenced, so it must not be null; MakeTlsSession takes a reference for that reason.
  return TlsStream(std::move(socket), *tls);
}

template <>
void TlsSession::OnHandshake(const beast::error_code& ec, size_t used) {
  // The handshake was given the bytes already in buffer_ and reports how many it used. They must
  // go before ReadRequest, or the HTTP parser would start on TLS records.
  buffer_.consume(used);
  if (ec) {
    // An aborted operation was cancelled on this side, so it is neither counted nor logged as a
    // client's failure.
    if (ec != asio::error::operation_aborted) {
      Metrics::TlsHandshakeFailed(TlsFailureOf(ec));
      server_->log->Printf("http: TLS handshake error from %s: %s", remote_.c_str(), ec.message().c_str());
    }
    return;
  }
  // Stored before ReadRequest, so the identity is in place when the first request is handled.
  SSLMutualAuth::PeerCertificate peer = SSLMutualAuth::ReadPeerCertificate(stream_.native_handle());
  has_peer_ = peer.present;
  peer_cn_ = std::move(peer.common_name);
  peer_pem_ = std::move(peer.pem);
  ReadRequest(true);
}

template <>
void TlsSession::OnFirstBytes(const beast::error_code& ec, size_t n) {
  if (ec) {
    if (ec != asio::error::operation_aborted) {
      Metrics::TlsHandshakeFailed(TlsFailureOf(ec));
      server_->log->Printf("http: TLS handshake error from %s: %s", remote_.c_str(),
                           ec == asio::error::eof ? "EOF" : ec.message().c_str());
    }
    return;  // the socket closes with the session
  }
  // Makes the n bytes that Begin read into the prepared space readable. A read that succeeds
  // brings at least one byte, so index 0 exists.
  buffer_.commit(n);
  auto first = static_cast<const unsigned char*>(buffer_.data().data())[0];
  if (first != 0x16) {  // not a TLS handshake record: most likely plain HTTP
    Metrics::TlsHandshakeFailed(Metrics::TlsFailure::kNotTls);
    server_->log->Printf("http: TLS handshake error from %s: client sent an HTTP request to an HTTPS server",
                         remote_.c_str());
    Arm(Phase::kWrite, server_->opt.write_timeout);
    // Written to the bare socket, since no TLS was agreed on. The text has static storage and so
    // outlives the asynchronous write.
    asio::async_write(Lowest(), asio::buffer(kHttpToHttps.data(), kHttpToHttps.size()),
                      StepTo([](Connection& c, const beast::error_code&, size_t) { c.CloseSocket(); }));
    return;
  }
  // The first bytes have already left the socket, so the handshake must get them from buffer_;
  // without them it would miss the start of the client's first record.
  stream_.async_handshake(
      asio::ssl::stream_base::server, buffer_.data(),
      StepTo([](Connection& c, const beast::error_code& ec, size_t used) { Self(c).OnHandshake(ec, used); }));
}

template <>
void TlsSession::Begin() {
  if (server_->shutting_down) return;  // dropped: the destructor unregisters
  state_ = State::kHandshake;
  Arm(Phase::kHandshake, server_->opt.handshake_timeout);
  // Reads below the TLS layer, so OnFirstBytes can look at the raw first byte before a handshake
  // is tried.
  Lowest().async_read_some(buffer_.prepare(kFirstRead), StepTo([](Connection& c, const beast::error_code& ec,
                                                                  size_t n) { Self(c).OnFirstBytes(ec, n); }));
}

template <>
bool TlsSession::StartShutdown() {
  // The result is ignored: whether or not the client answers the TLS close, the socket is closed
  // next.
  stream_.async_shutdown(StepTo([](Connection& c, const beast::error_code&, size_t) { c.CloseSocket(); }));
  return true;
}

template class Session<TlsStream>;

std::shared_ptr<Connection> MakeTlsSession(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket,
                                           const tcp::endpoint& peer, asio::ssl::context& tls) {
  return std::make_shared<TlsSession>(std::move(server), id, std::move(socket), peer, &tls);
}

}  // namespace Calvorex::Web
