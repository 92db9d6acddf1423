// Removing the VNC server from a PC: the deployment command in its removal
// form, then probes of the PC's VNC port until it falls silent. Shared by
// the stop endpoint and by sessions that a limit ends. Blocks the calling
// thread for the probes (at most kRemoveProbes pauses of a second, plus the
// probes themselves).
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "calvorex/common_records.hpp"
#include "calvorex/config.hpp"
#include "calvorexRC/deployment.hpp"

namespace Calvorex {

inline constexpr int kRemoveProbes = 30;

struct VncRemoval {
  // The running tool; releasing it kills the tool if it still runs.
  std::unique_ptr<Deployment> deployment;
  bool silent = false;  // the VNC port no longer answers
  std::string logged;   // the outcome's log line, as ApplLog returned it
};

// Logs "Dinstallation running" (with the start error, if any) and the
// outcome: "VNC dinstallation on <item> is terminated", or "... is
// terminated with errors" while the port still answers; both at ERROR level.
VncRemoval RemoveVnc(const GetInput& in, const std::string& item, const ConfigStruct& cfg);

// The pause between two probes of the VNC port: rc_probe_interval_ms, or a
// second.
std::chrono::milliseconds ProbePause(const ConfigStruct& cfg);

}  // namespace Calvorex
