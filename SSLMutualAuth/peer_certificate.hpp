// The client certificate of a mutual-TLS connection, read once after its
// handshake: the subject's common name (logged by the middleware) and the
// certificate's PEM text (stored with each request); and the identity the
// audit trail names a caller by (common name, serial, fingerprint), read
// from that text. Thread-safe.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_st SSL;

namespace SSLMutualAuth {

struct PeerCertificate {
  bool present = false;                    // the client sent a certificate
  std::string common_name;                 // the subject's CN (the last one when there are several); may be empty
  std::shared_ptr<const std::string> pem;  // null when it could not be written
};

// The certificate the peer of ssl presented in the handshake.
PeerCertificate ReadPeerCertificate(SSL* ssl);

struct CertificateIdentity {
  std::string common_name;
  std::string serial;  // lower-case hexadecimal, without leading zero bytes
  std::string sha256;  // fingerprint of the DER form, lower-case hexadecimal
};

// The leaf certificate of pem (the first one in it); empty members when the
// text holds no certificate.
CertificateIdentity IdentifyCertificate(const std::string& pem);

}  // namespace SSLMutualAuth
