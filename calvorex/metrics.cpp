/*
 * Counts what happens in the process and renders it as a page in the Prometheus text format.
 * Servers and routes are registered first, under a mutex, and get small ids; the counting hooks
 * then use these ids to raise atomics without a lock. Page copies the names under the mutex and
 * reads the counters after releasing it, so its figures can be a few events apart from each other.
 */
#include "calvorex/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

namespace Calvorex::Metrics {
namespace {

// Enough for the counters, since each stands alone and no other data is read on the strength of
// its value.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Replies carry statuses 100..599; each route keeps one counter per status.
constexpr int kFirstStatus = 100;
// A status is stored at its distance from 100, so 404 is at index 304 and the last index, 499, is
// status 599.
constexpr int kStatuses = 500;

// Routes of both servers, the pseudo-routes and the unnamed slot 0; the
// route tables hold some sixty patterns.
constexpr uint32_t kMaxRoutes = 256;
// Includes the unnamed slot 0, which leaves room for seven named servers.
constexpr uint32_t kMaxServers = 8;

// In seconds and ascending, as Observe stops at the first bound that is not exceeded.
constexpr double kRequestBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
// A PowerShell host takes a second or so to start; directory listings take
// minutes, up to the runner's deadline of ten.
constexpr double kPowerShellBounds[] = {0.25, 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600};

// The server and pattern never change after construction and the counters are atomic, so hooks can
// write to a slot while Page reads it. The status array alone takes 500 times 8 bytes, about 4 kB
// for each route.
struct RouteSlot {
  explicit RouteSlot(uint32_t s, std::string p) : server(s), pattern(std::move(p)), duration(kRequestBounds) {}
  const uint32_t server;
  const std::string pattern;
  std::array<std::atomic<uint64_t>, kStatuses> by_status{};
  Histogram duration;
};

struct Registry {
  std::mutex mutex;  // registration and reading of the names
  // The empty name occupies index 0, so real ids start at 1 and 0 can stand for no server.
  std::vector<std::string> servers{""};
  std::array<std::atomic<int64_t>, kMaxServers> connections{};
  // Written once each under the mutex, before any request is counted on
  // them; read without the lock by the hooks (their ids came from here).
  std::array<std::atomic<RouteSlot*>, kMaxRoutes> routes{};
  // Also the next free index; slot 0 is counted in. Guarded by the mutex.
  uint32_t route_count = 0;
  uint32_t overflow = 0;  // the "(other)" slot, made when the table fills

  std::array<std::atomic<uint64_t>, kTlsFailureKinds> tls_failures{};

  std::atomic<uint64_t> rc_started{0}, rc_stopped{0}, rc_connections{0};
  std::atomic<uint64_t> rc_bytes_to_target{0}, rc_bytes_from_target{0};

  // Signed, because it is moved by deltas that may be negative.
  std::atomic<int64_t> db_in_use{0};
  std::atomic<uint64_t> db_waits{0}, db_errors{0};

  std::array<std::atomic<uint64_t>, kPsOutcomeKinds> ps_runs{};
  Histogram ps_duration{kPowerShellBounds};

  std::atomic<uint64_t> children_killed{0};
  std::array<std::atomic<uint64_t>, 5> log_lines{};

  std::string version = "unknown";
  std::string commit = "unknown";

  Registry() {
    // Slot 0 exists from the start, so a request counted on id 0 needs no special case. Page
    // starts at 1 and does not print it.
    routes[0].store(new RouteSlot(0, ""), std::memory_order_release);
    route_count = 1;
  }
};

// Never destroyed: hooks may run on detached threads until the process ends.
Registry& R() {
  // Initialisation of a local static is thread-safe, so the first calls may come from several
  // threads at once.
  static Registry* r = new Registry;
  return *r;
}

// The caller holds the mutex and has made sure that a slot is free. The release store pairs with
// the acquire load in CountRequest: whoever sees the pointer also sees a fully built slot.
uint32_t AddRouteLocked(Registry& r, uint32_t server, std::string pattern) {
  uint32_t id = r.route_count++;
  r.routes[id].store(new RouteSlot(server, std::move(pattern)), std::memory_order_release);
  return id;
}

// Backslashes and line feeds are escaped everywhere, double quotes only in label values, where
// they would end the value. With quote set, a"b becomes a\"b; in a help text it stays as it is.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.push_back(c);
    }
  }
}

