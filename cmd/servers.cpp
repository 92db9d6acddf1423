/*
 * Configures, starts and stops the two HTTP servers. The API server is built first and started
 * later by StartApiServer, while StartManagerServer builds and starts its server in one call. Both
 * listen first, then set their flag in Serving(), then start, so a flag is never set for a port
 * that could not be opened. ApiShutdown returns the closure that later clears the API flag and
 * stops that server.
 */
#include "cmd/servers.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "SSLMutualAuth/ssl_mutual_auth.hpp"
#include "calvorex/process_log.hpp"
#include "cmd/health_handlers.hpp"
#include "cmd/routes.hpp"
#include "platform/limits.hpp"
#include "web/basic_auth.hpp"

namespace Calvorex {
namespace {

// _Exit runs no destructors or exit handlers and need not flush stdio, so the streams are flushed
// by hand or the fatal entry could be lost.
[[noreturn]] void FatalExit(Web::ServerLog& log, const std::string& text) {
  log.Print("FATAL: " + text);
  std::fflush(nullptr);
  std::_Exit(1);
}

// The manager server is never shut down; it ends with the process.
std::shared_ptr<Web::HttpServer> g_manager_server;

// Zero and negative settings mean "not set": 0 gives the fallback, 250 gives 250 ms.
std::chrono::milliseconds OrDefault(int64_t ms, std::chrono::milliseconds fallback) {
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

}  // namespace

Web::TlsContextFactory PrebuiltTlsContexts(Web::TlsContextFactory make, size_t count) {
  using Context = std::shared_ptr<boost::asio::ssl::context>;
  std::vector<Context> made(count);
  {
    std::vector<std::thread> threads;
    threads.reserve(count);
    // All threads call the same make at once, so it must allow concurrent calls and report failure
    // by returning null: an exception leaving a thread would end the process. Each thread writes
    // only its own slot, so made needs no lock.
    for (size_t i = 0; i < count; ++i) threads.emplace_back([&make, &made, i] { made[i] = make(); });
    // The threads hold references to make and made, so they must end before both are moved from
    // below.
    for (auto& t : threads) t.join();
  }
  struct Pool {
    std::mutex mutex;
    std::vector<Context> contexts;
  };
  // Held by shared_ptr so that copies of the returned factory draw from one pool and no context is
  // handed out twice.
  auto pool = std::make_shared<Pool>();
  pool->contexts = std::move(made);
  return [pool, make = std::move(make)]() -> Context {
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      if (!pool->contexts.empty()) {
        Context c = std::move(pool->contexts.back());
        pool->contexts.pop_back();
        return c;
      }
    }
    // Runs after the lock is released, so a slow build does not hold up other callers. With count
    // 0 every call ends up here.
    return make();
  };
}

Web::ServerOptions HttpServerOptions(const ConfigStruct& config) {
  Web::ServerOptions o;
  o.handshake_timeout = OrDefault(config.HttpHandshakeTimeoutMs, o.handshake_timeout);
  o.head_timeout = OrDefault(config.HttpHeadTimeoutMs, o.head_timeout);
  o.body_timeout = OrDefault(config.HttpBodyTimeoutMs, o.body_timeout);
  o.write_timeout = OrDefault(config.HttpWriteTimeoutMs, o.write_timeout);
  o.idle_timeout = OrDefault(config.HttpIdleTimeoutMs, o.idle_timeout);
  // Tested before the cast, because a negative value would turn into a huge size_t.
  if (config.HttpMaxConnections > 0) o.max_connections = static_cast<size_t>(config.HttpMaxConnections);
  return o;
}

Web::ServerOptions ManagerServerOptions(const ConfigStruct& config) {
  Web::ServerOptions o = HttpServerOptions(config);
  o.limits.body = kManagerBodyLimit;
  o.head_check = Web::HeadCheckFrom(Web::BasicAuth(config.MngrUser, config.MngrPassword));
  return o;
}

std::shared_ptr<Web::HttpServer> BuildApiServer(const ConfigStruct& config, std::shared_ptr<Web::ServerLog> log) {
  return std::make_shared<Web::HttpServer>(MakeApiRouter(config), std::move(log), HttpServerOptions(config));
}

void StartManagerServer(const ConfigStruct& config, std::shared_ptr<Web::ServerLog> log) {
  if (config.MngrUser.empty() || config.MngrPassword.empty()) {
    log->Print("manager server: mngr_user or mngr_password is empty; every request will be refused");
  }
  // log is copied, not moved, because FatalExit below still needs it.
  g_manager_server = std::make_shared<Web::HttpServer>(MakeManagerRouter(config), log, ManagerServerOptions(config));
  if (Error e = g_manager_server->Listen(":" + config.MngrListenPort)) FatalExit(*log, e.Text());
  Serving().manager = true;
  g_manager_server->Start();
}

void StartApiServer(const ConfigStruct& config, Web::HttpServer& api, Web::ServerLog& log) {
  SSLMutualAuth::TlsServer tls;
  if (Error e = SSLMutualAuth::GetHttpServerForMutualAuth(config.ClientCa, config.Key, config.Cert,
                                                          ":" + config.ApplListenPort, &tls)) {
    // Unusable TLS files: said in the process log (not the servers'), then
    // the end, like a failure to listen.
    ProcessLog::Print(e.Text());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // One context per I/O thread (the server's default thread count).
  tls.TLSConfig = PrebuiltTlsContexts(std::move(tls.TLSConfig), Platform::UsableCpuCount());
  // Without the API server the portal has nothing to talk to: a failure to
  // listen ends the process like the manager server's does.
  if (Error e = api.Listen(tls.Addr, tls.TLSConfig)) FatalExit(log, e.Text());
  Serving().api = true;
  api.Start();
}

std::function<Error(std::chrono::seconds)> ApiShutdown(std::shared_ptr<Web::HttpServer> api,
                                                       std::shared_ptr<Web::ServerLog> log) {
  return [api = std::move(api), log = std::move(log)](std::chrono::seconds limit) {
    // Cleared before Shutdown, so the flag is already false while the server is still finishing.
    Serving().api = false;
    Error e = api->Shutdown(limit);
    if (e) log->Print("FATAL: " + e.Text());
    return e;
  };
}

}  // namespace Calvorex
