/*
 * Reads the thread's default library context before, inside and after a scope, to check that the
 * swap is per thread and undone, and that a null or unattached SSL_CTX changes nothing.
 */
#include "web/tls_library.hpp"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <thread>

namespace Calvorex::Web {
namespace {

// The calling thread's default library context (a null argument changes nothing).
OSSL_LIB_CTX* CurrentDefault() { return OSSL_LIB_CTX_set0_default(nullptr); }

TEST(ThreadLibraryContextTest, TheAttachedContextIsTheThreadsDefaultForTheScopeOnly) {
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  ASSERT_NE(lib, nullptr);
  SSL_CTX* tls = SSL_CTX_new_ex(lib, nullptr, TLS_server_method());
  SSL_CTX* plain = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(tls, nullptr);
  ASSERT_NE(plain, nullptr);
  AttachLibraryContext(tls, lib);

  OSSL_LIB_CTX* before = CurrentDefault();
  // Were the two equal, the checks below could not tell a swap from no swap.
  ASSERT_NE(before, lib);
  {
    ThreadLibraryContext scope(tls);
    EXPECT_EQ(CurrentDefault(), lib);
    OSSL_LIB_CTX* other_thread = nullptr;
    // Joined at once, so other_thread is written before it is compared.
    std::thread([&] { other_thread = CurrentDefault(); }).join();
    EXPECT_EQ(other_thread, before) << "another thread keeps its own default";
  }
  EXPECT_EQ(CurrentDefault(), before) << "restored when the scope ends";

  for (SSL_CTX* unchanged : {static_cast<SSL_CTX*>(nullptr), plain}) {
    ThreadLibraryContext scope(unchanged);
    EXPECT_EQ(CurrentDefault(), before) << "no context attached: the default stays";
  }

  SSL_CTX_free(plain);
  // Freed before lib, which has to outlive the SSL_CTX made in it.
  SSL_CTX_free(tls);
  OSSL_LIB_CTX_free(lib);
}

}  // namespace
}  // namespace Calvorex::Web
