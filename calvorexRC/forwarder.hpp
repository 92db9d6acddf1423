// The TCP forwarder of one forwarding session: a listening socket whose
// every accepted connection is relayed to a fixed target host and port.
//
// All forwarders share a few single-threaded event loops (at most four
// threads for the whole process); a connection is relayed on one of them
// from accept to close, not on a thread of its own. On
// Linux the bytes move socket -> pipe -> socket with splice(2) and never
// pass through user space; elsewhere through a bounded buffer per direction.
//
// A connection is accepted on the relay loop that relays it, as a rule the
// listener's own (another only when this one relays noticeably more), and
// its target is dialled without blocking from that loop.
//
// Per connection: the target is dialled with a 10 s time-out (the accepted
// connection is closed when that fails), TCP keep-alive with a 60 s period
// and no Nagle delay are switched on for both sockets (on Linux the accepted
// one has them from the listener), both directions are relayed at once, and
// when one direction ends both connections are closed.
//
// Thread-safe. Close() stops accepting; connections being relayed go on
// until one side ends them (or CloseConnections ends them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "calvorex/error.hpp"

namespace Calvorex {

class SourceFilter;

// The counters of one forwarding, shared by its listener and its
// connections (connections go on after the listener closes, and so do their
// counts). Written with relaxed atomics once per relay turn (a batch of
// reads and writes), not per byte; any thread may read them, each counter
// on its own, so a reader may see one updated before another.
struct ForwardStats {
  std::atomic<uint64_t> bytes_to_target{0};      // delivered to the target
  std::atomic<uint64_t> bytes_from_target{0};    // delivered to the client
  std::atomic<int64_t> connections_open{0};      // accepted and not yet closed
  std::atomic<uint64_t> connections_total{0};    // accepted and relayed (or dialled)
  std::atomic<uint64_t> connections_refused{0};  // closed at accept: source not allowed
  // When a byte last moved either way (the forwarding's start before that),
  // as steady_clock nanoseconds since that clock's epoch.
  std::atomic<int64_t> last_activity_ns{0};

  static int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

struct ForwardOptions {
  // Sources allowed to connect; null or empty: every source. Others are
  // closed as soon as they are accepted and counted in connections_refused.
  std::shared_ptr<const SourceFilter> allowed_sources;
};

class Forwarder {
 public:
  // Opens the listening socket on bind_ip:bind_port (all interfaces when
  // bind_ip is empty) with SO_REUSEADDR, not inherited by child processes,
  // and starts accepting. Returns nullptr and sets error when the socket
  // cannot be opened ("cannot listen on 127.0.0.1:5900: address already in
  // use").
  static std::shared_ptr<Forwarder> Start(const std::string& bind_ip, int64_t bind_port, const std::string& target_host,
                                          int64_t target_port, Error* error, ForwardOptions options = {});

  virtual ~Forwarder() = default;

  // Closes the listening socket; when it returns, the port is free and new
  // connections are refused. Idempotent. Must not be called from a relay
  // callback (it waits for the relay loop).
  virtual void Close() = 0;

  // Closes every connection being relayed at the moment (each on its relay
  // loop, shortly after the call returns). With Close first, the forwarding
  // is over entirely. Idempotent; not from a relay callback.
  virtual void CloseConnections() = 0;

  // The port listened on (useful with bind_port 0).
  virtual uint16_t Port() const = 0;

  // The forwarding's counters; they live as long as the forwarder.
  virtual const ForwardStats& Stats() const = 0;
};

}  // namespace Calvorex
