#include "calvorexLS/asset_detail.hpp"

#include <utility>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

template <class T, class Key>
void Group(std::vector<T> records, std::unordered_map<int64_t, std::vector<T>>& out, Key key) {
  for (T& r : records) out[key(r)].push_back(std::move(r));
}

template <class T>
void CopyGroup(const std::unordered_map<int64_t, std::vector<T>>& groups, int64_t id, std::vector<T>& out) {
  if (auto it = groups.find(id); it != groups.end()) out = it->second;
}

AssetDetailIndex ReadDetails(const ConfigStruct& cfg) {
  AssetDetailIndex d;
  auto by_asset = [](const auto& r) { return r.TblAssetsAssetID.Int64; };
  Group(GetHardDisk(cfg, "%").Records, d.HardDisks, by_asset);
  Group(GetNetworkAdapter(cfg, "%").Records, d.NetworkAdapters, by_asset);
  Group(GetLocalAdmin(cfg, "%").Records, d.LocalAdmins, by_asset);
  std::vector<LsAssetQuickFixEngineeringStruct> patches = GetPatch(cfg, "%").Records;
  for (LsAssetQuickFixEngineeringStruct& p : patches) {
    // A patch belongs to an asset only when its history row names the same asset.
    if (p.TblQfixAssetID.Int64 == p.TblQfixHistAssetID.Int64) d.Patches[p.TblQfixAssetID.Int64].push_back(std::move(p));
  }
  for (LsRegistryWindowsAttributesStruct& a : GetWindowsAttributes(cfg, "%").Records) {
    d.WinAttributes.emplace(a.TblAssetsAssetID.Int64, std::move(a));
  }
  return d;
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
  out.Details = {};
  return std::move(out);
}

}  // namespace

void AssetDetailIndex::Distribute(LsAllAssetDetailStruct& entry) const {
  const int64_t id = entry.TblAssetsAssetID.Int64;  // validity is not compared
  CopyGroup(HardDisks, id, entry.ItemHardDisks);
  CopyGroup(NetworkAdapters, id, entry.ItemNetworkAdapters);
  CopyGroup(Patches, id, entry.ItemPatch);
  if (auto it = WinAttributes.find(id); it != WinAttributes.end()) entry.ItemWinAttributes = it->second;
  CopyGroup(LocalAdmins, id, entry.ItemLocalAdmin);
}

AssetDetailList ReadAllAssetDetail(const ConfigStruct& cfg) {
  AssetDetailList out;
  std::vector<LsAllAssetDetailStruct>& entries = out.Entries.Records;
  Session first;
  if (Error e = Connect(cfg, first)) return Fail(out, 500, ApplLog(e, "Creating connection pool", kError));
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  Rows rows;
  if (Error e = first.Query(GetQuery(*catalogue, "LSAllAssetID"), {}, rows)) {
    return Fail(out, 500, ApplLog(e, "Sql query", kError));
  }
  rows.FetchAhead();

  // The details of every asset, fetched while the asset rows wait.
  out.Details = ReadDetails(cfg);
  SccmFacts sccm = ScanBySccm(cfg, "%");
  std::unordered_map<int64_t, const SccmSrvStruct*> sccm_by_id;
  if (!sccm.Err) {
    for (const SccmSrvStruct& s : sccm.Records) sccm_by_id.emplace(s.Id.Int64, &s);  // the first of an id wins
  }

  while (rows.Next()) {
    LsAllAssetDetailStruct entry;
    if (Error e = rows.Scan(entry, LansweeperPlan())) return Fail(out, 500, ApplLog(e, "Sql query1", kError));
    entry.ScanSccm = false;
    if (auto it = sccm_by_id.find(entry.TblAssetsAssetID.Int64); it != sccm_by_id.end()) {
      const SccmSrvStruct& s = *it->second;
      entry.ScanSccm = true;
      entry.TblSccmServerServerName = s.Name;
      entry.TblSccmServerLastScanDate = s.Date;
      if (!entry.TblAssetCustomSerialnumber.Valid || entry.TblAssetCustomSerialnumber.String.empty()) {
        entry.TblAssetCustomSerialnumber = NullString{s.TblSccmAssetBiosSerialNumber.String, true};
      }
    }
    entries.push_back(std::move(entry));
  }
  if (rows.Err()) return Fail(out, 500, ApplLog(rows.Err(), "Sql query1", kError));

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

  if (entries.empty()) return Fail(out, 404, ApplLog("Items not found", kWarning));
  out.Entries.Status = 200;
  return out;
}

}  // namespace Calvorex
