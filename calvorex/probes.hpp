// Blocking probes of hosts and ports. Each logs its own failures through
// ApplLog and returns a flag. Safe to call from many threads at once.
#pragma once

#include <chrono>
#include <string>

#include "calvorex/error.hpp"

namespace Calvorex {

// One ICMP echo (IPv4 or IPv6) with a 300 ms wait; name resolution bounded
// by 2 s. When a raw socket cannot be opened the host counts as reachable.
bool CheckReachability(const std::string& host);

// TCP connect (3 s) and a bounded read of the greeting line.
bool CheckListener(const std::string& host, int port);

// One TCP connect to host:port within timeout (name resolution included),
// closed at once; nothing is logged. The error reads like
// "cannot connect to 192.0.2.7:445: connection refused".
Error ProbeTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace Calvorex
