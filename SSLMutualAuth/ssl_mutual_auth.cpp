#include "SSLMutualAuth/ssl_mutual_auth.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <memory>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ssl/context.hpp>

#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"
#include "web/tls_library.hpp"

namespace SSLMutualAuth {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

struct TlsMaterial {
  std::vector<X509Ptr> client_cas;
  std::vector<X509Ptr> chain;  // leaf first
  KeyPtr key;
  // The files' text, parsed again into each I/O thread's own library context.
  std::string client_ca_pem, key_pem, cert_pem;
  // Session-ticket keys shared by the contexts of all I/O threads, so that a
  // ticket issued on one thread resumes on another. Made at start, never
  // written anywhere.
  unsigned char ticket_keys[80];
};

namespace {

// The TLS 1.2 suites offered: ECDHE with AES-GCM or ChaCha20-Poly1305.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Every PEM block of type CERTIFICATE that parses; other blocks are skipped.
std::vector<X509Ptr> Certificates(const std::string& pem, OSSL_LIB_CTX* lib = nullptr) {
  std::vector<X509Ptr> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::string(name) == "CERTIFICATE") {
      const unsigned char* p = data;
      X509* x = X509_new_ex(lib, nullptr);
      if (x && d2i_X509(&x, &p, len)) {
        out.emplace_back(x);
      } else {
        X509_free(x);  // after a failed parse x is already freed and null
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();  // the end of the input reads as an error
  BIO_free(bio);
  return out;
}

std::string OpenSslError(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(fallback) + ": " + buf;
}

}  // namespace

std::string LoadTlsMaterial(const std::string& client_ca_pem, const std::string& key_pem, const std::string& cert_pem,
                            std::shared_ptr<const TlsMaterial>* out, const std::string& key_name,
                            const std::string& cert_name) {
  auto m = std::make_shared<TlsMaterial>();
  m->client_cas = Certificates(client_ca_pem);  // how many is not checked
  m->chain = Certificates(cert_pem);
  if (m->chain.empty()) return "no PEM certificate found in " + cert_name;
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  m->key.reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(bio);
  if (!m->key) return OpenSslError(("no PEM private key found in " + key_name).c_str());
  if (X509_check_private_key(m->chain.front().get(), m->key.get()) != 1) {
    ERR_clear_error();
    return "the private key in " + key_name + " does not match the certificate in " + cert_name;
  }
  if (RAND_bytes(m->ticket_keys, sizeof m->ticket_keys) != 1) {
    return OpenSslError("no random bytes for the session-ticket keys");
  }
  m->client_ca_pem = client_ca_pem;
  m->key_pem = key_pem;
  m->cert_pem = cert_pem;
  *out = std::move(m);
  return {};
}

Calvorex::Web::TlsContextFactory MakeContextFactory(std::shared_ptr<const TlsMaterial> material) {
  return [material]() -> std::shared_ptr<boost::asio::ssl::context> {
    namespace ssl = boost::asio::ssl;
    // A library context of its own per I/O thread: OpenSSL 3 guards the
    // algorithm and name stores of a library context with process-wide
    // locks, on which the handshakes of several threads would contend.
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    SSL_CTX* raw = lib ? SSL_CTX_new_ex(lib, nullptr, TLS_server_method()) : nullptr;
    if (!raw) {
      OSSL_LIB_CTX_free(lib);
      return nullptr;
    }
    std::shared_ptr<ssl::context> ctx(new ssl::context(raw), [lib](ssl::context* p) {
      delete p;
      OSSL_LIB_CTX_free(lib);
    });
    SSL_CTX* c = ctx->native_handle();
    Calvorex::Web::AttachLibraryContext(c, lib);
    std::vector<X509Ptr> chain = Certificates(material->cert_pem, lib);
    std::vector<X509Ptr> client_cas = Certificates(material->client_ca_pem, lib);
    BIO* bio = BIO_new_mem_buf(material->key_pem.data(), static_cast<int>(material->key_pem.size()));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, lib, nullptr) : nullptr);
    BIO_free(bio);
    if (chain.empty() || !key) return nullptr;
    if (SSL_CTX_use_certificate(c, chain.front().get()) != 1) return nullptr;
    for (size_t i = 1; i < chain.size(); ++i)
      if (SSL_CTX_add1_chain_cert(c, chain[i].get()) != 1) return nullptr;
    if (SSL_CTX_use_PrivateKey(c, key.get()) != 1) return nullptr;
    // A deliberate choice, the same on every platform and whatever the
    // host's OpenSSL configuration says: TLS 1.2 at least, and in TLS 1.2
    // only ECDHE key exchange (forward secrecy) with AEAD ciphers. The TLS
    // 1.3 suites stay the library's defaults.
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1) return nullptr;
    if (SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1) return nullptr;

    X509_STORE* store = SSL_CTX_get_cert_store(c);
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    for (const auto& ca : client_cas) {
      X509_STORE_add_cert(store, ca.get());
      if (names) sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca.get())));
    }
    ERR_clear_error();  // a CA listed twice is not an error
    if (names) SSL_CTX_set_client_CA_list(c, names);
    // Every certificate of the pool is a trust anchor, root or not.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(c), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_purpose(c, X509_PURPOSE_SSL_CLIENT);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Without a session-id context a client's resumption attempt aborts the
    // handshake once client certificates are required.
    static const unsigned char kSessionContext[] = "calvorex-api";
    SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
    // The server sends its own chain only; OpenSSL would otherwise complete
    // it from the store, which holds the client CAs.
    SSL_CTX_set_mode(c, SSL_MODE_NO_AUTO_CHAIN);
    SSL_CTX_set_tlsext_ticket_keys(c, const_cast<unsigned char*>(material->ticket_keys), sizeof material->ticket_keys);
    return ctx;
  };
}

Calvorex::Error GetHttpServerForMutualAuth(const std::string& client_ca_file, const std::string& key_file,
                                           const std::string& cert_file, const std::string& address, TlsServer* out) {
  std::string ca_pem, key_pem, cert_pem;
  if (Calvorex::Error e = Calvorex::ReadWholeFile(client_ca_file, ca_pem)) return e;
  if (Calvorex::Error e = Calvorex::ReadWholeFile(cert_file, cert_pem)) return e;
  if (Calvorex::Error e = Calvorex::ReadWholeFile(key_file, key_pem)) return e;
  std::shared_ptr<const TlsMaterial> material;
  if (std::string err = LoadTlsMaterial(ca_pem, key_pem, cert_pem, &material, key_file, cert_file); !err.empty()) {
    return Calvorex::Error(std::move(err));
  }
  *out = TlsServer{address, MakeContextFactory(std::move(material))};
  return {};
}

Calvorex::Web::Middleware SSLMutualAuth(SSLMutualAuthConfig config) {
  if (config.ContextKey.empty()) config.ContextKey = kDefaultContextKey;
  return [config = std::move(config)](const Calvorex::Web::Request& req, const Calvorex::Web::Handler& next) {
    if (config.Skipper && config.Skipper(req)) return next(req);
    if (!req.has_peer_certificate) return next(req);
    Calvorex::ProcessLog::Print("AUTH client common name: " + req.peer_common_name);
    req.context[config.ContextKey] = req.peer_certificate_pem;
    return next(req);
  };
}

}  // namespace SSLMutualAuth
