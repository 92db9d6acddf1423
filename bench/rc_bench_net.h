/* Small helpers shared by the forwarding benchmark's C programs
 * (rc_greeter.c, rc_client.c, rc_splice_relay.c, rc_epoll_relay.c):
 * loopback listeners and dials, the socket options every relay sets, and
 * exits with a clear message. Loopback only: nothing here dials another
 * address. */
#ifndef RC_BENCH_NET_H
#define RC_BENCH_NET_H

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static inline void Die(const char* what) {
  fprintf(stderr, "%s: %s\n", what, strerror(errno));
  exit(1);
}

static inline int PortArg(const char* text) {
  char* end;
  long v = strtol(text, &end, 10);
  if (*end || v < 1 || v > 65535) {
    fprintf(stderr, "not a port number: %s\n", text);
    exit(2);
  }
  return (int)v;
}

static inline long CountArg(const char* text) {
  char* end;
  long v = strtol(text, &end, 10);
  if (*end || v < 1) {
    fprintf(stderr, "not a positive count: %s\n", text);
    exit(2);
  }
  return v;
}

static inline struct sockaddr_in Loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

/* What the agent's forwarder sets on both sockets of a connection: no
 * Nagle delay, keep-alive probes after 60 s. On Linux an accepted socket
 * inherits these from its listener. */
static inline void RelayOptions(int fd) {
  int on = 1, secs = 60;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

static inline int ListenLoopback(int port, int flags) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) Die("socket");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = Loopback(port);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) Die("bind");
  if (listen(fd, 4096) != 0) Die("listen");
  return fd;
}

/* Blocking dial; -1 when the connection fails. */
static inline int DialLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a = Loopback(port);
  if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static inline int WriteAll(int fd, const void* data, size_t len) {
  const char* p = data;
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    len -= (size_t)n;
  }
  return 0;
}

static inline int ReadAll(int fd, void* data, size_t len) {
  char* p = data;
  while (len > 0) {
    ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    len -= (size_t)n;
  }
  return 0;
}

static inline double NowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The greeting a VNC server sends first. */
static const char kBanner[] = "RFB 003.008\n";
#define BANNER_LEN (sizeof kBanner - 1)

/* A throughput request: one byte ('u': the client sends, 'd': the server
 * sends) and the byte count, 8 bytes little-endian. */
#define REQUEST_LEN 9

#endif
