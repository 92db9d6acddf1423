#include "calvorexLS/list_handlers.hpp"

#include <memory>

#include "calvorexLS/asset_detail.hpp"
#include "calvorexLS/asset_list.hpp"
#include "calvorexLS/list_reply.hpp"

namespace Calvorex {

Web::Handler GetAllAsset(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) {
    // The whole list is read before the status is known; it waits as text.
    auto texts = std::make_shared<JsonTextList<LsAllAssetStruct>>(req);
    ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg, [&](LsAllAssetStruct&& rec) { texts->Add(rec); });
    if (r.Status != 200) return Web::MessageReply(req, r.Status, r.Message);
    return JsonTextList<LsAllAssetStruct>::Reply(std::move(texts));
  };
}

Web::Handler GetAllAssetDetail(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) {
    AssetDetailList list = ReadAllAssetDetail(cfg);
    auto details = std::make_shared<AssetDetailIndex>(std::move(list.Details));
    return ListReply(req, std::move(list.Entries), details,
                     [](const AssetDetailIndex& d, LsAllAssetDetailStruct& entry) { d.Distribute(entry); });
  };
}

}  // namespace Calvorex