template <class T>
std::string IntText(T v) {
  // A 64-bit integer needs at most 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

}  // namespace

// Bounds must be ascending. Those beyond kMaxBounds are dropped, and values above the last one
// kept fall into the final, unbounded bucket.
Histogram::Histogram(std::span<const double> bounds_seconds) {
  n_ = std::min(bounds_seconds.size(), kMaxBounds);
  for (size_t i = 0; i < n_; ++i) {
    bounds_[i] = bounds_seconds[i];
    // Rounded, not truncated, since a product such as 0.0025 times 1e9 may come out just below the
    // whole number. Observe can then compare integers exactly.
    bounds_ns_[i] = static_cast<int64_t>(std::llround(bounds_seconds[i] * 1e9));
  }
}

void Histogram::Observe(std::chrono::nanoseconds value) {
  // A negative duration counts as zero; cast to unsigned it would add a huge amount to the sum.
  int64_t ns = std::max<int64_t>(value.count(), 0);
  size_t i = 0;
  while (i < n_ && ns > bounds_ns_[i]) ++i;  // "le": a value on a bound belongs to it
  // Each value raises one bucket only, and Read does the adding up. If no bound holds the value, i
  // equals n_, the bucket that becomes +Inf.
  counts_[i].fetch_add(1, kRelaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), kRelaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds.assign(bounds_.begin(), bounds_.begin() + static_cast<ptrdiff_t>(n_));
  uint64_t running = 0;
  // Runs through n_ itself to take in the unbounded bucket. Counts of 2, 0 and 1 give the
  // cumulative values 2, 2 and 3.
  for (size_t i = 0; i <= n_; ++i) {
    running += counts_[i].load(kRelaxed);
    s.cumulative.push_back(running);
  }
  // Taken from the same loads as the buckets, so the count matches the +Inf bucket even while
  // other threads observe. The sum is read separately and may differ by observations under way.
  s.count = running;
  s.sum_seconds = static_cast<double>(sum_ns_.load(kRelaxed)) / 1e9;
  return s;
}

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Whole numbers are written as integers, so 100000 does not turn into 1e+05. Below 1e15 a double
  // holds them exactly and the cast to int64_t cannot overflow.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return IntText(static_cast<int64_t>(value));
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.0025 stays 0.0025.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  AppendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

// Writes a sample line up to the space before its value. The extra pair lets HistogramSamples add
// its bound without copying the labels: with server "a" and le "0.5" the part after the name is
// {server="a",le="0.5"}.
void Exposition::Head(std::string_view name, const Labels& labels, std::string_view extra_name,
                      std::string_view extra_value) {
  out_ += name;
  if (labels.empty() && extra_name.empty()) {
    out_ += ' ';
    return;
  }
  out_ += '{';
  bool first = true;
  auto label = [&](std::string_view k, std::string_view v) {
    if (!first) out_ += ',';
    first = false;
    out_ += k;
    out_ += "=\"";
    AppendEscaped(out_, v, true);
    out_ += '"';
  };
  for (const auto& [k, v] : labels) label(k, v);
  if (!extra_name.empty()) label(extra_name, extra_value);
  out_ += "} ";
}

void Exposition::Sample(std::string_view name, const Labels& labels, uint64_t value) {
  Head(name, labels);
  out_ += IntText(value);
  out_ += '\n';
}

void Exposition::Sample(std::string_view name, const Labels& labels, int64_t value) {
  Head(name, labels);
  out_ += IntText(value);
  out_ += '\n';
}

void Exposition::Sample(std::string_view name, const Labels& labels, double value) {
  Head(name, labels);
  out_ += FormatValue(value);
  out_ += '\n';
}

// The cumulative list is one longer than the bounds, and that last element is written as +Inf. The
// order is buckets, then sum, then count.
void Exposition::HistogramSamples(std::string_view name, const Labels& labels, const Histogram::Snapshot& h) {
  const std::string bucket = std::string(name) + "_bucket";
  for (size_t i = 0; i < h.cumulative.size(); ++i) {
    std::string le = i < h.bounds.size() ? FormatValue(h.bounds[i]) : "+Inf";
    Head(bucket, labels, "le", le);
    out_ += IntText(h.cumulative[i]);
    out_ += '\n';
  }
  Sample(std::string(name) + "_sum", labels, h.sum_seconds);
  Sample(std::string(name) + "_count", labels, h.count);
}

