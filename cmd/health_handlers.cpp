#include "cmd/health_handlers.hpp"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "calvorex/metrics.hpp"
#include "calvorex/secrets.hpp"
#include "calvorexLS/connection_string.hpp"
#include "calvorexLS/odbc.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_stats.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The outcome of one database check, shared with the thread that runs it:
// a server that stops answering in the middle of the query may hold that
// thread past the limit, and the probe must not wait for it.
struct DbCheck {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::string failure;
};

// At most one database check runs at a time: while one is stuck, later
// probes report that at once instead of piling up threads.
std::atomic<bool> g_db_check_running{false};

std::string RunDbCheck(const std::string& connection_string) {
  std::unique_ptr<Odbc::Connection> conn;
  const int login_seconds = static_cast<int>(kReadinessLimit.count());
  if (Error e = Odbc::Connection::Open(connection_string, login_seconds, conn)) return e.Text();
  std::unique_ptr<Odbc::Statement> stmt;
  if (Error e = Odbc::Statement::Execute(*conn, "SELECT 1", {}, stmt)) return e.Text();
  Error err;
  if (!stmt->Fetch(err)) return err ? err.Text() : "the query returned no row";
  return {};
}

std::shared_ptr<DbCheck> StartDbCheck(const ConfigStruct& config) {
  auto check = std::make_shared<DbCheck>();
  std::string connection_string;
  if (Error e = BuildConnectionString(config, connection_string)) {
    check->failure = e.Text();
    check->done = true;
    return check;
  }
  if (g_db_check_running.exchange(true)) {
    check->failure = "the previous check is still waiting for the server";
    check->done = true;
    return check;
  }
  std::thread([check, connection_string = std::move(connection_string)] {
    std::string failure = RunDbCheck(connection_string);
    g_db_check_running = false;
    std::lock_guard<std::mutex> lock(check->mutex);
    check->failure = std::move(failure);
    check->done = true;
    check->done_cv.notify_all();
  }).detach();
  return check;
}

// The host is started with the command "exit"; it passes when it starts
// and either ends with status 0 or is still starting up at the limit (then
// it is stopped).
std::string PowerShellFailure(const ConfigStruct& config) {
  Platform::ProcessSpec spec;
  spec.program = config.PathPowershell.empty() ? Platform::DefaultPowershell() : config.PathPowershell;
  spec.args = {"-NoExit", "-Command", "-"};
  spec.stdin_data = "exit\n";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spec.stop = stop;
  auto run = std::async(std::launch::async, [spec] { return Platform::RunProcess(spec); });
  if (run.wait_for(kReadinessLimit) == std::future_status::timeout) stop->store(true);
  Platform::ProcessResult r = run.get();  // ends within a poll tick of the stop
  if (r.start_error) return r.start_error.Text();
  if (!r.stopped && r.exit_code != 0) return spec.program + " ended with status " + std::to_string(r.exit_code);
  return {};
}

}  // namespace

ServingFlags& Serving() {
  static ServingFlags flags;
  return flags;
}

std::vector<std::string> ReadinessFailures(const ConfigStruct& config) {
  const auto deadline = std::chrono::steady_clock::now() + kReadinessLimit;
  std::shared_ptr<DbCheck> db = StartDbCheck(config);
  std::string ps = PowerShellFailure(config);

  std::vector<std::string> failures;
  if (!Serving().api) failures.push_back("api server: not listening");
  if (!Serving().manager) failures.push_back("manager server: not listening");
  {
    std::unique_lock<std::mutex> lock(db->mutex);
    if (!db->done_cv.wait_until(lock, deadline, [&] { return db->done; })) {
      failures.push_back("inventory database: no answer within " + std::to_string(kReadinessLimit.count()) + " s");
    } else if (!db->failure.empty()) {
      failures.push_back("inventory database: " + db->failure);
    }
  }
  if (!ps.empty()) failures.push_back("PowerShell host: " + ps);
  // Driver and host messages could quote a configured secret, or span lines.
  for (std::string& f : failures) {
    f = MaskSecrets(std::move(f), {config.LsPassword, config.LsWebPwd, config.MngrPassword, config.LsConnectionString});
    for (char& c : f)
      if (c == '\n' || c == '\r') c = ' ';
  }
  return failures;
}

Web::Handler Healthz() {
  return [](const Web::Request&) { return Web::TextReply(200, "ok\n"); };
}

Web::Handler Readyz(const ConfigStruct& config) {
  // Probes that arrive together share one round of checks: each round
  // starts a host process and a database login.
  struct Shared {
    std::mutex mutex;
    std::chrono::steady_clock::time_point at{};
    std::vector<std::string> failures;
  };
  auto shared = std::make_shared<Shared>();
  return [config, shared](const Web::Request&) {
    std::vector<std::string> failures;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      auto now = std::chrono::steady_clock::now();
      if (shared->at == std::chrono::steady_clock::time_point{} || now - shared->at >= std::chrono::seconds(1)) {
        shared->failures = ReadinessFailures(config);
        shared->at = std::chrono::steady_clock::now();
      }
      failures = shared->failures;
    }
    if (failures.empty()) return Web::TextReply(200, "ok\n");
    std::string body;
    for (const std::string& f : failures) body += f + "\n";
    return Web::TextReply(503, body);
  };
}

Web::Handler MetricsPage(std::string version, std::string commit) {
  Metrics::SetBuildInfo(std::move(version), std::move(commit));
  return [](const Web::Request&) {
    Platform::ProcessStats p = Platform::ReadProcessStats();
    Web::Response r;
    r.status = 200;
    r.content_type = kMetricsContentType;
    r.body = Metrics::Page(Metrics::ScrapeFigures{p.resident_bytes, p.open_descriptors, p.threads});
    return r;
  };
}

}  // namespace Calvorex
