/*
 * Runs GetHttpServerForMutualAuth over files written to a temporary directory and checks both
 * outcomes. The helpers make keys and a self-signed certificate, and one table pairs usable,
 * missing, junk and mismatched files with the error text expected. A usable set must give the
 * address and a working context maker; a failing one must give an error and no context maker.
 */
#include "SSLMutualAuth/ssl_mutual_auth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace SSLMutualAuth {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Subject and issuer are the same name and the key signs its own certificate, so the result can
// serve as the server's certificate and as the client CA at once. The key is only borrowed; the
// caller still owns it.
std::string SelfSignedPem(EVP_PKEY* key) {
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  // X.509 versions are stored from zero, so 2 means v3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("agent"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key);
  X509_sign(x.get(), key, EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Unusable TLS files are errors naming the file, for the program to act on:
// the builder itself never ends the process.
TEST(MutualAuthServer, UnusableFilesAreErrorsNamingThem) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ssl_mutual_auth_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream((dir / name).string(), std::ios::binary) << text;
    return (dir / name).string();
  };
  KeyPtr key = NewKey(), other = NewKey();
  std::string cert = write("cert.pem", SelfSignedPem(key.get()));
  std::string key_file = write("key.pem", KeyPem(key.get()));
  std::string other_key = write("other-key.pem", KeyPem(other.get()));
  // A PEM block of a type that neither reader wants: the certificate reader skips it and the key
  // reader finds no key, so one file serves both cases.
  std::string junk = write("junk.pem", "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
  std::string missing = (dir / "missing.pem").string();

  // Each failing row spoils a single input, so the error it expects does not depend on the order
  // in which the inputs are checked.
  struct Case {
    std::string ca, key, cert;
    std::string error;  // empty: usable
  } cases[] = {
      {cert, key_file, cert, ""},
      {missing, key_file, cert, missing},  // the reading's own text, which names the file
      {cert, key_file, junk, "no PEM certificate found in " + junk},
      {cert, junk, cert, "no PEM private key found in " + junk},
      {cert, other_key, cert, "the private key in " + other_key + " does not match the certificate in " + cert},
  };
  for (const auto& c : cases) {
    TlsServer server;
    Calvorex::Error e = GetHttpServerForMutualAuth(c.ca, c.key, c.cert, ":8443", &server);
    if (c.error.empty()) {
      EXPECT_FALSE(e) << e.Text();
      EXPECT_EQ(server.Addr, ":8443");
      ASSERT_TRUE(server.TLSConfig);
      // Calling the maker parses the PEM texts again in a new library context, so this covers more
      // than the loading did.
      EXPECT_TRUE(server.TLSConfig()) << "a context is made from the files read";
    } else {
      ASSERT_TRUE(e) << c.error;
      // The key's text may go on with the library's reason.
      EXPECT_NE(e.Text().find(c.error), std::string::npos) << e.Text();
      // The builder assigns *out only after everything has loaded, so a failure leaves server as
      // it was constructed.
      EXPECT_FALSE(server.TLSConfig);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace SSLMutualAuth
