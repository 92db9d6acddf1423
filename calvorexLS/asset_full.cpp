/*
 * Builds the full record of one asset and returns it with a status and the log line that explains
 * it. The main lookup scans its row straight into the result and merges the asset's SCCM facts
 * while that row is being read. The id found there, not the text of the request, then drives the
 * registry lookups, the sub-record lists and the enclosure step, so it has to be read first. If no
 * valid id turns up, control passes to the SCCM-only lookup or ends in a 404. Every exit of the
 * two lookups goes through Finish, which moves the record out as it stands.
 */
#include "calvorexLS/asset_full.hpp"

#include <optional>
#include <unordered_map>

#include "calvorex/appl_log.hpp"
#include "calvorex/probes.hpp"
#include "calvorexLS/asset_enclosure.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/sccm_merge.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

// Built once, on the first call, and shared by later ones. The range follows the order of the
// field list in asset_full_record.hpp, so a field added between its two ends joins this plan
// unless it is excluded here or is a list. ItemReachability lies before the range and
// LastLoggedOnDisplayName after it, which is why both are filled separately.
const ColumnPlan<LsAssetFullStruct>& MainPlan() {
  // 225 columns: TblAssetsAssetID through FuncMostCommonUserDomain, without
  // the TeamViewer fields and the logon count (the lists are no columns).
  static const auto plan =
      ColumnPlan<LsAssetFullStruct>::Range("TblAssetsAssetID", "FuncMostCommonUserDomain",
                                           {"TblRegistryRegKey", "TblRegistryValuename", "TblRegistryValue",
                                            "TblRegistryLastchanged", "TblCPlogoninfoCount"});
  return plan;
}

// The 22 columns of the SCCM-only lookup. Fields are named by their key in the field list, hence
// the small "tbl" in the last two although the members begin with "Tbl".
const ColumnPlan<LsAssetFullStruct>& SccmPlan() {
  static const auto plan = ColumnPlan<LsAssetFullStruct>::Of({"TblAssetsAssetID",
                                                              "TblAssetsDomain",
                                                              "TblAssetsFQDN",
                                                              "TblAssetsIPAddress",
                                                              "TblAssetsIPNumeric",
                                                              "TblAssetsOScode",
                                                              "TblAssetsAssettype",
                                                              "TblAssetsAssetName",
                                                              "TblAssetsMac",
                                                              "TblAssetsNrProcessors",
                                                              "TblAssetsLsAgentVersion",
                                                              "TblAssetsLastSccmScan",
                                                              "TblOperatingsystemCaption",
                                                              "TblOperatingsystemSerialNumber",
                                                              "TblOperatingsystemVersion",
                                                              "TblAssetCustomManufacturer",
                                                              "TblAssetCustomModel",
                                                              "TblAssetCustomSerialnumber",
                                                              "TblAssetCustomCustom1",
                                                              "TsysOSOSname",
                                                              "tblSccmServerServerName",
                                                              "tblSccmServerLastScanDate"});
  return plan;
}

// The SCCM facts of the assets the main lookup returns, fetched for each
// asset id when first needed instead of for every asset up front: the match
// is the first record whose Id integer equals the asset's id integer, as in
// the full list, because the query for one id returns the same records in
// the same order as the full list filtered to that id. An id of 0 (also a
// NULL id) can match records of any kind, so it asks for the full list.
class SccmMatcher {
 public:
  explicit SccmMatcher(const ConfigStruct& cfg) : cfg_(cfg) {}

