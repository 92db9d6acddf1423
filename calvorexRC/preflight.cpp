/*
 * Tests in parallel whether a start for a PC could succeed and gathers the outcomes on a board
 * with one slot per check. Each thread fills its slot, and the thread that resolves the name then
 * starts the three probes needing the address. The caller waits until no slot is open or the
 * overall limit has passed, then copies the board into the reply. Threads share ownership of the
 * board, so one that finishes late still writes to valid memory.
 */
#include "calvorexRC/preflight.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "calvorex/appl_log.hpp"
#include "calvorex/host_resolver.hpp"
#include "calvorex/nat_sessions.hpp"
#include "calvorex/probes.hpp"
#include "calvorexRC/deployment.hpp"
#include "platform/icmp.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

using Clock = std::chrono::steady_clock;

// Resolution and the slowest probe add up to 1000 + 1200 = 2200 ms, because the echo's 500 ms run
// beside the connects; that leaves 400 ms before the overall limit.
constexpr auto kResolveTimeout = std::chrono::milliseconds(1000);
constexpr auto kEchoWait = std::chrono::milliseconds(500);
constexpr auto kConnectTimeout = std::chrono::milliseconds(1200);
// Resolution, then the probes of the address: the sum stays under 3 s, and
// a check that has not answered by then (a file on an unresponsive share)
// is reported as unfinished.
constexpr auto kOverallLimit = std::chrono::milliseconds(2600);
constexpr int kFileSharePort = 445;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The checks' results, filled by their threads; shared with threads that
// outlive a call which stopped waiting for them.
struct Board {
  // Guards checks, done and left once threads run; they are set up before the first thread starts,
  // without the lock.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PreflightCheck> checks;
  std::vector<bool> done;
  // Equals the number of false entries in done; the waiting caller goes on when it reaches 0.
  size_t left = 0;
};

// Call it exactly once per slot: every call lowers left, so a second one for the same slot would
// release the caller while another check is still open. The slot's name stays as it was set at the
// start.
void Finish(Board& b, size_t slot, bool ok, std::string detail, Clock::time_point start) {
  std::lock_guard<std::mutex> lock(b.mutex);
  b.checks[slot].ok = ok;
  b.checks[slot].detail = std::move(detail);
  b.checks[slot].ms = MsSince(start);
  b.done[slot] = true;
  --b.left;
  b.cv.notify_all();
}

// Anything that exists at the path passes, a directory too. The empty name and the 0 ms are
// placeholders: only ok and detail reach the board.
PreflightCheck FileCheck(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  // Tested before ec, which may be set for a missing file as well, so that this case gets its own
  // text.
  if (st.type() == std::filesystem::file_type::not_found) return {"", false, path + " not found", 0};
  if (ec) return {"", false, path + ": " + ec.message(), 0};
  return {"", true, path + " exists", 0};
}

PreflightCheck LocalPortCheck(const std::string& item, const ConfigStruct& cfg) {
  const int64_t port = GetNatPort(item, cfg.VncTavixPort, cfg);
  // Looked up before the bind test, which would fail on a port held by the pair's own forwarding
  // although a start can use it.
  for (const auto& s : NatSessionsSnapshot()) {
    if (s.ItemName == item && s.ItemPort == cfg.VncTavixPort) {
      return {"", true, "port " + std::to_string(port) + " already forwards to " + item, 0};
    }
  }
  // Must precede the casts below: 65536 would become port 0, for which the system picks any free
  // port, and the bind would succeed.
  if (port < 1 || port > 65535) return {"", false, "port " + std::to_string(port) + " is not a TCP port", 0};
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  asio::ip::tcp::endpoint ep(asio::ip::tcp::v6(), static_cast<unsigned short>(port));
  acceptor.open(ep.protocol(), ec);
  if (ec) {  // no IPv6 on this host
    ep = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), static_cast<unsigned short>(port));
    acceptor.open(ep.protocol(), ec);
  }
  // On Linux this keeps connections of an earlier listener still in TIME_WAIT from making the port
  // look taken; an active listener still does.
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  // A separate code, so that closing cannot overwrite the bind result in ec.
  boost::system::error_code ignored;
  acceptor.close(ignored);
  if (ec) return {"", false, "port " + std::to_string(port) + ": " + ec.message(), 0};
  return {"", true, "port " + std::to_string(port) + " is free", 0};
}

}  // namespace

