/* The viewer's side of the forwarding benchmark (bench/rc_forwarder_bench.py),
 * dialling 127.0.0.1:PORT (a relay, or rc_greeter directly).
 *
 *   rc_client up PORT MIB     sends MIB MiB to an rc_greeter stream server
 *                             and waits for its one-byte answer
 *   rc_client down PORT MIB   has the stream server send MIB MiB and reads
 *                             them
 *     prints "seconds S" (connect to last byte) for both.
 *   rc_client setup PORT K    K times: connect, read the greeting, send one
 *                             byte, read until the server (rc_greeter greet)
 *                             closes, close; prints "median_us M mean_us A"
 *                             per connection.
 *
 * Exits non-zero, with the reason, when a byte count or the greeting is not
 * what it should be. Build: cc -O2 -o rc_client rc_client.c */
#include "rc_bench_net.h"

enum { kBuffer = 256 * 1024 };

static int Request(int fd, char what, uint64_t bytes) {
  unsigned char request[REQUEST_LEN];
  request[0] = (unsigned char)what;
  for (int i = 1; i <= 8; ++i, bytes >>= 8) request[i] = (unsigned char)(bytes & 0xff);
  return WriteAll(fd, request, sizeof request);
}

static int Throughput(char what, int port, long mib) {
  const uint64_t total = (uint64_t)mib << 20;
  char* buffer = malloc(kBuffer);
  if (!buffer) Die("malloc");
  memset(buffer, 'c', kBuffer);
  double start = NowSeconds();
  int fd = DialLoopback(port);
  if (fd < 0) Die("connect");
  if (Request(fd, what, total) != 0) Die("request");
  uint64_t left = total;
  if (what == 'u') {
    while (left > 0) {
      size_t chunk = left < kBuffer ? left : kBuffer;
      if (WriteAll(fd, buffer, chunk) != 0) Die("send");
      left -= chunk;
    }
    char ack;
    if (ReadAll(fd, &ack, 1) != 0 || ack != 'k') {
      fprintf(stderr, "the stream server did not confirm %llu bytes\n", (unsigned long long)total);
      return 1;
    }
  } else {
    while (left > 0) {
      ssize_t n = read(fd, buffer, left < kBuffer ? left : kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fprintf(stderr, "the stream ended %llu bytes short\n", (unsigned long long)left);
        return 1;
      }
      left -= (uint64_t)n;
    }
  }
  double took = NowSeconds() - start;
  close(fd);
  free(buffer);
  printf("seconds %.6f\n", took);
  return 0;
}

static int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int Setup(int port, long k) {
  double* took = malloc(sizeof(double) * (size_t)k);
  if (!took) Die("malloc");
  double sum = 0;
  for (long i = 0; i < k; ++i) {
    double start = NowSeconds();
    int fd = DialLoopback(port);
    if (fd < 0) Die("connect");
    char greeting[BANNER_LEN];
    if (ReadAll(fd, greeting, sizeof greeting) != 0 || memcmp(greeting, kBanner, BANNER_LEN) != 0) {
      fprintf(stderr, "connection %ld: no greeting\n", i);
      return 1;
    }
    if (WriteAll(fd, "x", 1) != 0) Die("send");
    char rest;
    if (read(fd, &rest, 1) != 0) {
      fprintf(stderr, "connection %ld: not closed by the server after the greeting\n", i);
      return 1;
    }
    close(fd);
    took[i] = NowSeconds() - start;
    sum += took[i];
  }
  qsort(took, (size_t)k, sizeof(double), CompareDoubles);
  double median = k % 2 ? took[k / 2] : (took[k / 2 - 1] + took[k / 2]) / 2;
  printf("median_us %.2f mean_us %.2f\n", median * 1e6, sum / (double)k * 1e6);
  free(took);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "up") == 0) return Throughput('u', PortArg(argv[2]), CountArg(argv[3]));
  if (argc == 4 && strcmp(argv[1], "down") == 0) return Throughput('d', PortArg(argv[2]), CountArg(argv[3]));
  if (argc == 4 && strcmp(argv[1], "setup") == 0) return Setup(PortArg(argv[2]), CountArg(argv[3]));
  fprintf(stderr, "usage: rc_client up|down|setup PORT MIB|COUNT\n");
  return 2;
}
