#include "calvorexLS/list_handlers.hpp"

#include <memory>
#include <vector>

#include "calvorexLS/asset_detail.hpp"
#include "calvorexLS/asset_list.hpp"
#include "calvorexLS/list_reply.hpp"
#include "platform/memory.hpp"
#include "web/stream_reply.hpp"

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
    if (list.Entries.Status != 200) return Web::MessageReply(req, list.Entries.Status, list.Entries.Message);
    // Each entry is completed with its details' text as the client reads.
    auto cursor = std::make_shared<AssetDetailList>(std::move(list));
    return Web::JsonListStream<AssetDetailText>(req, [cursor](AssetDetailText& rec) {
      LsAllAssetDetailStruct entry;
      if (!cursor->Next(entry)) {
        *cursor = {};  // the memory goes back as soon as the last entry is written
        Platform::ReleaseFreeMemory();
        return Web::StreamStep::kDone;
      }
      rec = cursor->Details.Distribute(std::move(entry));
      return Web::StreamStep::kMore;
    });
  };
}

}  // namespace Calvorex
