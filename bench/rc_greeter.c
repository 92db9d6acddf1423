/* The PC's side of the forwarding benchmark (bench/rc_forwarder_bench.py).
 *
 *   rc_greeter greet PORT   single thread (epoll): greets every connection
 *                           with "RFB 003.008\n" as a VNC server does and
 *                           closes it once the peer's first bytes arrive (or
 *                           the peer closes). Closing first, the server keeps
 *                           the closed connections' TIME_WAIT on its own
 *                           port, and the clients' ephemeral ports do not run
 *                           out over many rounds.
 *   rc_greeter stream PORT  a thread per connection: reads a request
 *                           ('u' or 'd' and a byte count, see rc_bench_net.h);
 *                           for 'u' reads that many bytes and answers one
 *                           byte, for 'd' sends that many bytes; then waits
 *                           for the peer to close.
 *
 * Listens on 127.0.0.1 only and runs until killed.
 * Build: cc -O2 -o rc_greeter rc_greeter.c -lpthread */

#include "rc_bench_net.h"

#include <pthread.h>
#include <sys/epoll.h>

enum { kBuffer = 256 * 1024 };

static void Greet(int port) {
  int lfd = ListenLoopback(port, SOCK_NONBLOCK);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) Die("epoll_create1");
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = lfd};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev) != 0) Die("epoll_ctl");
  static char sink[4096];
  for (;;) {
    struct epoll_event events[256];
    int n = epoll_wait(ep, events, 256, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("epoll_wait");
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == lfd) {
        int c;
        while ((c = accept4(lfd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          if (write(c, kBanner, BANNER_LEN) != (ssize_t)BANNER_LEN) {
            close(c);
            continue;
          }
          struct epoll_event cev = {.events = EPOLLIN, .data.fd = c};
          if (epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev) != 0) close(c);
        }
        continue;
      }
      ssize_t got = read(fd, sink, sizeof sink);
      if (got >= 0 || (errno != EAGAIN && errno != EINTR)) close(fd); /* also leaves the epoll set */
    }
  }
}

static void* Stream(void* arg) {
  int fd = (int)(intptr_t)arg;
  char* buffer = malloc(kBuffer);
  unsigned char request[REQUEST_LEN];
  if (!buffer || ReadAll(fd, request, sizeof request) != 0) goto done;
  uint64_t left = 0;
  for (int i = 8; i >= 1; --i) left = (left << 8) | request[i];
  if (request[0] == 'u') {
    while (left > 0) {
      ssize_t n = read(fd, buffer, left < kBuffer ? left : kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) goto done;
      left -= (uint64_t)n;
    }
    if (WriteAll(fd, "k", 1) != 0) goto done;
  } else if (request[0] == 'd') {
    memset(buffer, 'v', kBuffer);
    while (left > 0) {
      size_t chunk = left < kBuffer ? left : kBuffer;
      if (WriteAll(fd, buffer, chunk) != 0) goto done;
      left -= chunk;
    }
  } else {
    goto done;
  }
  while (read(fd, buffer, kBuffer) > 0) {
  }
done:
  free(buffer);
  close(fd);
  return NULL;
}

static void Streams(int port) {
  int lfd = ListenLoopback(port, 0);
  for (;;) {
    int c = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Die("accept");
    }
    pthread_t t;
    if (pthread_create(&t, NULL, Stream, (void*)(intptr_t)c) != 0) {
      close(c);
      continue;
    }
    pthread_detach(t);
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "greet") == 0) Greet(PortArg(argv[2]));
  if (argc == 3 && strcmp(argv[1], "stream") == 0) Streams(PortArg(argv[2]));
  fprintf(stderr, "usage: rc_greeter greet|stream PORT\n");
  return 2;
}
