#include "calvorexLS/asset_detail.hpp"

#include <future>
#include <utility>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

// Starts reading the details of every asset into d and the SCCM facts into
// sccm, each kind on a connection and a thread of its own, so that they run
// side by side (and beside the asset rows). Each task writes only its own
// member; all are written once every task is waited for (get rethrows what a
// task threw; the destructors wait too). A reader that fails has logged its
// line, and its kind stays as it got.
std::vector<std::future<void>> StartDetails(const ConfigStruct& cfg, AssetDetailIndex& d, SccmFacts& sccm) {
  std::vector<std::future<void>> tasks;
  auto start = [&](auto read) { tasks.push_back(std::async(std::launch::async, std::move(read))); };
  // Each record goes into the text of its id's list as soon as it is read.
  start([&cfg, &d] {
    DetailListWriter lists(d.Patches, &d.PatchKeys);
    GetPatch(cfg, "%", [&lists](LsAssetQuickFixEngineeringStruct&& p) {
      // A patch belongs to an asset only when its history row names the same asset.
      if (p.TblQfixAssetID.Int64 == p.TblQfixHistAssetID.Int64) lists.Add(p.TblQfixAssetID.Int64, p);
    });
    lists.Flush();
  });
  start([&cfg, &d] {
    for (const LsRegistryWindowsAttributesStruct& a : GetWindowsAttributes(cfg, "%").Records) {
      auto [it, added] = d.WinAttributes.try_emplace(a.TblAssetsAssetID.Int64);
      if (!added) continue;
      Json::Writer w(it->second, d.WinAttributeKeys);
      Json::WriteValue(w, a);
    }
  });
  // The kinds kept whole, by the asset id of each record.
  auto by_asset = [&start, &cfg](std::unordered_map<int64_t, std::string>& kind, Json::KeyTable& keys, auto read) {
    start([&cfg, &kind, &keys, read] {
      DetailListWriter lists(kind, &keys);
      read(cfg, "%", [&lists](auto&& r) { lists.Add(r.TblAssetsAssetID.Int64, r); });
      lists.Flush();
    });
  };
  by_asset(d.HardDisks, d.HardDiskKeys, GetHardDisk);
  by_asset(d.NetworkAdapters, d.NetworkAdapterKeys, GetNetworkAdapter);
  by_asset(d.LocalAdmins, d.LocalAdminKeys, GetLocalAdmin);
  start([&cfg, &sccm] { sccm = ScanBySccm(cfg, "%"); });
  return tasks;
}

const ColumnPlan<LsAllAssetDetailStruct>& LansweeperPlan() {
  static const auto plan = ColumnPlan<LsAllAssetDetailStruct>::Of(
      {"TblAssetsAssetID", "TblAssetsFQDN", "TblAssetsAssetName", "TblAssetCustomSerialnumber"});
  return plan;
}

const ColumnPlan<LsAllAssetDetailStruct>& SccmPlan() {
  static const auto plan = ColumnPlan<LsAllAssetDetailStruct>::Of(
      {"TblAssetsAssetID", "TblAssetsFQDN", "TblAssetsAssetName", "TblAssetCustomSerialnumber",
       "tblSccmServerServerName", "tblSccmServerLastScanDate"});
  return plan;
}

AssetDetailList Fail(AssetDetailList& out, int status, std::string line) {
  out.Entries.Status = status;
  out.Entries.Message = std::move(line);
  out.Entries.Records.clear();
  return std::move(out);
}

// The SCCM facts of a Lansweeper asset, where SCCM knows it.
void MergeSccm(const std::unordered_map<int64_t, const SccmSrvStruct*>& sccm_by_id, LsAllAssetDetailStruct& entry) {
  entry.ScanSccm = false;
  auto it = sccm_by_id.find(entry.TblAssetsAssetID.Int64);
  if (it == sccm_by_id.end()) return;
  const SccmSrvStruct& s = *it->second;
  entry.ScanSccm = true;
  entry.TblSccmServerServerName = s.Name;
  entry.TblSccmServerLastScanDate = s.Date;
  if (!entry.TblAssetCustomSerialnumber.Valid || entry.TblAssetCustomSerialnumber.String.empty()) {
    entry.TblAssetCustomSerialnumber = NullString{s.TblSccmAssetBiosSerialNumber.String, true};
  }
}

}  // namespace

void DetailListWriter::Flush() {
  if (run_.empty()) return;
  std::string& list = lists_[id_];
  if (list.empty()) {
    list.reserve(run_.size() + 2);
    list += '[';
  } else {
    list.back() = ',';  // was the closing bracket
  }
  list += run_;
  list += ']';
  run_.clear();
}

