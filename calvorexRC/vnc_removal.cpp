/*
 * Starts the removal tool, then polls the VNC port until it stops answering or the probes run out.
 * A start error is logged but does not cut the polling short, so the reported outcome rests on the
 * port alone.
 */
#include "calvorexRC/vnc_removal.hpp"

#include <chrono>
#include <thread>

#include "calvorex/appl_log.hpp"
#include "calvorex/probes.hpp"

namespace Calvorex {
namespace {

constexpr auto kProbePause = std::chrono::seconds(1);  // unless rc_probe_interval_ms says otherwise

}  // namespace

std::chrono::milliseconds ProbePause(const ConfigStruct& cfg) {
  // Zero and negative settings fall through to the default pause.
  if (cfg.RcProbeIntervalMs > 0) return std::chrono::milliseconds(cfg.RcProbeIntervalMs);
  return kProbePause;
}

VncRemoval RemoveVnc(const GetInput& in, const std::string& item, const ConfigStruct& cfg) {
  const int vnc = static_cast<int>(cfg.VncTavixPort);
  VncRemoval r;
  r.deployment = Deployment::Start(in, item, cfg, DeploymentKind::kRemove);
  ApplLog(r.deployment->StartError(), "Dinstallation running", kInfo);
  for (int i = 0; i < kRemoveProbes; ++i) {
    if (!CheckListener(item, vnc)) break;
    std::this_thread::sleep_for(ProbePause(cfg));
  }
  // Probes once more, because the loop ends the same way whether the port fell silent or the tries
  // ran out.
  r.silent = !CheckListener(item, vnc);
  // Both outcomes at ERROR level, as the portal's log readers expect.
  r.logged = ApplLog(r.silent ? "VNC dinstallation on " + item + " is terminated"
                              : "VNC dinstallation on " + item + " is terminated with errors",
                     kError);
  return r;
}

}  // namespace Calvorex
