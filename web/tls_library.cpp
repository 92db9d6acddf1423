/*
 * Keeps a library context in an ex_data slot of its SSL_CTX, from which a scope object reads it to
 * swap the thread's default.
 */
#include "web/tls_library.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace Calvorex::Web {
namespace {

int LibraryIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

void AttachLibraryContext(SSL_CTX* tls, OSSL_LIB_CTX* lib) {
  if (tls && LibraryIndex() >= 0) SSL_CTX_set_ex_data(tls, LibraryIndex(), lib);
}

ThreadLibraryContext::ThreadLibraryContext(SSL_CTX* tls) {
  if (!tls || LibraryIndex() < 0) return;
  auto* lib = static_cast<OSSL_LIB_CTX*>(SSL_CTX_get_ex_data(tls, LibraryIndex()));
  if (!lib) return;
  previous_ = OSSL_LIB_CTX_set0_default(lib);
  // The swap returns the default it replaced, or null on failure, when there is nothing to
  // restore.
  changed_ = previous_ != nullptr;
}

ThreadLibraryContext::~ThreadLibraryContext() {
  if (changed_) OSSL_LIB_CTX_set0_default(previous_);
}

}  // namespace Calvorex::Web
