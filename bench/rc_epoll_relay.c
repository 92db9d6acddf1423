/* A plain single-threaded epoll relay, the anchor for the forwarder's
 * connection set-up (bench/rc_forwarder_bench.py).
 *
 *   rc_epoll_relay LISTEN_PORT TARGET_PORT
 *
 * One thread, level-triggered epoll: accepts every pending connection on
 * 127.0.0.1:LISTEN_PORT (non-blocking), dials 127.0.0.1:TARGET_PORT in
 * non-blocking mode, and once that connection is up relays both ways
 * through a 64 KiB buffer per direction with read/write. The same socket
 * options as the forwarder (RelayOptions; the accepted socket inherits them
 * from the listener). When either side ends or fails, both are closed.
 * Build: cc -O2 -o rc_epoll_relay rc_epoll_relay.c */

#include "rc_bench_net.h"

#include <sys/epoll.h>

enum { kBuffer = 64 * 1024, kMaxEvents = 256 };

struct Pair;

/* One socket of a pair and the bytes read from it, not yet written to the
 * other side. */
struct End {
  struct Pair* pair;
  int fd;
  char buffer[kBuffer];
  size_t start, end;
};

struct Pair {
  struct End client, server;
  int connecting;
  int closed;
  struct Pair* next_closed; /* freed after the current batch of events */
};

static int g_ep;
static struct Pair* g_closed;

static struct End* Peer(struct End* e) { return e == &e->pair->client ? &e->pair->server : &e->pair->client; }

static void Watch(struct End* e, uint32_t events) {
  struct epoll_event ev = {.events = events, .data.ptr = e};
  epoll_ctl(g_ep, EPOLL_CTL_MOD, e->fd, &ev);
}

static void ClosePair(struct Pair* p) {
  if (p->closed) return;
  p->closed = 1;
  close(p->client.fd);
  close(p->server.fd);
  p->next_closed = g_closed;
  g_closed = p;
}

/* Writes what e has buffered into its peer; 0 when all went, 1 when the
 * peer is full, -1 on failure. */
static int Flush(struct End* e) {
  struct End* to = Peer(e);
  while (e->start < e->end) {
    ssize_t n = write(to->fd, e->buffer + e->start, e->end - e->start);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 1;
    if (n <= 0) return -1;
    e->start += (size_t)n;
  }
  e->start = e->end = 0;
  return 0;
}

/* e is readable: read, write on at once; when the peer is full, stop
 * reading e and wait for the peer to take more. */
static void Readable(struct End* e) {
  if (e->start < e->end) return; /* paused until the peer takes what is buffered */
  ssize_t n = read(e->fd, e->buffer, kBuffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return ClosePair(e->pair);
  e->start = 0;
  e->end = (size_t)n;
  int r = Flush(e);
  if (r < 0) return ClosePair(e->pair);
  if (r > 0) {
    Watch(e, 0);
    Watch(Peer(e), EPOLLIN | EPOLLOUT);
  }
}

/* to is writable again: flush what its peer buffered, then read both again. */
static void Writable(struct End* to) {
  struct End* from = Peer(to);
  int r = Flush(from);
  if (r < 0) return ClosePair(to->pair);
  if (r == 0) {
    Watch(from, EPOLLIN);
    Watch(to, EPOLLIN);
  }
}

static void Connected(struct Pair* p) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(p->server.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ClosePair(p);
  p->connecting = 0;
  Watch(&p->server, EPOLLIN);
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &p->client};
  if (epoll_ctl(g_ep, EPOLL_CTL_ADD, p->client.fd, &ev) != 0) ClosePair(p);
}

static void Accept(int lfd, int target_port) {
  for (;;) {
    int c = accept4(lfd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return; /* EAGAIN: none left; anything else: next readiness */
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct Pair* p = s < 0 ? NULL : malloc(sizeof *p);
    if (!p) {
      close(c);
      if (s >= 0) close(s);
      continue;
    }
    RelayOptions(s);
    p->client = (struct End){.pair = p, .fd = c};
    p->server = (struct End){.pair = p, .fd = s};
    p->connecting = 1;
    p->closed = 0;
    struct sockaddr_in a = Loopback(target_port);
    if (connect(s, (struct sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS) {
      close(c);
      close(s);
      free(p);
      continue;
    }
    struct epoll_event ev = {.events = EPOLLOUT, .data.ptr = &p->server};
    if (epoll_ctl(g_ep, EPOLL_CTL_ADD, s, &ev) != 0) {
      close(c);
      close(s);
      free(p);
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: rc_epoll_relay LISTEN_PORT TARGET_PORT\n");
    return 2;
  }
  int lfd = ListenLoopback(PortArg(argv[1]), SOCK_NONBLOCK);
  const int target_port = PortArg(argv[2]);
  RelayOptions(lfd); /* inherited by accepted sockets */
  g_ep = epoll_create1(EPOLL_CLOEXEC);
  if (g_ep < 0) Die("epoll_create1");
  struct epoll_event lev = {.events = EPOLLIN, .data.ptr = NULL};
  if (epoll_ctl(g_ep, EPOLL_CTL_ADD, lfd, &lev) != 0) Die("epoll_ctl");
  for (;;) {
    struct epoll_event events[kMaxEvents];
    int n = epoll_wait(g_ep, events, kMaxEvents, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("epoll_wait");
    for (int i = 0; i < n; ++i) {
      struct End* e = events[i].data.ptr;
      if (!e) {
        Accept(lfd, target_port);
        continue;
      }
      struct Pair* p = e->pair;
      if (p->closed) continue;
      if (p->connecting) {
        Connected(p);
        continue;
      }
      if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        /* Read what is left (the peer may have sent its last bytes and closed). */
        Readable(e);
        if (!p->closed && !(events[i].events & EPOLLIN)) ClosePair(p);
        continue;
      }
      if (events[i].events & EPOLLOUT) Writable(e);
      if (!p->closed && (events[i].events & EPOLLIN)) Readable(e);
    }
    while (g_closed) {
      struct Pair* p = g_closed;
      g_closed = p->next_closed;
      free(p);
    }
  }
}
