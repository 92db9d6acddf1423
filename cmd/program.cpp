#include "cmd/program.hpp"

#include <cstdlib>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"
#include "calvorex/audit.hpp"
#include "calvorex/version_markers.hpp"
#include "cmd/audited_routes.hpp"
#include "cmd/servers.hpp"
#include "platform/limits.hpp"
#include "platform/reopen_signal.hpp"
#include "web/server_log.hpp"
#include "calvorexRC/nat_activation.hpp"

namespace Calvorex {
namespace {

ConfigStruct g_config;  // written once in Start, read-only afterwards

}  // namespace

const ConfigStruct& ProcessConfig() { return g_config; }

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
    LogFile = OpenLogFile(kLogFilePath, &why);
    if (!LogFile) {
      Error e(why);
      ApplLog(e, std::string("Unable to open file ") + kLogFilePath, kError);
      return e;
    }
    ProcessLog::RedirectToStream(LogFile);
  }
  return {};
}

Error Program::Start() {
  // 1. stop signal and wait group
  wg_.Add(1);
  ProcessLog::Print("Starting...");

  // 2. configuration
  g_config = StartProject(args_, program_name_);

  // 3. stale version markers of other releases
  CleanVersionMarkers(g_config.CxBinDir, g_config.SwVersion);

  // 4. forwarding sessions: load, then restore
  NatPortManager("load", g_config);
  NatPortManager("restore", g_config);

  // 5. from here on new loggers let info entries through
  TavixLogging::SetDefaultLevel(TavixLogging::Level::kInfo);

  // 6. the HTTP servers' own handle on the log file
  std::string why;
  std::FILE* http_log_file = OpenLogFile(kLogFilePath, &why);
  if (!http_log_file) {
    Error e(why);
    ApplLog(e, std::string("Unable to open file ") + kLogFilePath, kError);
    return e;
  }
  auto http_log = std::make_shared<Web::ServerLog>(http_log_file);  // lives as long as the process
  if (Error e = OpenAuditTrail(g_config)) {
    ApplLog(e, "Unable to open the audit trail", kError);
    return e;
  }
  Platform::OnReopenSignal([] { Audit::Reopen(); });
  Platform::RaiseOpenFileLimit();

  // 7. the API server with its static files, route group and routes
  auto api_server = BuildApiServer(g_config, http_log);
  api_shutdown_ = ApiShutdown(api_server, http_log);

  // 8. the manager server, the API server and the shutdown task, in this order
  StartManagerServer(g_config, http_log);
  StartApiServer(g_config, *api_server, *http_log);
  shutdown_thread_ = std::thread([this] { ShutdownTask(); });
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

Error Program::Stop() {
  // 1. save the forwarding sessions
  NatPortManager("save", g_config);
  ProcessLog::Print("Stopping...");
  quit_.Fire();
  wg_.Wait();
  Audit::Close();  // the syslog receiver gets what is queued (a second at most)
  ProcessLog::Print("Stopped.");
  return {};
}

}  // namespace Calvorex
