/*
 * Checks IdentifyCertificate against a certificate made on the spot, with the expected fingerprint
 * computed separately from its DER bytes. MakeCertificatePem returns the PEM text and hands the
 * DER back through its last parameter, so both describe the same signed certificate. Inputs that
 * hold no certificate must give three empty members.
 */
#include "SSLMutualAuth/peer_certificate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace SSLMutualAuth {
namespace {

// A self-signed certificate with a chosen serial and common name.
std::string MakeCertificatePem(const std::string& cn, const char* serial_hex, std::string* der) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, serial_hex);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  X509_set_version(x.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  // Signing follows the setters because the signature covers those fields; a later change would
  // leave it invalid.
  X509_sign(x.get(), key.get(), EVP_sha256());
  // A null buf makes i2d_X509 allocate the output itself, hence the OPENSSL_free below.
  unsigned char* buf = nullptr;
  int len = i2d_X509(x.get(), &buf);
  der->assign(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

TEST(CertificateIdentity, CommonNameSerialAndFingerprint) {
  std::string der;
  const std::string pem = MakeCertificatePem("portal-01", "00A1B2C3D4E5F60718", &der);
  unsigned char md[32];
  unsigned int md_len = 0;
  EVP_Digest(der.data(), der.size(), md, &md_len, EVP_sha256(), nullptr);
  char hex[65] = {};
  // Byte i fills positions 2i and 2i + 1, and the size 3 leaves room for a terminator that the
  // next byte overwrites. The terminator after byte 31 lands on position 64, the last of the
  // array.
  for (unsigned i = 0; i < md_len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);

  CertificateIdentity id = IdentifyCertificate(pem);
  EXPECT_EQ(id.common_name, "portal-01");
  EXPECT_EQ(id.serial, "a1b2c3d4e5f60718");  // the leading zero byte dropped
  EXPECT_EQ(id.sha256, hex);

  // The three stop at different points: the empty text returns before a BIO is made, the second
  // has no PEM block, and the third has one whose body does not parse.
  for (const char* bad : {"", "not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    CertificateIdentity none = IdentifyCertificate(bad);
    EXPECT_TRUE(none.common_name.empty() && none.serial.empty() && none.sha256.empty()) << bad;
  }
}

}  // namespace
}  // namespace SSLMutualAuth
