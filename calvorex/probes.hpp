// Blocking probes of hosts and ports. Each logs its own failures through
// ApplLog and returns a flag. Safe to call from many threads at once.
#pragma once

#include <string>

namespace Calvorex {

// One ICMP echo (IPv4 or IPv6) with a 300 ms wait; name resolution bounded
// by 2 s. When a raw socket cannot be opened the host counts as reachable.
bool CheckReachability(const std::string& host);

// TCP connect (3 s) and a bounded read of the greeting line.
bool CheckListener(const std::string& host, int port);

}  // namespace Calvorex
