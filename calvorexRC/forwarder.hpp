// The TCP forwarder of one forwarding session: a listening socket whose
// every accepted connection is relayed to a fixed target host and port.
//
// All forwarders share a few single-threaded event loops (at most four
// threads for the whole process); a connection is relayed on one of them
// from accept to close, not on a thread of its own. On
// Linux the bytes move socket -> pipe -> socket with splice(2) and never
// pass through user space; elsewhere through a bounded buffer per direction.
//
// Per connection: the target is dialled with a 10 s time-out (the accepted
// connection is closed when that fails), TCP keep-alive with a 60 s period
// is switched on for both sockets, both directions are relayed at once, and
// when one direction ends both connections are closed.
//
// Thread-safe. Close() stops accepting; connections being relayed go on
// until one side ends them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "calvorex/error.hpp"

namespace Calvorex {

class Forwarder {
 public:
  // Opens the listening socket on bind_ip:bind_port (all interfaces when
  // bind_ip is empty) with SO_REUSEADDR, not inherited by child processes,
  // and starts accepting. Returns nullptr and sets error when the socket
  // cannot be opened ("listen tcp <addr>: bind: address already in use").
  static std::shared_ptr<Forwarder> Start(const std::string& bind_ip, int64_t bind_port,
                                          const std::string& target_host, int64_t target_port, Error* error);

  virtual ~Forwarder() = default;

  // Closes the listening socket; when it returns, the port is free and new
  // connections are refused. Idempotent. Must not be called from a relay
  // callback (it waits for the relay loop).
  virtual void Close() = 0;

  // The port listened on (useful with bind_port 0).
  virtual uint16_t Port() const = 0;
};

}  // namespace Calvorex
