#include "web/tls_failure.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace Calvorex::Web {

Metrics::TlsFailure TlsFailureOf(const boost::system::error_code& ec) {
  namespace asio = boost::asio;
  using F = Metrics::TlsFailure;
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated) {
    return F::kClosed;
  }
  if (ec.category() != asio::error::get_ssl_category()) return F::kOther;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  switch (reason) {
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
      return F::kNoCertificate;
    case SSL_R_CERTIFICATE_VERIFY_FAILED:
      return F::kBadCertificate;
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_HTTP_REQUEST:
      return F::kProtocol;
    default:
      break;
  }
  // The client ended the handshake with an alert (it did not trust our
  // certificate, or knew no common parameters).
  if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) return F::kClientAlert;
  return F::kOther;
}

}  // namespace Calvorex::Web
