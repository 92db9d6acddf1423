#include "calvorexRC/session_guard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "calvorex/appl_log.hpp"
#include "calvorex/nat_sessions.hpp"
#include "calvorex/secrets.hpp"
#include "calvorexRC/live_sessions.hpp"
#include "calvorexRC/source_filter.hpp"
#include "calvorexRC/vnc_removal.hpp"

namespace Calvorex {
namespace {

constexpr int64_t kNsPerMinute = 60'000'000'000;
// The watcher looks this many times per shortest limit, within these bounds:
// a limit is kept to within a twentieth of itself (a second at most).
constexpr int kChecksPerLimit = 20;
constexpr auto kMinCheckPeriod = std::chrono::milliseconds(25);
constexpr auto kMaxCheckPeriod = std::chrono::seconds(1);

struct Guard {
  ConfigStruct cfg;  // for the state file and the removal
  RcSessionLimitsStruct limits;
  int64_t max_session_ns = 0;  // 0: no limit
  int64_t idle_ns = 0;         // 0: no limit
  std::shared_ptr<const SourceFilter> sources;
};

// Written once by ConfigureSessionGuard before any forwarding opens. Never
// destroyed: the watcher thread may still read it while the process ends.
Guard& G() {
  static auto* guard = new Guard();
  return *guard;
}
std::mutex g_observer_mutex;
std::function<void(const SessionEnd&)>* g_observer = new std::function<void(const SessionEnd&)>();

std::string Minutes(double m) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", m);
  return text;
}

Error CheckMinutes(const char* key, double value) {
  if (std::isfinite(value) && value >= 0 && value <= kMaxLimitMinutes) return {};
  return Error(std::string(key) + ": " + Minutes(value) + " is out of range (0 for no limit, else up to " +
               Minutes(kMaxLimitMinutes) + " minutes)");
}

// The settings' values, the sources parsed into *sources.
Error CheckSettings(const ConfigStruct& cfg, SourceFilter* sources) {
  if (Error e = CheckMinutes("rc_max_session_minutes", cfg.RcMaxSessionMinutes)) return e;
  if (Error e = CheckMinutes("rc_idle_minutes", cfg.RcIdleMinutes)) return e;
  return SourceFilter::Parse(cfg.RcAllowedSources, sources);
}

// Which limit, if any, the session has reached at now_ns.
std::optional<std::string> Reached(const LiveSession& s, int64_t now_ns) {
  if (G().max_session_ns > 0 && now_ns - s.started_ns >= G().max_session_ns) return "max_session";
  if (G().idle_ns > 0) {
    const int64_t last = s.forwarder->Stats().last_activity_ns.load(std::memory_order_relaxed);
    if (now_ns - last >= G().idle_ns) return "idle";
  }
  return std::nullopt;
}

void RemoveVncLater(GetInput in, const std::string& item) {
  // Bounded by the probes and the tool's deadline (vnc_removal.hpp); not
  // joined, so that a slow PC holds no other session's end.
  std::thread([in = std::move(in), item, cfg = G().cfg] {
    const SecretScope secrets({in.adpassword});
    RemoveVnc(in, item, cfg);  // the tool is released (killed if still running) on return
  }).detach();
}

void End(const LiveSession& s, const std::string& reason) {
  std::optional<GetInput> credentials = TakeRemovalCredentials(s.uuid);
  {
    NatTable::Locked table = NatSessions().Lock();
    // A stop or a new start of the pair may have come first: only the
    // session the watcher looked at is ended. Its entry leaves the live
    // sessions when its context is cancelled, which happens under this lock.
    if (!IsLiveSession(s.uuid)) return;
    table.Close(s.item, s.item_port);
    table.Delete(s.item, s.item_port);
    table.Save(G().cfg);
  }
  s.forwarder->CloseConnections();

  const std::string pair = s.item + ":" + std::to_string(s.item_port);
  const std::string why = reason == "max_session"
                              ? "its time was up (rc_max_session_minutes " + Minutes(G().limits.MaxSessionMinutes) + ")"
                              : "nothing moved for rc_idle_minutes " + Minutes(G().limits.IdleMinutes);
  SessionEnd end{
      s.item,
      s.item_port,
      s.bind_port,
      s.uuid,
      reason,
      ApplLog("Remote session " + pair + " on port " + std::to_string(s.bind_port) + " ended: " + why, kInfo)};
  ApplLog("Listener on " + pair + " is terminated", kInfo);

  if (s.item_port == G().cfg.VncTavixPort) {
    if (credentials) {
      RemoveVncLater(std::move(*credentials), s.item);
    } else {
      ApplLog("VNC on " + s.item + " left in place: no credentials to remove it (session restored at start-up)",
              kWarning);
    }
  }

  std::function<void(const SessionEnd&)> observer;
  {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    observer = *g_observer;
  }
  if (observer) observer(end);
}

void Watch(std::chrono::nanoseconds period) {
  for (;;) {
    std::this_thread::sleep_for(period);
    const int64_t now = ForwardStats::SteadyNowNs();
    for (const LiveSession& s : LiveSessionsSnapshot()) {
      if (auto reason = Reached(s, now)) End(s, *reason);
    }
  }
}

int64_t Nanoseconds(double minutes) { return static_cast<int64_t>(std::llround(minutes * kNsPerMinute)); }

// The wall-clock time of a steady-clock reading during the session: counted
// from the session's start, so that a session without traffic shows its
// start as its last activity, whatever the wall clock did since.
TimeValue WallTimeOf(int64_t steady_ns, const LiveSession& s) {
  const int64_t total = s.started.seconds * 1'000'000'000 + s.started.nanos + (steady_ns - s.started_ns);
  TimeValue t;
  t.seconds = total / 1'000'000'000;
  t.nanos = static_cast<int32_t>(total % 1'000'000'000);
  t.offset = LocalOffsetAt(t.seconds);
  return t;
}

}  // namespace

Error CheckSessionGuardSettings(const ConfigStruct& cfg) {
  SourceFilter sources;
  return CheckSettings(cfg, &sources);
}

Error ConfigureSessionGuard(const ConfigStruct& cfg) {
  auto sources = std::make_shared<SourceFilter>();
  if (Error e = CheckSettings(cfg, sources.get())) return e;

  G().cfg = cfg;
  G().limits = {cfg.RcMaxSessionMinutes, cfg.RcIdleMinutes, cfg.RcAllowedSources};
  G().max_session_ns = Nanoseconds(cfg.RcMaxSessionMinutes);
  G().idle_ns = Nanoseconds(cfg.RcIdleMinutes);
  if (!sources->Empty()) G().sources = std::move(sources);

  int64_t shortest = 0;
  for (int64_t ns : {G().max_session_ns, G().idle_ns}) {
    if (ns > 0) shortest = shortest == 0 ? ns : std::min(shortest, ns);
  }
  if (shortest > 0) {
    const auto period = std::clamp<std::chrono::nanoseconds>(std::chrono::nanoseconds(shortest / kChecksPerLimit),
                                                             kMinCheckPeriod, kMaxCheckPeriod);
    std::thread(Watch, period).detach();
  }
  return {};
}

ForwardOptions SessionForwardOptions() { return {G().sources}; }

std::vector<RcSessionStruct> DescribeLiveSessions() {
  std::vector<RcSessionStruct> out;
  for (const LiveSession& s : LiveSessionsSnapshot()) {
    const ForwardStats& st = s.forwarder->Stats();
    RcSessionStruct r;
    r.ItemName = s.item;
    r.ItemPort = s.item_port;
    r.BindPort = s.bind_port;
    r.BindIP = s.bind_ip;
    r.UuidCtx = s.uuid;
    r.Started.Time = s.started;
    r.ConnectionsOpen = st.connections_open.load(std::memory_order_relaxed);
    r.ConnectionsTotal = static_cast<int64_t>(st.connections_total.load(std::memory_order_relaxed));
    r.ConnectionsRefused = static_cast<int64_t>(st.connections_refused.load(std::memory_order_relaxed));
    r.BytesToTarget = static_cast<int64_t>(st.bytes_to_target.load(std::memory_order_relaxed));
    r.BytesFromTarget = static_cast<int64_t>(st.bytes_from_target.load(std::memory_order_relaxed));
    r.LastActivity.Time = WallTimeOf(st.last_activity_ns.load(std::memory_order_relaxed), s);
    r.Limits = G().limits;
    out.push_back(std::move(r));
  }
  return out;
}

void SetSessionEndObserver(std::function<void(const SessionEnd&)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  *g_observer = std::move(observer);
}

}  // namespace Calvorex