AssetDetailText AssetDetailIndex::Distribute(LsAllAssetDetailStruct entry) const {
  static const std::string kNoAttributes = Json::ToJson(LsRegistryWindowsAttributesStruct{});
  const int64_t id = entry.TblAssetsAssetID.Int64;  // validity is not compared
  auto text = [id](const std::unordered_map<int64_t, std::string>& kind, const Json::KeyTable& keys,
                   const std::string& none) {
    auto it = kind.find(id);
    return JsonAny{it != kind.end() ? keys.Expanded(it->second) : none};
  };
  static const std::string kEmpty = "[]";
  AssetDetailText out;
  out.TblAssetsAssetID = entry.TblAssetsAssetID;
  out.TblAssetsFQDN = std::move(entry.TblAssetsFQDN);
  out.TblAssetsAssetName = std::move(entry.TblAssetsAssetName);
  out.TblAssetCustomSerialnumber = std::move(entry.TblAssetCustomSerialnumber);
  out.ItemHardDisks = text(HardDisks, HardDiskKeys, kEmpty);
  out.ItemNetworkAdapters = text(NetworkAdapters, NetworkAdapterKeys, kEmpty);
  out.ItemPatch = text(Patches, PatchKeys, kEmpty);
  out.ItemLocalAdmin = text(LocalAdmins, LocalAdminKeys, kEmpty);
  out.ItemWinAttributes = text(WinAttributes, WinAttributeKeys, kNoAttributes);
  out.TblSccmServerServerName = std::move(entry.TblSccmServerServerName);
  out.TblSccmServerLastScanDate = entry.TblSccmServerLastScanDate;
  out.ScanSccm = entry.ScanSccm;
  return out;
}

AssetDetailList ReadAllAssetDetail(const ConfigStruct& cfg) {
  AssetDetailList out;
  std::vector<LsAllAssetDetailStruct>& entries = out.Entries.Records;
  // What the tasks write, declared before them: on every way out the tasks
  // are waited for first, after this thread's connections went back to the
  // pool (never while it holds one).
  AssetDetailIndex index;
  SccmFacts sccm;
  std::vector<std::future<void>> details;
  {
    Session first;
    if (Error e = Connect(cfg, first)) return Fail(out, 500, ApplLog(e, "Creating connection pool", kError));
    QueryCatalogueRef catalogue = LoadQuery(cfg);
    Rows rows;
    if (Error e = first.Query(GetQuery(*catalogue, "LSAllAssetID"), {}, rows)) {
      return Fail(out, 500, ApplLog(e, "Sql query", kError));
    }
    rows.FetchAhead();
    details = StartDetails(cfg, index, sccm);
    while (rows.Next()) {
      LsAllAssetDetailStruct entry;
      if (Error e = rows.Scan(entry, LansweeperPlan())) return Fail(out, 500, ApplLog(e, "Sql query1", kError));
      entries.push_back(std::move(entry));
    }
    if (rows.Err()) return Fail(out, 500, ApplLog(rows.Err(), "Sql query1", kError));
  }
  const size_t lansweeper_entries = entries.size();
  {
    Session second;
    if (Error e = Connect(cfg, second)) return Fail(out, 500, ApplLog(e, "Creating connection pool", kError));
    QueryOutcome q = RunCatalogueQuery(second, cfg, "LSAllAssetIDSccm", {}, [&](Rows& sccm_rows) {
      LsAllAssetDetailStruct entry;
      if (Error e = sccm_rows.Scan(entry, SccmPlan())) return e;
      if (entry.TblAssetsAssetID.Valid) entry.TblAssetsAssetID.Int64 += kSccmIdOffset;
      if (entry.TblAssetsFQDN.Valid) {
        entry.TblAssetsFQDN.String = entry.TblAssetsAssetName.String + "." + entry.TblAssetsFQDN.String;
      }
      entry.ScanSccm = true;
      entries.push_back(std::move(entry));
      return Error();
    });
    if (q.step == QueryOutcome::kQueryFailed) return Fail(out, 500, ApplLog(q.err, "Sql query2", kError));
    if (q.step == QueryOutcome::kRowFailed) return Fail(out, 500, ApplLog(q.err, "Sql query", kError));
  }

  for (std::future<void>& task : details) task.get();
  std::unordered_map<int64_t, const SccmSrvStruct*> sccm_by_id;
  if (!sccm.Err) {
    for (const SccmSrvStruct& s : sccm.Records) sccm_by_id.emplace(s.Id.Int64, &s);  // the first of an id wins
  }
  for (size_t i = 0; i < lansweeper_entries; ++i) MergeSccm(sccm_by_id, entries[i]);

  if (entries.empty()) return Fail(out, 404, ApplLog("Items not found", kWarning));
  out.Entries.Status = 200;
  out.Details = std::move(index);
  return out;
}

}  // namespace Calvorex
