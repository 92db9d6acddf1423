// The maker's TLS server builder and client-certificate middleware.
//
// GetHttpServerForMutualAuth reads the client CA file, the server's key and
// certificate once, and returns the listening address with a maker of TLS
// contexts (one per I/O thread) that require a client certificate verified
// against the CA pool in the handshake, and accept TLS 1.2 (ECDHE with AEAD
// ciphers only) or TLS 1.3, whatever the host's OpenSSL configuration says.
// An unreadable or unusable file is an error naming it; the program decides
// what follows (the agent logs it and ends with exit status 1).
//
// SSLMutualAuth is the middleware of the API route group: it writes
// "AUTH client common name: <CN>" to the process log for every request that
// carries a client certificate and stores the certificate (PEM) with the
// request under ContextKey. It never rejects: the handshake already has.
// Thread-safe: both hold only constant data.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "calvorex/error.hpp"
#include "web/http_types.hpp"
#include "web/server.hpp"

namespace SSLMutualAuth {

struct TlsServer {
  std::string Addr;
  Calvorex::Web::TlsContextFactory TLSConfig;
};

// Note the order: the key file comes before the certificate file. On
// success *out holds the address and the context maker.
Calvorex::Error GetHttpServerForMutualAuth(const std::string& client_ca_file, const std::string& key_file,
                                           const std::string& cert_file, const std::string& address, TlsServer* out);

struct SSLMutualAuthConfig {
  std::function<bool(const Calvorex::Web::Request&)> Skipper;  // empty: never skip
  std::string ContextKey;                                      // empty: "certificate"
};

inline constexpr const char* kDefaultContextKey = "certificate";

Calvorex::Web::Middleware SSLMutualAuth(SSLMutualAuthConfig config = {});

// The TLS material, parsed and checked; used by GetHttpServerForMutualAuth
// and by tests. Returns an error text naming the key or certificate input
// (key_name, cert_name), empty on success.
struct TlsMaterial;
std::string LoadTlsMaterial(const std::string& client_ca_pem, const std::string& key_pem, const std::string& cert_pem,
                            std::shared_ptr<const TlsMaterial>* out, const std::string& key_name = "the key input",
                            const std::string& cert_name = "the certificate input");
Calvorex::Web::TlsContextFactory MakeContextFactory(std::shared_ptr<const TlsMaterial> material);

}  // namespace SSLMutualAuth
