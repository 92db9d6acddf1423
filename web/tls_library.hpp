// Which OpenSSL library context an I/O thread's handshakes use.
//
// Each TLS context is made in a library context of its own, so that the
// handshakes of several I/O threads do not contend on one set of
// process-wide locks. Some of OpenSSL's own steps take no library context
// and use the thread's default one instead (a TLS 1.3 session ticket copies
// the session, client certificate included, through the default): making
// the thread's TLS library context its default keeps those steps on it too.
#pragma once

#include <openssl/types.h>

namespace Calvorex::Web {

// Records that tls was made in lib (which must outlive it).
void AttachLibraryContext(SSL_CTX* tls, OSSL_LIB_CTX* lib);

// For its lifetime, the calling thread's default library context is the
// one attached to tls (nothing changes for a null tls or one without).
class ThreadLibraryContext {
 public:
  explicit ThreadLibraryContext(SSL_CTX* tls);
  ~ThreadLibraryContext();
  ThreadLibraryContext(const ThreadLibraryContext&) = delete;
  ThreadLibraryContext& operator=(const ThreadLibraryContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_ = nullptr;
  bool changed_ = false;
};

}  // namespace Calvorex::Web
