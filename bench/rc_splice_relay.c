/* A plain splice(2) relay, the anchor for the forwarder's one-stream
 * throughput (bench/rc_forwarder_bench.py).
 *
 *   rc_splice_relay LISTEN_PORT TARGET_PORT
 *
 * Accepts on 127.0.0.1:LISTEN_PORT; each connection gets a thread that dials
 * 127.0.0.1:TARGET_PORT and a second thread, one per direction, each moving
 * bytes socket -> pipe -> socket with blocking splice(2) through a 1 MiB
 * pipe (the pipe size the forwarder asks for). The same socket options as
 * the forwarder (RelayOptions). When either direction ends, both sockets
 * are shut down and then closed.
 * Build: cc -O2 -o rc_splice_relay rc_splice_relay.c -lpthread */

#include "rc_bench_net.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>

static int g_target_port;

struct Connection {
  int client, server;
  atomic_int directions; /* still running; the last one closes */
};

struct Direction {
  struct Connection* c;
  int from, to;
};

static void Move(int from, int to) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    ssize_t in = splice(from, NULL, p[1], NULL, 1 << 20, SPLICE_F_MOVE);
    if (in < 0 && errno == EINTR) continue;
    if (in <= 0) break;
    while (in > 0) {
      ssize_t out = splice(p[0], NULL, to, NULL, (size_t)in, SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR) continue;
      if (out <= 0) goto done;
      in -= out;
    }
  }
done:
  close(p[0]);
  close(p[1]);
}

static void Finish(struct Connection* c) {
  shutdown(c->client, SHUT_RDWR);
  shutdown(c->server, SHUT_RDWR);
  if (atomic_fetch_sub(&c->directions, 1) == 1) {
    close(c->client);
    close(c->server);
    free(c);
  }
}

static void* Down(void* arg) {
  struct Connection* c = arg;
  Move(c->server, c->client);
  Finish(c);
  return NULL;
}

static void* Serve(void* arg) {
  struct Connection* c = arg;
  c->server = DialLoopback(g_target_port);
  if (c->server < 0) {
    close(c->client);
    free(c);
    return NULL;
  }
  RelayOptions(c->server);
  atomic_store(&c->directions, 2);
  pthread_t t;
  if (pthread_create(&t, NULL, Down, c) != 0) {
    atomic_store(&c->directions, 1);
    Finish(c);
    return NULL;
  }
  pthread_detach(t);
  Move(c->client, c->server);
  Finish(c);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: rc_splice_relay LISTEN_PORT TARGET_PORT\n");
    return 2;
  }
  int lfd = ListenLoopback(PortArg(argv[1]), 0);
  g_target_port = PortArg(argv[2]);
  RelayOptions(lfd); /* inherited by accepted sockets */
  for (;;) {
    int fd = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Die("accept");
    }
    struct Connection* c = calloc(1, sizeof *c);
    pthread_t t;
    if (!c) {
      close(fd);
      continue;
    }
    c->client = fd;
    if (pthread_create(&t, NULL, Serve, c) != 0) {
      close(fd);
      free(c);
      continue;
    }
    pthread_detach(t);
  }
}
