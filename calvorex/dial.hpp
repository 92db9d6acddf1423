// Blocking network steps bounded by a deadline, for callers that own an
// Asio I/O context and run it themselves (the probes, the syslog sender):
// running the context until a step is done, and TCP connects to a host with
// its name resolution. Each call acts only on its arguments; a context and
// its sockets belong to one thread at a time.
#pragma once

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

using SteadyTime = std::chrono::steady_clock::time_point;

// Runs io until done becomes true or the deadline passes; false on time-out.
// done is set by the handler of the step the caller started.
bool RunUntil(boost::asio::io_context& io, const bool& done, SteadyTime deadline);

// After a time-out: closes socket and runs io (a second at most) until the
// aborted step's handler has run, so that it no longer refers to the
// caller's variables.
void AbandonStep(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, const bool& done);

// "192.0.2.7:445", "[2001:db8::1]:445"; an IPv4-mapped address as plain IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

// Connects socket (opened here, not inherited by child processes) to the
// first of addresses, in order, that accepts on port before the deadline.
// The error names the last address tried: "cannot connect to
// 192.0.2.7:445: connection refused" or "...: no answer before the
// time-out" (no address is tried after a time-out).
Error ConnectAny(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket,
                 const std::vector<boost::asio::ip::address>& addresses, int port, SteadyTime deadline);

// Resolves host (an address literal or a name) and connects as ConnectAny,
// both before the one deadline. A failed resolution reads "cannot connect:
// <the resolver's error>"; a port outside 0 to 65535 is refused.
Error Dial(boost::asio::io_context& io, boost::asio::ip::tcp::socket& socket, const std::string& host, int port,
           SteadyTime deadline);

}  // namespace Calvorex
