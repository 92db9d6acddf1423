// How a PowerShell host run ended, as the metrics count it, by the rules
// RunPowerShell applies: the run-as tool's banner on the error stream is no
// failure.
#pragma once

#include <string>

#include "calvorex/metrics.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "platform/process.hpp"

namespace Calvorex {

inline Metrics::PsOutcome PsOutcomeOf(const Platform::ProcessResult& r) {
  using O = Metrics::PsOutcome;
  if (r.start_error) return O::kNotStarted;
  if (r.timed_out) return O::kTimedOut;
  if (r.output_overflow) return O::kOutputCap;
  if (r.input_error || (!r.err.empty() && r.err.find(kRunAsBanner) == std::string::npos)) return O::kFailed;
  return O::kOk;
}

}  // namespace Calvorex
