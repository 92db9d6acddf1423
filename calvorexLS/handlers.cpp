/*
 * Builds the two full-record handlers from one shared function; they differ only in the pair of
 * catalogue keys passed on to GetFullAssetInfo.
 */
#include "calvorexLS/handlers.hpp"

#include <string>

#include "calvorexLS/asset_full.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

Web::Handler FullAssetHandler(const ConfigStruct& cfg, const char* main_key, const char* sccm_key) {
  // cfg is copied, but the keys are captured as bare pointers, so they must outlive the handler;
  // string literals do.
  return [cfg, main_key, sccm_key](const Web::Request& req) {
    FullAssetResult r = GetFullAssetInfo(cfg, main_key, sccm_key, req.Param("item"));
    if (r.Status == 200) return Web::JsonReply(req, 200, r.Record);
    return Web::MessageReply(req, r.Status, r.Message);
  };
}

}  // namespace

Web::Handler GetAssetFullId(const ConfigStruct& cfg) {
  return FullAssetHandler(cfg, "LSAssetFullId", "LSAssetFullIdSccm");
}

Web::Handler GetAssetFullName(const ConfigStruct& cfg) {
  return FullAssetHandler(cfg, "LSAssetFullName", "LSAssetFullNameSccm");
}

}  // namespace Calvorex