PreflightReply RunPreflight(const std::string& item, const ConfigStruct& cfg) {
  enum Slot : size_t { kResolve, kEcho, kShare, kVnc, kSetup, kRunAs, kLocalPort, kCount };
  // Same order as Slot, since the slot number is the index.
  static constexpr const char* kNames[kCount] = {"resolve",       "echo",       "tcp_445",   "vnc_port",
                                                 "setup_program", "runas_tool", "local_port"};
  auto board = std::make_shared<Board>();
  board->checks.resize(kCount);
  board->done.assign(kCount, false);
  board->left = kCount;
  for (size_t i = 0; i < kCount; ++i) board->checks[i].check = kNames[i];
  const auto start = Clock::now();

  std::vector<std::thread> threads;
  auto run = [&](size_t slot, std::function<PreflightCheck()> check) {
    // Captures by value because the thread may outlive this call. A check has to report failure in
    // its result: an exception leaving a thread ends the process.
    threads.emplace_back([board, slot, check = std::move(check), start] {
      PreflightCheck c = check();
      Finish(*board, slot, c.ok, std::move(c.detail), start);
    });
  };

  // The checks of the target need its address: resolution first, then the
  // echo and both ports side by side.
  run(kResolve, [board, item, cfg, start] {
    ResolveResult r = ResolveHost(item, start + kResolveTimeout);
    if (r.error) {
      // Fills the three dependent slots too; otherwise the caller would wait for them until the
      // limit.
      for (size_t s : {kEcho, kShare, kVnc})
        Finish(*board, s, false, "not tried: " + item + " does not resolve", start);
      return PreflightCheck{"", false, r.error.Text(), 0};
    }
    // Only the first address is probed; the others just appear in the detail text.
    const std::string address = r.addresses.front().to_string();
    std::string listed;
    for (const auto& a : r.addresses) listed += (listed.empty() ? "" : ", ") + a.to_string();
    std::thread echo([board, address, start] {
      Platform::EchoResult e = Platform::IcmpEcho(address, kEchoWait);
      switch (e.status) {
        case Platform::EchoStatus::kReply:
          return Finish(*board, kEcho, true, address + " answered", start);
        case Platform::EchoStatus::kNoSocket:
          // Without raw sockets a start skips the echo too and goes by the port.
          return Finish(*board, kEcho, true, "not tried, no raw socket: " + e.error.Text(), start);
        case Platform::EchoStatus::kNoReply:
          return Finish(*board, kEcho, false,
                        "no answer from " + address + " within " + std::to_string(kEchoWait.count()) + " ms", start);
        default:
          return Finish(*board, kEcho, false, e.error.Text(), start);
      }
    });
    auto port = [board, address, start](size_t slot, int p) {
      return std::thread([board, address, start, slot, p] {
        Error e = ProbeTcp(address, p, kConnectTimeout);
        if (e) return Finish(*board, slot, false, e.Text(), start);
        Finish(*board, slot, true, "connected to " + address + ":" + std::to_string(p), start);
      });
    };
    std::thread share = port(kShare, kFileSharePort);
    std::thread vnc = port(kVnc, static_cast<int>(cfg.VncTavixPort));
    // All three must be joined, as destroying a joinable std::thread ends the process.
    echo.join();
    share.join();
    vnc.join();
    return PreflightCheck{"", true, item + " is " + listed, 0};
  });
  // The configuration is copied into the check, since the caller's reference may be gone before a
  // slow file test ends.
  run(kSetup, [cfg] { return FileCheck(cfg.CxVNCSetup); });
  run(kRunAs, [cfg] { return FileCheck(RunAsToolPath(cfg)); });
  run(kLocalPort, [item, cfg] { return LocalPortCheck(item, cfg); });

  PreflightReply reply;
  reply.item = item;
  {
    std::unique_lock<std::mutex> lock(board->mutex);
    board->cv.wait_until(lock, start + kOverallLimit, [&] { return board->left == 0; });
    // Copied under the lock, so a check finishing later changes the board but not this reply.
    reply.checks = board->checks;
    for (size_t i = 0; i < kCount; ++i) {
      // An unfinished check keeps ok at its initial false, so it fails the whole preflight.
      if (!board->done[i]) {
        reply.checks[i].detail = "no result within " + std::to_string(kOverallLimit.count()) + " ms";
        reply.checks[i].ms = MsSince(start);
      }
    }
  }
  // Every step of a check is bounded, but a file test on a share that does
  // not answer may hang: such a thread finishes on its own, on the board.
  for (auto& t : threads) t.detach();
  reply.ok = true;
  for (const auto& c : reply.checks) reply.ok = reply.ok && c.ok;
  return reply;
}

Web::Handler PreflightRC(const ConfigStruct& config) {
  // The handler keeps its own copy of the configuration and blocks its request until the preflight
  // returns.
  return [cfg = config](const Web::Request& req) {
    const std::string item = req.Param("item");
    if (item.empty()) return Web::MessageReply(req, 406, ApplLog("Item name " + item + " not valid", kInfo));
    PreflightReply reply = RunPreflight(item, cfg);
    ApplLog("Preflight of " + item + (reply.ok ? ": every check passed" : ": some checks failed"), kInfo);
    return Web::JsonReply(req, 200, reply);
  };
}

}  // namespace Calvorex
