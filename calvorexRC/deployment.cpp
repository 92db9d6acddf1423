/*
 * Builds the run-as tool's command and runs it on a detached thread, so the caller can go on while
 * the tool works. The thread and the Deployment share one State: the thread reports its outcome
 * there under the mutex, and the destructor signals the other way through the atomic release flag.
 */
#include "calvorexRC/deployment.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.hpp"

namespace Calvorex {

namespace {
constexpr auto kStartReportWait = std::chrono::milliseconds(300);
constexpr const char* kSetupSwitches = " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS";
}  // namespace

struct Deployment::State {
  // Set when the request ends: the tool is killed if it still runs.
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  Error start_error;
};

std::string DeploymentCommandLine(const std::string& item, const ConfigStruct& cfg, DeploymentKind kind) {
  std::string cmd = "PsExec.exe -accepteula -nobanner -n 60 ";
  cmd += Platform::QuoteWindowsArg("\\\\" + item);
  if (kind == DeploymentKind::kInstall) {
    cmd += " -c " + cfg.CxVNCSetup;
  } else {
    cmd += " " + cfg.CxVNCUnins;
  }
  // The switches begin with a blank, so they can follow either program path directly.
  cmd += kSetupSwitches;
  return cmd;
}

std::vector<std::string> DeploymentArguments(const GetInput& in, const std::string& item, const ConfigStruct& cfg,
                                             DeploymentKind kind) {
  return {"-u",    in.aduser, "-p",    in.adpassword, "-ex", DeploymentCommandLine(item, cfg, kind),
          "-hide", "-k",      "-wait", "-nowarn"};
}

std::string RunAsToolPath(const ConfigStruct& cfg) { return cfg.CxBinDir + "cpau.exe"; }

std::unique_ptr<Deployment> Deployment::Start(const GetInput& in, const std::string& item, const ConfigStruct& cfg,
                                              DeploymentKind kind) {
  Platform::ProcessSpec spec;
  spec.program = RunAsToolPath(cfg);
  spec.args = DeploymentArguments(in, item, cfg, kind);
  spec.deadline = kind == DeploymentKind::kInstall ? kInstallDeadline : kRemoveDeadline;
  // Shared ownership, because the detached thread may still write its result after the Deployment
  // is gone.
  auto state = std::make_shared<State>();
  spec.stop = state->release;
  // The runner blocks until the tool ends or its deadline kills it; the
  // thread owns the spec (and so the password) and ends with the tool.
  std::thread([state, spec = std::move(spec)] {
    Platform::ProcessResult result = Platform::RunProcess(spec);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->start_error = result.start_error;
    state->finished = true;
    state->cv.notify_all();
  }).detach();
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Deployment>(new Deployment(std::move(state)));
}

Deployment::~Deployment() { state_->release->store(true); }

Error Deployment::StartError() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is tested before waiting, so a report made earlier is not missed. If the tool is
  // still running after 300 ms, start_error still has its default value and that is returned.
  state_->cv.wait_for(lock, kStartReportWait, [&] { return state_->finished; });
  return state_->start_error;
}

}  // namespace Calvorex