// Registering a name again returns its first id. An empty name or a full table gives 0, whose
// connections are counted but not shown.
uint32_t RegisterServer(std::string_view name) {
  if (name.empty()) return 0;
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (uint32_t i = 1; i < r.servers.size(); ++i)
    if (r.servers[i] == name) return i;
  if (r.servers.size() >= kMaxServers) return 0;
  r.servers.emplace_back(name);
  return static_cast<uint32_t>(r.servers.size() - 1);
}

uint32_t RegisterRoute(uint32_t server, std::string_view pattern) {
  if (server == 0) return 0;
  Registry& r = R();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Server and pattern together identify a route, so the same pattern on two servers gets two
  // slots.
  for (uint32_t i = 1; i < r.route_count; ++i) {
    const RouteSlot* s = r.routes[i].load(std::memory_order_relaxed);
    if (s->server == server && s->pattern == pattern) return i;
  }
  // One slot stays free for "(other)".
  if (r.route_count + 1 < kMaxRoutes) return AddRouteLocked(r, server, std::string(pattern));
  // Ordinary routes end at id 254 and this slot takes 255. It is made once, and later patterns
  // that find no room share it.
  if (r.overflow == 0) r.overflow = AddRouteLocked(r, server, "(other)");
  return r.overflow;
}

void SetBuildInfo(std::string version, std::string commit) {
  Registry& r = R();
  // Page copies both strings under this mutex, so it cannot see one half replaced.
  std::lock_guard<std::mutex> lock(r.mutex);
  r.version = std::move(version);
  r.commit = std::move(commit);
}

void CountRequest(uint32_t route, int status, std::chrono::nanoseconds took) {
  // An id outside the table is counted on slot 0; an id inside it that was not registered finds a
  // null pointer and is ignored.
  RouteSlot* s = R().routes[route < kMaxRoutes ? route : 0].load(std::memory_order_acquire);
  if (!s) return;
  // Statuses outside the range go to its ends: 0 is counted as 100 and 700 as 599.
  int i = std::clamp(status, kFirstStatus, kFirstStatus + kStatuses - 1) - kFirstStatus;
  s->by_status[static_cast<size_t>(i)].fetch_add(1, kRelaxed);
  s->duration.Observe(took);
}

// The gauge is right only if each opening is matched by one closing with the same id. The
// remainder keeps any id within the array.
void ConnectionOpened(uint32_t server) { R().connections[server % kMaxServers].fetch_add(1, kRelaxed); }
void ConnectionClosed(uint32_t server) { R().connections[server % kMaxServers].fetch_sub(1, kRelaxed); }

std::string_view TlsFailureLabel(TlsFailure f) {
  switch (f) {
    case TlsFailure::kTimeout:
      return "timeout";
    case TlsFailure::kNotTls:
      return "not_tls";
    case TlsFailure::kClosed:
      return "closed";
    case TlsFailure::kNoCertificate:
      return "no_certificate";
    case TlsFailure::kBadCertificate:
      return "bad_certificate";
    case TlsFailure::kClientAlert:
      return "client_alert";
    case TlsFailure::kProtocol:
      return "protocol";
    case TlsFailure::kOther:
      break;
  }
  return "other";
}

void TlsHandshakeFailed(TlsFailure reason) {
  // The remainder keeps the index within the array for whatever value the enum carries.
  R().tls_failures[static_cast<size_t>(reason) % kTlsFailureKinds].fetch_add(1, kRelaxed);
}

void RcSessionStarted() { R().rc_started.fetch_add(1, kRelaxed); }
void RcSessionStopped() { R().rc_stopped.fetch_add(1, kRelaxed); }
void RcConnectionForwarded() { R().rc_connections.fetch_add(1, kRelaxed); }
void RcBytesForwarded(bool to_target, uint64_t bytes) {
  (to_target ? R().rc_bytes_to_target : R().rc_bytes_from_target).fetch_add(bytes, kRelaxed);
}

