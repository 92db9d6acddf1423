// The two HTTP servers of the service and their tasks (Start steps 7 and 8).
// Failures to serve are fatal: a fatal entry in the servers' log and exit
// status 1; unreadable TLS files are reported on the process log (exit 1).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "web/server.hpp"
#include "web/server_log.hpp"

namespace Calvorex {

// The limits of both servers from the configuration's http_* settings.
Web::ServerOptions HttpServerOptions(const ConfigStruct& config);

// The manager's routes all answer GET without a body. Its basic
// authentication is checked right after the request head, before any body
// is read: an unauthenticated request costs its head only, is answered 401
// (or 500) as before, and its body is never read. An authenticated request
// may carry a body of up to this size (413 beyond it), which is read and
// ignored by every route.
inline constexpr uint64_t kManagerBodyLimit = 64 * 1024;
Web::ServerOptions ManagerServerOptions(const ConfigStruct& config);

// Step 7: the API server with its routes, static files and middleware.
std::shared_ptr<Web::HttpServer> BuildApiServer(const ConfigStruct& config, std::shared_ptr<Web::ServerLog> log);

// Step 8.1: the manager server on ":" + mngr_listen_port, plain HTTP.
void StartManagerServer(const ConfigStruct& config, std::shared_ptr<Web::ServerLog> log);

// A factory that hands out count contexts made by make side by side, then
// makes each further one when asked. Each I/O thread's context loads the TLS
// library's algorithms afresh (milliseconds of CPU each): made in parallel,
// a start on many CPUs waits for one instead of all. A context make failed
// to build is handed out as null, as make would have returned it.
Web::TlsContextFactory PrebuiltTlsContexts(Web::TlsContextFactory make, size_t count);

// Step 8.2: the API server on ":" + appl_listen_port with client certificates.
void StartApiServer(const ConfigStruct& config, Web::HttpServer& api, Web::ServerLog& log);

// The shutdown task's request: graceful shutdown of the API server within
// limit; a failure is written as a fatal entry to the servers' log.
std::function<Error(std::chrono::seconds)> ApiShutdown(std::shared_ptr<Web::HttpServer> api,
                                                       std::shared_ptr<Web::ServerLog> log);

}  // namespace Calvorex
