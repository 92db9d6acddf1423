// The client certificate of a mutual-TLS connection, read once after its
// handshake: the subject's common name (logged by the middleware, audited)
// and the certificate's PEM text (stored with each request for the
// middleware and the audit trail, which reads its serial and fingerprint).
// Thread-safe: pure functions.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_st SSL;

namespace SSLMutualAuth {

struct PeerCertificate {
  bool present = false;     // the client sent a certificate
  std::string common_name;  // the subject's CN (the last one when there are several); may be empty
  std::shared_ptr<const std::string> pem;  // null when it could not be written
};

// The certificate the peer of ssl presented in the handshake.
PeerCertificate ReadPeerCertificate(SSL* ssl);

}  // namespace SSLMutualAuth
