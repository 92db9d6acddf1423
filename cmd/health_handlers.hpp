// The manager's operating routes: liveness (/healthz), readiness (/readyz)
// and the metrics page (/metrics). Like every manager route they sit behind
// its basic authentication. The readiness checks are bounded: each takes at
// most kReadinessLimit, and they run side by side.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

inline constexpr std::chrono::seconds kReadinessLimit{2};

// Set once each server listens (and the API server's cleared when it shuts
// down); read by the readiness check.
struct ServingFlags {
  std::atomic<bool> api{false};
  std::atomic<bool> manager{false};
};
ServingFlags& Serving();

// The failed readiness checks, one line each ("inventory database: ...");
// empty when the agent is ready. Blocks up to about kReadinessLimit.
std::vector<std::string> ReadinessFailures(const ConfigStruct& config);

// GET /healthz: 200 "ok" whenever the process serves.
Web::Handler Healthz();
// GET /readyz: 200 "ok", or 503 with the failed checks, one per line.
Web::Handler Readyz(const ConfigStruct& config);
// GET /metrics: the metrics in the Prometheus text format 0.0.4;
// calvorex_build_info carries version and commit.
Web::Handler MetricsPage(std::string version, std::string commit);

}  // namespace Calvorex