  // Returns null when there is no match or a lookup has failed. The pointer leads into found_,
  // whose elements stay in place when the map grows, so it holds as long as the matcher lives.
  const SccmSrvStruct* Find(int64_t id) {
    // One failure ends matching for this matcher, even for ids already found, so a broken SCCM
    // query is tried and logged once instead of for each further row.
    if (failed_) return nullptr;
    auto it = found_.find(id);
    if (it == found_.end()) {
      // Id 1234 asks for the pattern "1234"; id 0 asks for "%".
      SccmFacts facts = ScanBySccm(cfg_, id != 0 ? std::to_string(id) : "%");
      // Records read before the failure are dropped, so a partial answer is never taken for the
      // asset's facts.
      if (facts.Err) {
        ApplLog(facts.Err, "SCCM Get Data", kWarning);
        failed_ = true;
        return nullptr;
      }
      std::optional<SccmSrvStruct> match;
      for (SccmSrvStruct& s : facts.Records) {
        if (s.Id.Int64 == id) {
          match = std::move(s);
          break;
        }
      }
      // An empty match is stored too, so a second row with the same id does not run the query
      // again.
      it = found_.emplace(id, std::move(match)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const ConfigStruct& cfg_;
  bool failed_ = false;
  std::unordered_map<int64_t, std::optional<SccmSrvStruct>> found_;
};

// Leaves r moved from, so callers return the result at once. The move is spelled out because r is
// a reference, and returning it plainly would copy the whole record with its lists.
FullAssetResult Finish(FullAssetResult& r, int status, std::string line) {
  r.Status = status;
  r.Message = std::move(line);
  return std::move(r);
}

}  // namespace

void ApplySccmMerge(const SccmSrvStruct& s, LsAssetFullStruct& a) { MergeSccmColumns(s, a); }

SccmFacts ScanBySccm(const ConfigStruct& cfg, const std::string& pattern) {
  SccmFacts out;
  out.Err = ScanBySccm(cfg, pattern, [&out](SccmSrvStruct&& rec) { out.Records.push_back(std::move(rec)); });
  return out;
}

// Logs nothing and reduces each failure to one of two fixed texts. Records already handed to sink
// before an error stay with the caller.
Error ScanBySccm(const ConfigStruct& cfg, const std::string& pattern,
                 const std::function<void(SccmSrvStruct&&)>& sink) {
  Session session;
  if (Connect(cfg, session)) return Error("Creating connection pool");
  static const auto plan = ColumnPlan<SccmSrvStruct>::All();
  QueryOutcome r = RunCatalogueQuery(session, cfg, "ScanBySccm", QueryArgs{pattern, std::nullopt}, [&](Rows& rows) {
    // A fresh record for each row: no value carries over from the row before, and sink may take it
    // by move.
    SccmSrvStruct rec;
    if (Error e = rows.Scan(rec, plan)) return e;
    sink(std::move(rec));
    return Error();
  });
  if (r) return Error("Sql query error");
  return Error();
}

FullAssetResult GetFullAssetInfo(const ConfigStruct& cfg, std::string_view main_key, std::string_view sccm_key,
                                 const std::string& item) {
  FullAssetResult r;
  // An alias of the result's record, so what the row handlers write is already in r when an early
  // exit returns it.
  LsAssetFullStruct& a = r.Record;
  Session main;
  if (Error e = Connect(cfg, main)) return Finish(r, 500, ApplLog(e, "Creating connection pool", kError));

  SccmMatcher sccm(cfg);
  QueryArgs by_item;
  if (!item.empty()) by_item.Arg1 = item;
  QueryOutcome q = RunCatalogueQuery(main, cfg, main_key, by_item, [&](Rows& rows) {
    // Each row is scanned into the same record, so if a name matches several assets, the id of the
    // last row decides what is looked up below.
    if (Error e = rows.Scan(a, MainPlan())) return e;
    a.ScanSccm = false;
    // Find may run a query while the rows of main are still open; this works because ScanBySccm
    // opens a session of its own.
    if (const SccmSrvStruct* s = sccm.Find(a.TblAssetsAssetID.Int64)) ApplySccmMerge(*s, a);
    return Error();
  });
  if (q.step == QueryOutcome::kQueryFailed) return Finish(r, 500, ApplLog(q.err, "Sql query", kError));
  if (q.step == QueryOutcome::kRowFailed) return Finish(r, 500, ApplLog(q.err, "Sql query3", kError));

  // Still false when no row came back, and also when the row's id was NULL. The fallback's result
  // replaces r completely, including its status.
  if (!a.TblAssetsAssetID.Valid) {
    if (!sccm_key.empty()) return GetFullAssetInfoSccm(cfg, sccm_key, item);
    return Finish(r, 404, ApplLog("Item not found", kWarning));
  }

  // Taken from the record because item may be a name: a request for "PC17" whose row has id 1234
  // continues with "1234".
  const std::string id = std::to_string(a.TblAssetsAssetID.Int64);
  Session registry;
  if (Error e = Connect(cfg, registry)) return Finish(r, 500, ApplLog(e, "Creating connection pool", kError));
  static const auto registry_plan = ColumnPlan<LsRegistryDataRowStruct>::All();

  QueryArgs teamviewer;
  if (!item.empty()) teamviewer = QueryArgs{id, "%Teamviewer%"};
  // If several values match, the last row wins. No match leaves the four fields NULL and is not an
  // error.
  q = RunCatalogueQuery(registry, cfg, "LSAssetRegistryData", teamviewer, [&](Rows& rows) {
    LsRegistryDataRowStruct row;
    if (Error e = rows.Scan(row, registry_plan)) return e;
    a.TblRegistryRegKey = row.Regkey;
    a.TblRegistryValuename = row.Valuename;
    a.TblRegistryValue = row.Value;
    a.TblRegistryLastchanged = row.Lastchanged;
    return Error();
  });
  if (q.step == QueryOutcome::kQueryFailed) return Finish(r, 500, ApplLog(q.err, "Sql query2", kError));
  if (q.step == QueryOutcome::kRowFailed) return Finish(r, 500, ApplLog(q.err, "Sql query", kError));

  QueryArgs logon;
  if (!item.empty()) logon = QueryArgs{id, "%Authentication\\LogonUI%"};
  q = RunCatalogueQuery(registry, cfg, "LSAssetRegistryData", logon, [&](Rows& rows) {
    LsRegistryDataRowStruct row;
    if (Error e = rows.Scan(row, registry_plan)) return e;
    a.LastLoggedOnDisplayName = row.Value;
    return Error();
  });
  if (q.step == QueryOutcome::kQueryFailed) return Finish(r, 500, ApplLog(q.err, "Sql query4", kError));
  if (q.step == QueryOutcome::kRowFailed) return Finish(r, 500, ApplLog(q.err, "Sql query5", kError));

  a.ItemReachability = false;
  if (a.TblAssetsAssetName.Valid) a.ItemReachability = CheckReachability(a.TblAssetsAssetName.String);

  // Only Records is taken from each of the seven results, so a list that could not be read does
  // not change the status of the reply.
  a.ItemHardDisks = AsNullList(GetHardDisk(cfg, id).Records);
  a.ItemNetworkAdapters = AsNullList(GetNetworkAdapter(cfg, id).Records);
  a.ItemMsServices = AsNullList(GetMsServices(cfg, id).Records);
  a.ItemSoftware = AsNullList(GetSoftware(cfg, id).Records);
  a.ItemPatch = AsNullList(GetPatch(cfg, id).Records);
  a.ItemWinAttributes = AsNullList(GetWindowsAttributes(cfg, id).Records);
  a.ItemLocalAdmin = AsNullList(GetLocalAdmin(cfg, id).Records);

  // The record is moved in and assigned back. DataIntegrationFull returns it on each of its paths,
  // also when it cannot connect, so nothing gathered so far is lost.
  a = DataIntegrationFull(cfg, std::move(a));
  return Finish(r, 200, ApplLog("Read asset " + item, kDebug));
}

FullAssetResult GetFullAssetInfoSccm(const ConfigStruct& cfg, std::string_view sccm_key, const std::string& item) {
  FullAssetResult r;
  LsAssetFullStruct& a = r.Record;
  Session session;
  if (Error e = Connect(cfg, session)) return Finish(r, 500, ApplLog(e, "Creating connection pool", kError));
  QueryArgs by_item;
  if (!item.empty()) by_item.Arg1 = item;
  QueryOutcome q = RunCatalogueQuery(session, cfg, sccm_key, by_item, [&](Rows& rows) {
    if (Error e = rows.Scan(a, SccmPlan())) return e;
    // SCCM id 1234 becomes 50001234. A NULL id stays NULL, so the not-found test below still
    // works.
    if (a.TblAssetsAssetID.Valid) a.TblAssetsAssetID.Int64 += kSccmIdOffset;
    // The column supplies only the part after the host name: "PC17" and "corp.local" give
    // "PC17.corp.local".
    if (a.TblAssetsFQDN.Valid) a.TblAssetsFQDN.String = a.TblAssetsAssetName.String + "." + a.TblAssetsFQDN.String;
    a.ScanSccm = true;
    // The SCCM plan has no columns for these two times, so the SCCM scan time stands in for both.
    a.TblAssetsLastseen = a.TblAssetsLastSccmScan;
    a.TblAssetsLastActiveScan = a.TblAssetsLastSccmScan;
    return Error();
  });
  if (q.step == QueryOutcome::kQueryFailed) return Finish(r, 500, ApplLog(q.err, "Sql query1", kError));
  if (q.step == QueryOutcome::kRowFailed) return Finish(r, 500, ApplLog(q.err, "Sql query", kError));
  if (!a.TblAssetsAssetID.Valid) return Finish(r, 404, ApplLog("Item not found", kWarning));
  return Finish(r, 200, ApplLog("Read asset " + item, kDebug));
}

LsAssetFullStruct DataIntegrationFull(const ConfigStruct& cfg, LsAssetFullStruct a) {
  Session session;
  if (Error e = Connect(cfg, session)) {
    ApplLog(e, "Creating connection pool", kError);
    return a;
  }
  // A kernel version is what marks a Linux or Mac asset; without one the catalogue is not loaded.
  if (!a.TblLinuxSystemKernelVersion.String.empty() || !a.TblMacOsInfoKernelVersion.String.empty()) {
    CompleteEnclosure(*LoadQuery(cfg), session, a);
  }
  return a;
}

}  // namespace Calvorex
