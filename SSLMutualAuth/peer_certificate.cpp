/*
 * Reads client certificates with OpenSSL in two steps. ReadPeerCertificate takes the certificate
 * from a live connection and copies out its common name and PEM text, so the result outlives the
 * SSL object. IdentifyCertificate turns such text into name, serial and fingerprint through
 * ParseCertificate, and keeps recent results in a table that threads share under a mutex.
 */
#include "SSLMutualAuth/peer_certificate.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace SSLMutualAuth {
namespace {

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xa1 gives 'a' (0xa1 >> 4 is 10) and then '1' (0xa1 & 15 is 1).
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

CertificateIdentity ParseCertificate(const std::string& pem) {
  CertificateIdentity id;
  if (pem.empty()) return id;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return id;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) {
    ERR_clear_error();  // not this thread's next TLS call's concern
    return id;
  }
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn) > 0) {
    id.common_name = cn;
  }
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)) {
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    // A serial of zero has no significant bytes, so BN_num_bytes gives 0; "00" keeps it distinct
    // from the empty serial of a failed parse.
    id.serial = bytes.empty() ? "00" : Hex(bytes.data(), bytes.size());
    BN_free(bn);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (X509_digest(cert.get(), EVP_sha256(), md, &md_len) == 1) id.sha256 = Hex(md, md_len);
  return id;
}

}  // namespace

PeerCertificate ReadPeerCertificate(SSL* ssl) {
  PeerCertificate out;
  // The get0 call lends the connection's own reference, so cert must not be freed here.
  X509* cert = SSL_get0_peer_certificate(ssl);
  out.present = cert != nullptr;
  if (!cert) return out;
  X509_NAME* subject = X509_get_subject_name(cert);
  int idx = -1, last = -1;
  while ((idx = X509_NAME_get_index_by_NID(subject, NID_commonName, idx)) >= 0) last = idx;
  if (last >= 0) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n >= 0) out.common_name.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's buffer, so the text is copied before BIO_free.
    out.pem = std::make_shared<const std::string>(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

CertificateIdentity IdentifyCertificate(const std::string& pem) {
  // Parsing and hashing a certificate costs some 200 us (most of it in
  // OpenSSL's decoder lookups), and the portal presents the same one or two
  // certificates on every request: the last few identities are kept.
  constexpr size_t kKept = 16;
  static std::mutex mutex;
  static std::vector<std::pair<std::string, CertificateIdentity>> kept;
  static size_t next = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [text, known] : kept) {
      if (text == pem) return known;
    }
  }
  // Parsed outside the lock so that a miss does not hold up other threads. Two threads that miss
  // on the same text may both store it, which costs a slot but gives equal answers.
  CertificateIdentity id = ParseCertificate(pem);
  std::lock_guard<std::mutex> lock(mutex);
  if (kept.size() < kKept) {
    kept.emplace_back(pem, id);
  } else {
    // Once 16 entries are held, next walks the slots as a ring, from 15 back to (15 + 1) % 16 = 0.
    // The oldest entry is replaced first, and a hit does not renew one.
    kept[next] = {pem, id};
    next = (next + 1) % kKept;
  }
  return id;
}

}  // namespace SSLMutualAuth
