// The reachability and listener probes. Each probe owns its sockets and its
// I/O context; nothing is shared between calls.
#include "calvorex/probes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <chrono>

#include "calvorex/appl_log.hpp"
#include "calvorex/dial.hpp"
#include "calvorex/host_resolver.hpp"
#include "platform/icmp.hpp"

namespace Calvorex {
namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kResolveDeadline = std::chrono::seconds(2);
constexpr auto kEchoWait = std::chrono::milliseconds(300);
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// Some VNC servers greet ~300 ms after the connection; the result is settled
// once connected, so the wait only bounds what the log line can show.
constexpr auto kGreetingWait = std::chrono::milliseconds(1500);
constexpr size_t kGreetingMax = 4096;

// The first line the peer sends (without its line feed), or what came
// before it closed, failed or the wait ended.
std::string ReadGreeting(boost::asio::io_context& io, tcp::socket& socket) {
  std::string text;
  bool done = false;
  boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(text, kGreetingMax), '\n',
                                [&](const boost::system::error_code&, size_t) { done = true; });
  if (!RunUntil(io, done, Clock::now() + kGreetingWait)) AbandonStep(io, socket, done);
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl + 1);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

bool CheckReachability(const std::string& host) {
  const auto deadline = Clock::now() + kResolveDeadline;
  ResolveResult resolved = ResolveHost(host, deadline);
  if (resolved.error) {
    ApplLog(resolved.error, "Resolve IPAddr: " + host + " not found", kError);
    return false;
  }
  if (Clock::now() > deadline) {
    ApplLog(Error("the look-up took longer than its time-out"), "Resolve IPAddr " + host + " timed out", kError);
    return false;
  }
  Platform::EchoResult echo = Platform::IcmpEcho(resolved.addresses.front().to_string(), kEchoWait);
  switch (echo.status) {
    case Platform::EchoStatus::kReply:
      return true;
    // Without the right to open raw sockets nothing can be learnt: the host
    // counts as reachable and the TCP probe decides.
    case Platform::EchoStatus::kNoSocket:
      return true;
    case Platform::EchoStatus::kBadAddress:
      ApplLog(echo.error, "Ping runner is died", kError);
      return false;
    case Platform::EchoStatus::kSendFailed:  // no route to the host: not reachable
    case Platform::EchoStatus::kNoReply:
      return false;
  }
  return false;
}

Error ProbeTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  Error e = Dial(io, socket, host, port, Clock::now() + timeout);
  boost::system::error_code ignored;
  socket.close(ignored);
  return e;
}

bool CheckListener(const std::string& host, int port) {
  if (!CheckReachability(host)) return false;
  const std::string where = host + ":" + std::to_string(port);
  boost::asio::io_context io;
  tcp::socket socket(io);
  if (Error e = Dial(io, socket, host, port, Clock::now() + kConnectTimeout)) {
    ApplLog(e, "Listener on " + where + " already death", kInfo);
    return false;
  }
  std::string greeting = ReadGreeting(io, socket);
  const char* tag = greeting == "RFB 003.008" ? " [VNC Server]" : "";
  ApplLog(std::string("Message from server") + tag + ": " + greeting, kInfo);
  boost::system::error_code ignored;
  socket.close(ignored);
  return true;
}

}  // namespace Calvorex
