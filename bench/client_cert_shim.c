/* LD_PRELOAD shim that lets unmodified load generators (wrk, h2load)
 * present a client certificate: every SSL_CTX made by the process loads
 * SHIM_CERT and SHIM_KEY. With SHIM_NO_REUSE set, session caching, tickets
 * and SSL_set_session are disabled so that every connection makes a full
 * handshake. At exit it prints how many handshakes were full and how many
 * resumed (what the server agreed to), so a run can show it measured what it
 * meant to. SHIM_TLS13_CIPHERS and SHIM_GROUPS, when set, are all the client
 * offers, so that every server negotiates the same suite and key exchange;
 * the report names what the first handshake negotiated.
 * Build: cc -shared -fPIC -o shim.so client_cert_shim.c -ldl -lssl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

static atomic_long g_full, g_resumed;
static atomic_int g_described;
static char g_negotiated[160];
/* SSL_connect may reach SSL_do_handshake through this shim too: count once. */
static __thread int g_in_connect;

static void Count(SSL* ssl, int rc) {
  if (rc != 1) return;
  if (SSL_session_reused(ssl))
    atomic_fetch_add(&g_resumed, 1);
  else
    atomic_fetch_add(&g_full, 1);
  if (atomic_exchange(&g_described, 1) == 0) {
    int group = SSL_get_negotiated_group(ssl);
    snprintf(g_negotiated, sizeof g_negotiated, "%s %s %s", SSL_get_version(ssl), SSL_get_cipher_name(ssl),
             group ? OBJ_nid2sn(group) : "none");
  }
}

SSL_CTX* SSL_CTX_new(const SSL_METHOD* method) {
  static SSL_CTX* (*real)(const SSL_METHOD*);
  if (!real) real = (SSL_CTX * (*)(const SSL_METHOD*)) dlsym(RTLD_NEXT, "SSL_CTX_new");
  SSL_CTX* ctx = real(method);
  const char* cert = getenv("SHIM_CERT");
  const char* key = getenv("SHIM_KEY");
  if (ctx && cert && key) {
    if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1)
      fprintf(stderr, "shim: cannot load %s / %s\n", cert, key);
  }
  const char* suites = getenv("SHIM_TLS13_CIPHERS");
  if (ctx && suites && SSL_CTX_set_ciphersuites(ctx, suites) != 1) fprintf(stderr, "shim: bad suites %s\n", suites);
  const char* groups = getenv("SHIM_GROUPS");
  if (ctx && groups && SSL_CTX_set1_groups_list(ctx, groups) != 1) fprintf(stderr, "shim: bad groups %s\n", groups);
  if (ctx && getenv("SHIM_NO_REUSE")) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  }
  return ctx;
}

int SSL_set_session(SSL* ssl, SSL_SESSION* session) {
  static int (*real)(SSL*, SSL_SESSION*);
  if (getenv("SHIM_NO_REUSE")) return 1;
  if (!real) real = (int (*)(SSL*, SSL_SESSION*))dlsym(RTLD_NEXT, "SSL_set_session");
  return real(ssl, session);
}

/* wrk reconnects with SSL_clear, which keeps the last session for a
 * resumption attempt: drop it so that the handshake is a full one. */
static void DropSession(SSL* ssl) {
  static int (*real_set)(SSL*, SSL_SESSION*);
  if (!getenv("SHIM_NO_REUSE") || !SSL_in_before(ssl) || !SSL_get_session(ssl)) return;
  if (!real_set) real_set = (int (*)(SSL*, SSL_SESSION*))dlsym(RTLD_NEXT, "SSL_set_session");
  real_set(ssl, NULL);
}

int SSL_connect(SSL* ssl) {
  static int (*real)(SSL*);
  if (!real) real = (int (*)(SSL*))dlsym(RTLD_NEXT, "SSL_connect");
  DropSession(ssl);
  g_in_connect = 1;
  int rc = real(ssl);
  g_in_connect = 0;
  Count(ssl, rc);
  return rc;
}

int SSL_do_handshake(SSL* ssl) {
  static int (*real)(SSL*);
  if (!real) real = (int (*)(SSL*))dlsym(RTLD_NEXT, "SSL_do_handshake");
  int rc = real(ssl);
  if (!g_in_connect) Count(ssl, rc);
  return rc;
}

__attribute__((destructor)) static void Report(void) {
  if (getenv("SHIM_REPORT"))
    fprintf(stderr, "shim: full handshakes %ld, resumed %ld, negotiated %s\n", atomic_load(&g_full),
            atomic_load(&g_resumed), g_negotiated[0] ? g_negotiated : "nothing");
}
