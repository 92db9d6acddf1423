/*
 * Gives the system's blocking resolver a deadline. ResolveHost answers empty names and address
 * literals directly; for other names it starts a detached thread and waits on a shared Lookup for
 * the result.
 */
#include "calvorex/host_resolver.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Calvorex {
namespace {

using boost::asio::ip::tcp;

// Owned jointly by the caller and the lookup thread, because the thread can outlive a caller that
// timed out. The mutex guards done and result.
struct Lookup {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  ResolveResult result;
};

ResolveResult LookupNow(const std::string& host) {
  ResolveResult out;
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto found = resolver.resolve(host, "", tcp::resolver::flags(), ec);
  if (!ec) {
    for (const auto& entry : found) {
      auto a = entry.endpoint().address();
      bool seen = false;
      // A resolver may list one address several times, for instance once per socket type; the
      // first position is kept.
      for (const auto& b : out.addresses) seen = seen || a == b;
      if (!seen) out.addresses.push_back(a);
    }
  }
  if (ec == boost::asio::error::host_not_found || ec == boost::asio::error::no_data || (!ec && out.addresses.empty())) {
    out.error = Error("the name \"" + host + "\" has no address");
  } else if (ec) {
    out.error = Error("cannot look up \"" + host + "\": " + ec.message());
  }
  return out;
}

}  // namespace

ResolveResult ResolveHost(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  ResolveResult out;
  if (host.empty()) {
    out.error = Error("no host name given");
    return out;
  }
  boost::system::error_code ec;
  auto literal = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    out.addresses.push_back(literal);
    return out;
  }
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    // The lookup runs before the mutex is taken. Holding it meanwhile would keep the waiting
    // caller from returning at its deadline.
    ResolveResult r = LookupNow(host);
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->result = std::move(r);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // The predicate covers both a lookup that finished before the wait began and a spurious wake-up.
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    out.error = Error("looking up \"" + host + "\" took longer than its time-out");
    return out;
  }
  return std::move(lookup->result);
}

}  // namespace Calvorex
