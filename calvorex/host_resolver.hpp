// Host name resolution with a deadline. The system resolver cannot be
// interrupted, so a lookup runs on a thread of its own and the caller stops
// waiting at the deadline (the lookup then ends on its own, unobserved).
// Address literals resolve to themselves without a lookup. Thread-safe.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

struct ResolveResult {
  std::vector<boost::asio::ip::address> addresses;  // in the resolver's order; never empty without error
  Error error;  // why there is no address ("the name \"x\" has no address", a time-out, ...)
};

ResolveResult ResolveHost(const std::string& host, std::chrono::steady_clock::time_point deadline);

}  // namespace Calvorex
