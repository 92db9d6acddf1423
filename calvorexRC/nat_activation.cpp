#include "calvorexRC/nat_activation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/metrics.hpp"
#include "calvorex/probes.hpp"
#include "calvorexRC/forwarder.hpp"
#include "calvorexRC/live_sessions.hpp"
#include "calvorexRC/session_guard.hpp"
#include "platform/uuid.hpp"

namespace Calvorex {
namespace {

// Runs work(0..count-1) on at most `width` threads at once.
template <class F>
void ForEachBounded(size_t count, size_t width, F work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> threads;
  const size_t n = std::min(count, width);
  threads.reserve(n);
  for (size_t t = 0; t < n; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
}

void Restore(const ConfigStruct& cfg) {
  const std::vector<InfoNatStruct> saved = NatSessionsSnapshot();
  // The targets are remote and independent of each other and of the table:
  // probed side by side (a silent target costs seconds). What follows reads
  // and changes the table and the local ports, so it keeps the table order.
  std::vector<char> target_alive(saved.size(), 0);
  ForEachBounded(saved.size(), kRestoreParallelProbes, [&](size_t i) {
    target_alive[i] = CheckListener(saved[i].ItemName, static_cast<int>(saved[i].ItemPort)) ? 1 : 0;
  });
  for (size_t i = 0; i < saved.size(); ++i) {
    const InfoNatStruct& s = saved[i];
    if (!target_alive[i]) {
      DelSessionNat(s.ItemName, s.ItemPort);
      continue;
    }
    if (!CheckListener(s.BindIP, static_cast<int>(s.BindPort))) {
      NatActivation(cfg, s.ItemName, s.ItemPort, s.BindIP, s.BindPort);
    }
  }
  // The file holds what was loaded: written again only when the table
  // changed (each write waits for the disk twice, on the start's path).
  if (NatSessionsSnapshot() != saved) SaveNatFile(cfg);
}

}  // namespace

void NatExec(const std::shared_ptr<CancelContext>& ctx, std::shared_ptr<Forwarder> forwarder) {
  Metrics::RcSessionStarted();
  ctx->AfterDone([forwarder = std::move(forwarder)] {
    forwarder->Close();
    Metrics::RcSessionStopped();
  });
}

std::pair<std::string, Error> NatActivation(const ConfigStruct& cfg, const std::string& itemName, int64_t itemPort,
                                            const std::string& bindIP, int64_t bindPort) {
  // One indivisible change: two activations of the same pair must not
  // interleave, or the second could find the first's listener still open.
  NatTable::Locked table = NatSessions().Lock();
  return NatActivation(table, cfg, itemName, itemPort, bindIP, bindPort);
}

std::pair<std::string, Error> NatActivation(NatTable::Locked& table, const ConfigStruct& cfg,
                                            const std::string& itemName, int64_t itemPort, const std::string& bindIP,
                                            int64_t bindPort) {
  table.Close(itemName, itemPort);
  table.Delete(itemName, itemPort);

  InfoNatStruct rec;
  rec.ItemName = itemName;
  rec.ItemPort = itemPort;
  rec.BindPort = bindPort;
  rec.BindIP = bindIP;
  rec.StartRC.Time = NowLocal();
  rec.UuidCtx = Platform::NewTimeUuid();
  auto ctx = std::make_shared<CancelContext>();
  table.Add(rec, {rec.UuidCtx, ctx, [ctx] { ctx->Cancel(); }});
  table.Save(cfg);

  const std::string what =
      "Nat for " + itemName + ":" + std::to_string(itemPort) + " on port " + std::to_string(bindPort);
  Error err;
  std::shared_ptr<Forwarder> forwarder =
      Forwarder::Start(bindIP, bindPort, itemName, itemPort, &err, SessionForwardOptions());
  if (!forwarder) return {ApplLog(err, what + " is dead", kError), err};
  AddLiveSession({rec.UuidCtx, itemName, itemPort, bindPort, bindIP, rec.StartRC.Time,
                  forwarder->Stats().last_activity_ns.load(std::memory_order_relaxed), forwarder});
  ctx->AfterDone([uuid = rec.UuidCtx] { RemoveLiveSession(uuid); });
  NatExec(ctx, std::move(forwarder));
  return {ApplLog(what + " is on", kInfo), Error()};
}

void NatPortManager(const std::string& cmd, const ConfigStruct& cfg) {
  if (cmd == "load") {
    LoadNatFile(cfg);
  } else if (cmd == "restore") {
    Restore(cfg);
  } else if (cmd == "save") {
    SaveNatFile(cfg);
  }
}

}  // namespace Calvorex
