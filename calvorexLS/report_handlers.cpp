/*
 * Builds the web handlers of the report lists. Each factory returns a closure that runs its report
 * anew for every request and passes the result to ListReply together with the request.
 */
#include "calvorexLS/report_handlers.hpp"

#include "calvorexLS/list_reply.hpp"
#include "calvorexLS/reports.hpp"

namespace Calvorex {

Web::Handler GetSameSerialNum(const ConfigStruct& cfg) {
  // cfg is captured by copy, so the handler stays valid after the caller's object is gone and does
  // not see later changes to it.
  return [cfg](const Web::Request& req) { return ListReply(req, GetInfoSameSerialNumber(cfg)); };
}

Web::Handler GetVerifyAntivirus(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) { return ListReply(req, GetVerifyAntivirusInfo(cfg, req.Param("item"))); };
}

Web::Handler GetSpeedTest(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) { return ListReply(req, GetInfoSpeedTest(cfg)); };
}

Web::Handler GetSpeedTestAllInfo(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) { return ListReply(req, GetAllInfoSpeedTest(cfg)); };
}

Web::Handler GetSoftwareAllInfo(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) { return ListReply(req, GetAllSoftwareInfo(cfg)); };
}

}  // namespace Calvorex
