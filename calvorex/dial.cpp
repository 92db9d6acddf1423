/*
 * Turns asynchronous connects into blocking calls with one absolute deadline. Dial resolves the
 * host and checks the port, then ConnectAny tries the addresses one by one, driving the context
 * through RunUntil. Time spent on the lookup or on an earlier address is therefore lost to the
 * later ones.
 */
#include "calvorex/dial.hpp"

#include "calvorex/host_resolver.hpp"
#include "calvorex/text.hpp"
#include "platform/sockets.hpp"

namespace Calvorex {

namespace {
using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;
}  // namespace

bool RunUntil(boost::asio::io_context& io, const bool& done, SteadyTime deadline) {
  // A context that ran out of work stays stopped, and would run no handler until restarted.
  io.restart();
  while (!done) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (io.run_one_for(left) == 0 && io.stopped()) io.restart();
  }
  return true;
}

void AbandonStep(boost::asio::io_context& io, tcp::socket& socket, const bool& done) {
  boost::system::error_code ignored;
  // Closing the socket completes the pending connect with an error; running the context then
  // delivers that to the handler, which writes to locals of ConnectAny.
  socket.close(ignored);
  RunUntil(io, done, Clock::now() + std::chrono::seconds(1));
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  boost::asio::ip::address a = endpoint.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

Error ConnectAny(boost::asio::io_context& io, tcp::socket& socket,
                 const std::vector<boost::asio::ip::address>& addresses, int port, SteadyTime deadline) {
  if (addresses.empty()) return Error("cannot connect: no address to connect to");
  Error last;
  for (const auto& address : addresses) {
    tcp::endpoint ep(address, static_cast<unsigned short>(port));
    if (auto ec = Platform::OpenNonInheritable(socket, ep.protocol())) {
      last = Error("cannot connect to " + EndpointText(ep) + ": no socket: " + LowerFirst(ec.message()));
      continue;
    }
    bool done = false;
    boost::system::error_code result;
    socket.async_connect(ep, [&](const boost::system::error_code& ec) {
      result = ec;
      done = true;
    });
    if (!RunUntil(io, done, deadline)) {
      AbandonStep(io, socket, done);
      return Error("cannot connect to " + EndpointText(ep) + ": no answer before the time-out");
    }
    if (!result) return {};
    last = Error("cannot connect to " + EndpointText(ep) + ": " + LowerFirst(result.message()));
  }
  // The last refused attempt leaves the socket open, so it is closed before the error is returned.
  boost::system::error_code ignored;
  socket.close(ignored);
  return last;
}

Error Dial(boost::asio::io_context& io, tcp::socket& socket, const std::string& host, int port, SteadyTime deadline) {
  ResolveResult resolved = ResolveHost(host, deadline);
  if (resolved.error) return Error("cannot connect: " + resolved.error.Text());
  // ConnectAny narrows the port to 16 bits, where 70000 would silently become 4464.
  if (port < 0 || port > 65535) {
    return Error("cannot connect to " + host + ": port " + std::to_string(port) + " is outside 0 to 65535");
  }
  return ConnectAny(io, socket, resolved.addresses, port, deadline);
}

}  // namespace Calvorex