void DbConnectionWait() { R().db_waits.fetch_add(1, kRelaxed); }
void DbError() { R().db_errors.fetch_add(1, kRelaxed); }
void DbConnectionsInUse(int delta) { R().db_in_use.fetch_add(delta, kRelaxed); }

std::string_view PsOutcomeLabel(PsOutcome o) {
  switch (o) {
    case PsOutcome::kOk:
      return "ok";
    case PsOutcome::kFailed:
      return "failed";
    case PsOutcome::kTimedOut:
      return "timed_out";
    case PsOutcome::kOutputCap:
      return "output_cap";
    case PsOutcome::kNotStarted:
      break;
  }
  return "not_started";
}

// To be called when the run is over, as the duration ends here. Runs of each outcome enter the
// same histogram, including those that hit a time-out.
void PowerShellRun(PsOutcome outcome, Clock::time_point started) {
  Registry& r = R();
  r.ps_runs[static_cast<size_t>(outcome) % kPsOutcomeKinds].fetch_add(1, kRelaxed);
  r.ps_duration.Observe(Clock::now() - started);
}

void ChildKilledAtDeadline() { R().children_killed.fetch_add(1, kRelaxed); }

// Levels 0 to 3 have their own counters in the order of kLevels in Page; others, such as -1 or 4,
// share index 4.
void LogLine(int level) { R().log_lines[level >= 0 && level <= 3 ? level : 4].fetch_add(1, kRelaxed); }

