/*
 * Builds the routers of the API server and the manager server from one configuration.
 * MakeApiRouter opens a group under the versioned prefix and lets ApiRoutes fill it. In there a
 * route is registered either on api directly or on audited, a wrapper around the same group, and
 * that choice settles whether calls to it reach the audit trail. MakeManagerRouter has no group:
 * its routes sit at the root, behind the authentication attached to the whole router.
 */
#include "cmd/routes.hpp"

#include "SSLMutualAuth/ssl_mutual_auth.hpp"
#include "calvorexAD/ad_handlers.hpp"
#include "calvorexLS/handlers.hpp"
#include "calvorexLS/list_handlers.hpp"
#include "calvorexLS/monitoring_handlers.hpp"
#include "calvorexLS/report_handlers.hpp"
#include "calvorexLS/user_handlers.hpp"
#include "calvorexRC/preflight.hpp"
#include "calvorexRC/rc_handlers.hpp"
#include "cmd/audited_routes.hpp"
#include "cmd/build_info.hpp"
#include "cmd/health_handlers.hpp"
#include "docs/viewer.hpp"
#include "web/basic_auth.hpp"
#include "web/reply.hpp"
#include "web/static_files.hpp"

namespace Calvorex {
namespace {

// Both routers use this one relative path, so both servers offer the same static files.
constexpr const char* kStaticFolder = "static";

// API routes; paths are relative to "/api/" + apiversion.
void ApiRoutes(Web::Group& api, [[maybe_unused]] const ConfigStruct& config) {
  // Directory reads of one user or computer, account actions and forwarding
  // starts and stops are written to the audit trail too.
  AuditedGroup audited(api, "/api/" + config.ApiVersion);
  api.Get("/", Welcome(), Web::Run::kInline);
  // Directory reads and account actions
  api.Post("/ad/computer", GetComputer());
  audited.Post("/ad/computer/:cmpname", GetComputerInfo());
  api.Post("/ad/user", GetUser());
  audited.Post("/ad/user/:sam", GetUserInfo());
  audited.Post("/ad/user/:sam/resetpassword", ResetPassword());
  audited.Post("/ad/user/:sam/forcepassword", ForcePassword());
  audited.Post("/ad/user/:sam/unlock", UnlockAccount());
  api.Post("/ad/user/:sam/groupmember", GetGroupMember());
  api.Post("/ad/group", GetAllGroup());
  audited.Post("/ad/group/:grp/addmember/:sam", AddGroupMember());
  audited.Post("/ad/group/:grp/delmember/:sam", RemoveGroupMember());
  // Inventory
  api.Get("/ls/user", GetUserSmall(config));
  api.Get("/ls/user/:item", GetUserFull(config));
  api.Get("/ls/asset", GetAllAsset(config));
  api.Get("/ls/assetdetail", GetAllAssetDetail(config));
  api.Get("/ls/asset/:item", GetAssetFullId(config));
  // An id and a name look alike as a path segment, so the lookup by name has its own path instead
  // of sharing /ls/asset/:item.
  api.Get("/ls/assetname/:item", GetAssetFullName(config));
  api.Get("/ls/sameSerialNum", GetSameSerialNum(config));
  api.Get("/ls/verifyAntivirus/:item", GetVerifyAntivirus(config));
  api.Get("/ls/InfoSpeedTest", GetSpeedTest(config));
  api.Get("/ls/SpeedTestAllInfo", GetSpeedTestAllInfo(config));
  api.Get("/ls/SoftwareAllInfo", GetSoftwareAllInfo(config));
  // Remote control
  audited.Post("/rc/start/:item", StartRC(config), AuditKind::kRemoteControl);
  audited.Post("/rc/stop/:item", StopRC(config), AuditKind::kRemoteControl);
  api.Get("/rc/state", StateRC());
  api.Get("/rc/state/:item", StateItemRC());
  api.Get("/rc/reachability/:item", ItemReachability());
  api.Get("/rc/sessions", SessionsRC());
  api.Get("/rc/preflight/:item", PreflightRC(config));
}

// Manager routes, all behind basic authentication.
void ManagerRoutes(Web::Router& mngr, [[maybe_unused]] const ConfigStruct& config) {
  mngr.Get("/agentstatus", GetAgentStatus(config));
  mngr.Get("/lsversion", GetLsVersion(config.LsVersionFile));
  mngr.Get("/lsstats", Statistics(config));
  mngr.Get("/swagger/*", Docs::SwaggerViewer());
  // Operating: liveness, readiness, metrics
  mngr.Get("/healthz", Healthz(), Web::Run::kInline);
  mngr.Get("/readyz", Readyz(config));
  mngr.Get("/metrics", MetricsPage(kBuildVersion, kBuildCommit));
}

}  // namespace

Web::Handler Welcome() {
  return [](const Web::Request&) { return Web::TextReply(200, "Welcome to api!\n"); };
}

std::shared_ptr<Web::Router> MakeApiRouter(const ConfigStruct& config) {
  auto router = std::make_shared<Web::Router>("api");
  // This wildcard also covers the GET paths of the group below, so the API routes rely on the
  // router preferring a more specific pattern to this earlier one.
  router->Get("/*", Web::StaticFiles(kStaticFolder), Web::Run::kInline);
  // ApiRoutes builds the same prefix again for the audited wrapper; change both together. With
  // ApiVersion "v1", the route "/rc/state" is reached as /api/v1/rc/state.
  Web::Group api = router->MakeGroup("/api/" + config.ApiVersion, {SSLMutualAuth::SSLMutualAuth()});
  ApiRoutes(api, config);
  return router;
}

std::shared_ptr<Web::Router> MakeManagerRouter(const ConfigStruct& config) {
  auto router = std::make_shared<Web::Router>("manager");
  // Attached to the router and not to a group, so the static files are covered as well as the
  // monitoring routes. ManagerServerOptions builds its early check from the same two settings; the
  // two must stay in step.
  router->Use(Web::BasicAuth(config.MngrUser, config.MngrPassword));
  router->Get("/*", Web::StaticFiles(kStaticFolder), Web::Run::kInline);
  ManagerRoutes(*router, config);
  return router;
}

}  // namespace Calvorex
