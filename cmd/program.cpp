#include "cmd/program.hpp"

#include <cstdlib>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"
#include "calvorex/audit.hpp"
#include "calvorex/process_log.hpp"
#include "calvorex/version_markers.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "calvorexRC/nat_activation.hpp"
#include "calvorexRC/session_guard.hpp"
#include "cmd/audited_routes.hpp"
#include "cmd/servers.hpp"
#include "platform/limits.hpp"
#include "platform/notify.hpp"
#include "web/server_log.hpp"

namespace Calvorex {
namespace {

// The configured secrets, in the order the runner masks them.
PsHostOptions PowerShellOptions(const ConfigStruct& cfg) {
  return {cfg.PathPowershell, {cfg.LsPassword, cfg.LsWebPwd, cfg.MngrPassword, cfg.LsConnectionString}};
}

}  // namespace

void QuitSignal::Fire() {
  std::lock_guard<std::mutex> lock(mutex_);
  fired_ = true;
  cv_.notify_all();
}

void QuitSignal::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return fired_; });
}

void WaitGroup::Add(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

Program::~Program() {
  if (shutdown_thread_.joinable()) shutdown_thread_.detach();
}

Error Program::Init(const Platform::ServiceEnvironment& env) {
  ProcessLog::Printf("is win service? %s", env.is_service ? "true" : "false");
  if (env.is_service) {
    std::string why;
    if (!ProcessLog::RedirectToFile(kLogFilePath, &why)) {
      Error e(why);
      ApplLog(e, std::string("Unable to open file ") + kLogFilePath, kError);
      return e;
    }
  }
  return {};
}

Error Program::Start() {
  // 1. stop signal and wait group
  wg_.Add(1);
  ProcessLog::Print("Starting...");

  // 2. configuration
  StartupConfig startup = StartProject(args_, program_name_);
  if (startup.exit_status != 0) {
    std::fputs(startup.message.c_str(), stderr);
    std::fflush(stderr);
    std::exit(startup.exit_status);
  }
  config_ = std::move(startup.config);
  SetPsHostOptions(PowerShellOptions(config_));
  if (Error e = ConfigureSessionGuard(config_)) {  // before any forwarding opens
    ApplLog(e, kConfigReadError, kError);
    std::exit(2);
  }

  // 3. stale version markers of other releases
  CleanVersionMarkers(config_.CxBinDir, config_.SwVersion);

  // 4. forwarding sessions: load, then restore
  NatPortManager("load", config_);
  NatPortManager("restore", config_);

  // 5. from here on new loggers let info entries through
  TavixLogging::SetDefaultLevel(TavixLogging::Level::kInfo);

  // 6. the HTTP servers' log: the log file, whatever the process log's output is
  std::string why;
  if (!LogFile::Open(kLogFilePath, &why)) {
    Error e(why);
    ApplLog(e, std::string("Unable to open file ") + kLogFilePath, kError);
    return e;
  }
  auto http_log = std::make_shared<Web::ServerLog>();  // lives as long as the process
  if (Error e = OpenAuditTrail(config_)) {
    ApplLog(e, "Unable to open the audit trail", kError);
    return e;
  }
  RegisterReopenOnHangup([] { Audit::Reopen(); });
  // A remote session ended by a guardrail is audited like a stop.
  SetSessionEndObserver([](const SessionEnd& end) {
    Audit::Entry entry;
    entry.event = "rc_session_ended";
    entry.params = {{"item", end.item}};
    entry.local_port = end.bind_port;
    entry.target = end.item + ":" + std::to_string(end.item_port);
    entry.reason = end.reason;
    Audit::Record(entry);
  });
  Platform::RaiseOpenFileLimit();

  // 7. the API server with its static files, route group and routes
  auto api_server = BuildApiServer(config_, http_log);
  api_shutdown_ = ApiShutdown(api_server, http_log);

  // 8. the manager server, the API server and the shutdown task, in this order
  StartManagerServer(config_, http_log);
  StartApiServer(config_, *api_server, *http_log);
  shutdown_thread_ = std::thread([this] { ShutdownTask(); });
  // Both servers listen: a unit of Type=notify counts the service started.
  if (Error e = Platform::NotifyReady()) ApplLog(e, "Unable to notify the service manager", kWarning);
  return {};
}

void Program::ShutdownTask() {
  quit_.Wait();
  if (api_shutdown_) {
    if (Error e = api_shutdown_(std::chrono::seconds(10))) {  // logged as fatal by the seam
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  // Counted done after the graceful shutdown, so Stop waits for requests in
  // progress (at most the 10 seconds above).
  wg_.Done();
}

void Program::Hangup() { ReopenLogFiles(); }

Error Program::Stop() {
  Platform::NotifyStopping();  // a lost notice changes nothing: systemd sent the stop itself
  // 1. save the forwarding sessions
  NatPortManager("save", config_);
  ProcessLog::Print("Stopping...");
  quit_.Fire();
  wg_.Wait();
  Audit::Close();  // the syslog receiver gets what is queued (a second at most)
  ProcessLog::Print("Stopped.");
  return {};
}

}  // namespace Calvorex