std::string Page(const ScrapeFigures& figures) {
  Registry& r = R();
  Exposition e;
  using L = Exposition::Labels;

  std::vector<std::string> servers;
  std::vector<const RouteSlot*> routes;
  std::string version, commit;
  {
    // Held only for the copying, so building the text does not block registration. The slot
    // pointers stay valid afterwards because slots are not freed, and the mutex makes the relaxed
    // loads below sufficient.
    std::lock_guard<std::mutex> lock(r.mutex);
    servers = r.servers;
    for (uint32_t i = 1; i < r.route_count; ++i) routes.push_back(r.routes[i].load(std::memory_order_relaxed));
    version = r.version;
    commit = r.commit;
  }

  e.Family("calvorex_build_info", "gauge", "Version and source commit of the running agent (always 1).");
  e.Sample("calvorex_build_info", L{{"version", version}, {"commit", commit}}, uint64_t{1});

  e.Family("calvorex_http_requests_total", "counter", "HTTP requests answered, by server, route pattern and status.");
  for (const RouteSlot* s : routes) {
    for (int i = 0; i < kStatuses; ++i) {
      uint64_t n = s->by_status[static_cast<size_t>(i)].load(kRelaxed);
      // Only statuses that occurred are written; a full table of 255 routes with 500 statuses each
      // would give 127500 lines.
      if (n == 0) continue;
      std::string status = IntText(kFirstStatus + i);
      e.Sample("calvorex_http_requests_total",
               L{{"server", servers[s->server]}, {"route", s->pattern}, {"status", status}}, n);
    }
  }
  e.Family("calvorex_http_request_duration_seconds", "histogram",
           "Time from the end of a request's head to the end of its reply, by server and route pattern.");
  for (const RouteSlot* s : routes) {
    Histogram::Snapshot h = s->duration.Read();
    // A route without requests is left out whole, since each histogram takes a line per bucket and
    // two more.
    if (h.count == 0) continue;
    e.HistogramSamples("calvorex_http_request_duration_seconds",
                       L{{"server", servers[s->server]}, {"route", s->pattern}}, h);
  }
  e.Family("calvorex_http_connections_open", "gauge", "Connections open now, by server.");
  for (uint32_t i = 1; i < servers.size(); ++i) {
    e.Sample("calvorex_http_connections_open", L{{"server", servers[i]}}, r.connections[i].load(kRelaxed));
  }
  e.Family("calvorex_tls_handshake_failures_total", "counter", "TLS handshakes that failed, by reason.");
  // Written even at zero, so that each reason is present from the first page on. The cast relies
  // on the enum values running from 0 without gaps.
  for (size_t i = 0; i < kTlsFailureKinds; ++i) {
    e.Sample("calvorex_tls_handshake_failures_total", L{{"reason", TlsFailureLabel(static_cast<TlsFailure>(i))}},
             r.tls_failures[i].load(kRelaxed));
  }

  const uint64_t started = r.rc_started.load(kRelaxed);
  const uint64_t stopped = r.rc_stopped.load(kRelaxed);
  e.Family("calvorex_rc_sessions_active", "gauge", "Remote-control forwardings running now.");
  // The two loads are not one step. If five sessions started and stopped, and a sixth does both
  // between the loads, this sees 5 and 6; the unsigned difference would wrap, so 0 is shown.
  e.Sample("calvorex_rc_sessions_active", {}, started >= stopped ? started - stopped : uint64_t{0});
  e.Family("calvorex_rc_sessions_started_total", "counter", "Remote-control forwardings started.");
  e.Sample("calvorex_rc_sessions_started_total", {}, started);
  e.Family("calvorex_rc_sessions_stopped_total", "counter", "Remote-control forwardings stopped.");
  e.Sample("calvorex_rc_sessions_stopped_total", {}, stopped);
  e.Family("calvorex_rc_forwarded_connections_total", "counter", "Connections relayed to remote-control targets.");
  e.Sample("calvorex_rc_forwarded_connections_total", {}, r.rc_connections.load(kRelaxed));
  e.Family("calvorex_rc_forwarded_bytes_total", "counter", "Bytes relayed by the forwarder, by direction.");
  e.Sample("calvorex_rc_forwarded_bytes_total", L{{"direction", "to_target"}}, r.rc_bytes_to_target.load(kRelaxed));
  e.Sample("calvorex_rc_forwarded_bytes_total", L{{"direction", "from_target"}}, r.rc_bytes_from_target.load(kRelaxed));

  e.Family("calvorex_db_connections_in_use", "gauge", "Inventory database connections leased now.");
  e.Sample("calvorex_db_connections_in_use", {}, r.db_in_use.load(kRelaxed));
  e.Family("calvorex_db_connection_waits_total", "counter", "Times a request waited for a free database connection.");
  e.Sample("calvorex_db_connection_waits_total", {}, r.db_waits.load(kRelaxed));
  e.Family("calvorex_db_errors_total", "counter", "Database logins and queries that failed.");
  e.Sample("calvorex_db_errors_total", {}, r.db_errors.load(kRelaxed));

  e.Family("calvorex_powershell_runs_total", "counter", "PowerShell host runs, by outcome.");
  for (size_t i = 0; i < kPsOutcomeKinds; ++i) {
    e.Sample("calvorex_powershell_runs_total", L{{"outcome", PsOutcomeLabel(static_cast<PsOutcome>(i))}},
             r.ps_runs[i].load(kRelaxed));
  }
  e.Family("calvorex_powershell_run_duration_seconds", "histogram", "Time of a PowerShell host run.");
  // Unlike the route histograms, this one is written even before the first run.
  e.HistogramSamples("calvorex_powershell_run_duration_seconds", {}, r.ps_duration.Read());

  e.Family("calvorex_child_processes_killed_total", "counter", "Child processes killed at their deadline.");
  e.Sample("calvorex_child_processes_killed_total", {}, r.children_killed.load(kRelaxed));

  e.Family("calvorex_log_lines_total", "counter", "Application log lines written, by level.");
  // The order must match the indexes LogLine uses, with "other" last.
  static constexpr std::string_view kLevels[] = {"debug", "info", "warning", "error", "other"};
  for (size_t i = 0; i < 5; ++i) {
    e.Sample("calvorex_log_lines_total", L{{"level", kLevels[i]}}, r.log_lines[i].load(kRelaxed));
  }

  // A negative figure leaves the whole family out, while zero is written as a value. The two below
  // follow the same rule.
  if (figures.resident_bytes >= 0) {
    e.Family("process_resident_memory_bytes", "gauge", "Resident memory of the process in bytes.");
    e.Sample("process_resident_memory_bytes", {}, figures.resident_bytes);
  }
  if (figures.open_descriptors >= 0) {
    e.Family("process_open_fds", "gauge", "Open file descriptors (handles on Windows) of the process.");
    e.Sample("process_open_fds", {}, figures.open_descriptors);
  }
  if (figures.threads >= 0) {
    e.Family("process_threads", "gauge", "Threads of the process.");
    e.Sample("process_threads", {}, figures.threads);
  }
  return e.Text();
}

}  // namespace Calvorex::Metrics
