// The process's metrics: counters, gauges and histograms that the rest of
// the service bumps through the one-line hooks below, and their exposition
// in the Prometheus text format (version 0.0.4) for the manager's /metrics.
//
// Counting is cheap and lock-free: every hook is a relaxed atomic add on
// storage made before serving starts. Routes get their label ids once, when
// a router registers them, so a request costs array indexing, never string
// building or a map lookup. Registration takes a mutex; it happens while the
// route tables are built. Thread-safe throughout; the registry lives as long
// as the process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Calvorex::Metrics {

using Clock = std::chrono::steady_clock;

// Cumulative-bucket histogram with fixed upper bounds (in seconds,
// ascending, at most kMaxBounds); observations are kept in nanoseconds.
class Histogram {
 public:
  static constexpr size_t kMaxBounds = 16;
  explicit Histogram(std::span<const double> bounds_seconds);

  void Observe(std::chrono::nanoseconds value);

  struct Snapshot {
    std::vector<double> bounds;        // seconds
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf
    uint64_t count = 0;                // equals the +Inf bucket
    double sum_seconds = 0;
  };
  Snapshot Read() const;

 private:
  std::array<double, kMaxBounds> bounds_{};
  std::array<int64_t, kMaxBounds> bounds_ns_{};
  size_t n_ = 0;
  std::array<std::atomic<uint64_t>, kMaxBounds + 1> counts_{};  // per bucket, not cumulative
  std::atomic<uint64_t> sum_ns_{0};
};

// Writes the text exposition format: a family header (# HELP, # TYPE) then
// its samples. Label values are escaped (backslash, double quote, line
// feed); HELP text too (backslash, line feed).
class Exposition {
 public:
  using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const Labels& labels, uint64_t value);
  void Sample(std::string_view name, const Labels& labels, int64_t value);
  void Sample(std::string_view name, const Labels& labels, double value);
  // name_bucket{...,le="..."} per bound and +Inf, then name_sum and name_count.
  void HistogramSamples(std::string_view name, const Labels& labels, const Histogram::Snapshot& h);

  const std::string& Text() const { return out_; }

 private:
  void Head(std::string_view name, const Labels& labels, std::string_view extra_name = {},
            std::string_view extra_value = {});
  std::string out_;
};

// A sample value or "le" bound as the format writes it: integers without a
// fraction, shortest round-trip text otherwise, "+Inf", "-Inf", "NaN".
std::string FormatValue(double value);

// --- Registration (while route tables are built) ---

// A server's id for the hooks below; the same name gives the same id. An
// empty name gives 0: counted nowhere that is shown (routers made by tests).
uint32_t RegisterServer(std::string_view name);
// A route pattern's id on a server; the same pair gives the same id. Over
// the registry's capacity every further pattern shares one "(other)" id.
uint32_t RegisterRoute(uint32_t server, std::string_view pattern);
// Route labels of answers that were not routed: requests the server
// answered before routing (refused heads, malformed requests) and paths or
// methods no route serves.
inline constexpr std::string_view kBeforeRouting = "(before routing)";
inline constexpr std::string_view kNoRoute = "(no route)";

// Version and commit for calvorex_build_info.
void SetBuildInfo(std::string version, std::string commit);

// --- Hooks ---

// One finished request: the status of its reply and the time from the end of
// its head (for a request refused while its head was read, from the head's
// first byte) to the end of writing the reply.
void CountRequest(uint32_t route, int status, std::chrono::nanoseconds took);

// A connection's request in progress, for the HTTP sessions: Start when its
// head is awaited, move started to the end of the head, set route and status
// as they become known, Finish once the reply is done (counts once; nothing
// without a status).
struct RequestMark {
  uint32_t route = 0;
  int status = 0;
  Clock::time_point started{};
  void Start(uint32_t unrouted) {
    route = unrouted;
    status = 0;
    started = Clock::now();
  }
  void Finish() {
    if (status != 0) CountRequest(route, status, Clock::now() - started);
    status = 0;
  }
  void Finish(int final_status) {
    status = final_status;
    Finish();
  }
};

void ConnectionOpened(uint32_t server);
void ConnectionClosed(uint32_t server);

enum class TlsFailure { kTimeout, kNotTls, kClosed, kNoCertificate, kBadCertificate, kClientAlert, kProtocol, kOther };
inline constexpr size_t kTlsFailureKinds = 8;
std::string_view TlsFailureLabel(TlsFailure f);
void TlsHandshakeFailed(TlsFailure reason);

void RcSessionStarted();
void RcSessionStopped();
void RcConnectionForwarded();
// Bytes relayed towards the remote-control target (to_target) or back.
void RcBytesForwarded(bool to_target, uint64_t bytes);

void DbConnectionWait();  // a caller waited for a free database connection
void DbError();           // a login or query failed
void DbConnectionsInUse(int delta);

enum class PsOutcome { kOk, kFailed, kTimedOut, kOutputCap, kNotStarted };
inline constexpr size_t kPsOutcomeKinds = 5;
std::string_view PsOutcomeLabel(PsOutcome o);
void PowerShellRun(PsOutcome outcome, Clock::time_point started);

void ChildKilledAtDeadline();

// An application log line of level 0..3 (debug, info, warning, error);
// others count as "other".
void LogLine(int level);

// --- Exposition ---

// Figures read when the page is made, by the caller (they need the
// platform or other modules).
struct ScrapeFigures {
  int64_t resident_bytes = -1;  // -1: unknown, left out
  int64_t open_descriptors = -1;
  int64_t threads = -1;
};

// The whole /metrics page.
std::string Page(const ScrapeFigures& figures);

}  // namespace Calvorex::Metrics
