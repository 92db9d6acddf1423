#include "calvorexLS/asset_list.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/asset_enclosure.hpp"
#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/hand_off.hpp"
#include "calvorexLS/sccm_merge.hpp"

namespace Calvorex {
namespace {

const ColumnPlan<LsAllAssetStruct>& LansweeperPlan() {
  // 181 columns: TblAssetsAssetID through FuncMostCommonUserDomain, without
  // the push date (no source fills it) and the logon count.
  static const auto plan = ColumnPlan<LsAllAssetStruct>::Range("TblAssetsAssetID", "FuncMostCommonUserDomain",
                                                               {"TblAssetsLastLsPush", "TblCPlogoninfoCount"});
  return plan;
}

const ColumnPlan<LsAllAssetStruct>& SccmPlan() {
  static const auto plan = ColumnPlan<LsAllAssetStruct>::Of({"TblAssetsAssetID",
                                                             "TblAssetsDomain",
                                                             "TblAssetsFQDN",
                                                             "TblAssetsIPAddress",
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

ListResult<LsAllAssetStruct> Outcome(int status, std::string line) {
  ListResult<LsAllAssetStruct> r;
  r.Status = status;
  r.Message = std::move(line);
  return r;
}

// The SCCM facts of every asset, with the first record of each asset id
// found in one step.
class SccmIndex {
 public:
  explicit SccmIndex(const ConfigStruct& cfg) : facts_(ScanBySccm(cfg, "%")) {
    if (facts_.Err) return;  // no SCCM data for any record; nothing logged here
    for (size_t i = 0; i < facts_.Records.size(); ++i) first_.emplace(facts_.Records[i].Id.Int64, i);
  }
  const SccmSrvStruct* Find(int64_t id) const {
    auto it = first_.find(id);
    return it == first_.end() ? nullptr : &facts_.Records[it->second];
  }

 private:
  SccmFacts facts_;
  std::unordered_map<int64_t, size_t> first_;
};

// The enclosure facts of the list's Linux and Mac records, read through one
// session opened when the first such record comes, with the catalogue as it
// stood then (one list has thousands of these lookups: the catalogue file
// is not looked at again for each).
class EnclosureReader {
 public:
  explicit EnclosureReader(const ConfigStruct& cfg) : cfg_(cfg) {}
  void Complete(LsAllAssetStruct& rec) {
    if (rec.TblLinuxSystemKernelVersion.String.empty() && rec.TblMacOsInfoKernelVersion.String.empty()) return;
    if (!session_.IsOpen()) {
      if (Error e = Connect(cfg_, session_)) {
        ApplLog(e, "Creating connection pool", kError);
        return;
      }
    }
    if (!catalogue_) catalogue_ = LoadQuery(cfg_);
    CompleteEnclosure(*catalogue_, session_, rec);
  }

 private:
  const ConfigStruct& cfg_;
  Session session_;
  QueryCatalogueRef catalogue_;
};

// The display names of the users last logged on, by asset id: the last
// LogonUI row of each asset with a value. Failures end the reading quietly.
std::unordered_map<int64_t, std::string> ReadLastLogged(const ConfigStruct& cfg) {
  std::unordered_map<int64_t, std::string> names;
  Session session;
  if (Connect(cfg, session)) return names;
  static const auto plan = ColumnPlan<LsRegistryDataRowStruct>::All();
  RunCatalogueQuery(session, cfg, "LSAssetRegistryData", QueryArgs{"%", "%Authentication\\LogonUI%"}, [&](Rows& rows) {
    LsRegistryDataRowStruct row;
    if (Error e = rows.Scan(row, plan)) return e;
    if (row.AssetID.Valid && row.Value.Valid) names[row.AssetID.Int64] = std::move(row.Value.String);
    return Error();
  });
  return names;
}

// The Windows build attributes by asset id: the first entry of an id.
std::unordered_map<int64_t, LsRegistryWindowsAttributesStruct> ReadWindowsAttributes(const ConfigStruct& cfg) {
  std::unordered_map<int64_t, LsRegistryWindowsAttributesStruct> by_id;
  for (LsRegistryWindowsAttributesStruct& a : GetWindowsAttributes(cfg, "%").Records) {
    by_id.emplace(a.TblAssetsAssetID.Int64, std::move(a));
  }
  return by_id;
}

// Adds the Windows build attributes and the last logged-on user to each
// record as the list is built. Both are read on threads of their own from
// the start, while the list's own queries run, and are waited for when the
// first record comes.
class ListFinisher {
 public:
  explicit ListFinisher(const ConfigStruct& cfg)
      : attributes_read_([&cfg] { return ReadWindowsAttributes(cfg); }),
        names_read_([&cfg] { return ReadLastLogged(cfg); }) {}

  void Finish(LsAllAssetStruct& rec) {
    if (!loaded_) Load();
    const int64_t id = rec.TblAssetsAssetID.Int64;  // validity is not compared
    if (auto it = attributes_.find(id); it != attributes_.end()) rec.ItemWinAttributes = it->second;
    // Only the first record of an id gets the name.
    if (named_.insert(id).second) {
      if (auto it = names_.find(id); it != names_.end()) {
        rec.LastLoggedOnDisplayName.String.assign(it->second);
        rec.LastLoggedOnDisplayName.Valid = true;
      }
    }
  }

 private:
  void Load() {
    loaded_ = true;
    attributes_ = attributes_read_.Get();
    names_ = names_read_.Get();
  }

  ReadingAhead<std::unordered_map<int64_t, LsRegistryWindowsAttributesStruct>> attributes_read_;
  ReadingAhead<std::unordered_map<int64_t, std::string>> names_read_;
  bool loaded_ = false;
  std::unordered_map<int64_t, LsRegistryWindowsAttributesStruct> attributes_;
  std::unordered_map<int64_t, std::string> names_;
  std::unordered_set<int64_t> named_;
};

// The SCCM facts, read on a thread of their own while the list's query starts.
ReadingAhead<SccmIndex> ReadSccmIndex(const ConfigStruct& cfg) {
  return ReadingAhead<SccmIndex>([&cfg] { return SccmIndex(cfg); });
}

// Where the readers below put their records: Slot is a blank record (the
// same one until Done) that the next row is read into, Done hands it on.
class AssetOut {
 public:
  virtual LsAllAssetStruct& Slot() = 0;
  virtual void Done() = 0;

 protected:
  ~AssetOut() = default;
};

// Appends each record to a list.
class AppendTo final : public AssetOut {
 public:
  explicit AppendTo(std::vector<LsAllAssetStruct>& list) : list_(list) {}
  LsAllAssetStruct& Slot() override {
    ClearKeepingCapacity(rec_);
    return rec_;
  }
  void Done() override { list_.push_back(std::move(rec_)); }

 private:
  std::vector<LsAllAssetStruct>& list_;
  LsAllAssetStruct rec_;
};

// Finishes each record and hands it to a sink on a thread of its own
// (HandOff), reading each row into a record the sink is through with.
class HandedOn final : public AssetOut {
 public:
  HandedOn(const ConfigStruct& cfg, const AssetSink& sink) : finisher_(cfg), out_(sink) {}
  LsAllAssetStruct& Slot() override {
    LsAllAssetStruct& rec = out_.Next();
    ClearKeepingCapacity(rec);
    return rec;
  }
  void Done() override {
    finisher_.Finish(out_.Next());
    ++count_;
    out_.Put();
  }
  size_t Count() const { return count_; }
  // Every record consumed: the sink has had them all once this returns.
  void Finish() { out_.Finish(); }

 private:
  ListFinisher finisher_;
  HandOff<LsAllAssetStruct> out_;
  size_t count_ = 0;
};

// FirstQuery's reading, handing each record to out.
ListResult<LsAllAssetStruct> ReadLansweeperAssets(const ConfigStruct& cfg, ReadingAhead<SccmIndex> sccm_read,
                                                  AssetOut& out) {
  // Waited for when the first row comes; where none comes, before this
  // step's last line (so that the facts' own lines are written in any case).
  std::optional<SccmIndex> sccm;
  Session session;
  if (Error e = Connect(cfg, session)) {
    sccm_read.Get();
    return Outcome(500, ApplLog(e, "Creating connection pool", kError));
  }
  EnclosureReader enclosure(cfg);
  QueryOutcome q = RunCatalogueQuery(session, cfg, "LSAllAssetFull", {}, [&](Rows& rows) {
    LsAllAssetStruct& rec = out.Slot();
    if (Error e = rows.Scan(rec, LansweeperPlan())) return e;
    rec.ScanSccm = false;
    if (!sccm) sccm.emplace(sccm_read.Get());
    if (const SccmSrvStruct* s = sccm->Find(rec.TblAssetsAssetID.Int64)) ApplySccmMerge(*s, rec);
    enclosure.Complete(rec);
    out.Done();
    return Error();
  });
  if (!sccm) sccm_read.Get();
  if (q.step == QueryOutcome::kQueryFailed) return Outcome(500, ApplLog(q.err, "Sql query1", kError));
  if (q.step == QueryOutcome::kRowFailed) return Outcome(500, ApplLog(q.err, "Sql query", kError));
  return Outcome(200, ApplLog("Read info", kDebug));
}

// SecondQuery's reading, handing each record to out.
ListResult<LsAllAssetStruct> ReadSccmAssets(const ConfigStruct& cfg, AssetOut& out) {
  Session session;
  if (Error e = Connect(cfg, session)) return Outcome(500, ApplLog(e, "Creating connection pool", kError));
  EnclosureReader enclosure(cfg);
  QueryOutcome q = RunCatalogueQuery(session, cfg, "Sccm", {}, [&](Rows& rows) {
    LsAllAssetStruct& rec = out.Slot();
    if (Error e = rows.Scan(rec, SccmPlan())) return e;
    if (rec.TblAssetsAssetID.Valid) rec.TblAssetsAssetID.Int64 += kSccmIdOffset;
    rec.ScanSccm = true;
    if (rec.TblAssetsFQDN.Valid) {  // name.fqdn
      rec.TblAssetsFQDN.String.insert(0, 1, '.');
      rec.TblAssetsFQDN.String.insert(0, rec.TblAssetsAssetName.String);
    }
    rec.TblAssetsLastseen = rec.TblAssetsLastSccmScan;
    rec.TblAssetsLastActiveScan = rec.TblAssetsLastSccmScan;
    enclosure.Complete(rec);
    out.Done();
    return Error();
  });
  if (q.step == QueryOutcome::kQueryFailed) return Outcome(500, ApplLog(q.err, "Sql query2", kError));
  if (q.step == QueryOutcome::kRowFailed) return Outcome(500, ApplLog(q.err, "Sql query3", kError));
  return Outcome(200, ApplLog("Read info", kDebug));
}

}  // namespace

void ApplySccmMerge(const SccmSrvStruct& s, LsAllAssetStruct& a) {
  MergeSccmColumns(s, a);
  // The list also dates the asset's scans from SCCM where the inventory has none.
  if (!a.TblAssetsLastActiveScan.Valid) a.TblAssetsLastActiveScan = s.Date;
  if (!a.TblAssetsLastseen.Valid) a.TblAssetsLastseen = s.Date;
}

void DataIntegrationAll(const ConfigStruct& cfg, Session& session, LsAllAssetStruct& a) {
  if (a.TblLinuxSystemKernelVersion.String.empty() && a.TblMacOsInfoKernelVersion.String.empty()) return;
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  CompleteEnclosure(*catalogue, session, a);
}

LsAllAssetStruct DataIntegrationAll(const ConfigStruct& cfg, LsAllAssetStruct record) {
  Session session;
  if (Error e = Connect(cfg, session)) {
    ApplLog(e, "Creating connection pool", kError);
    return record;
  }
  DataIntegrationAll(cfg, session, record);
  return record;
}

std::vector<LsAllAssetStruct> AddLastLogged(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list) {
  std::unordered_map<int64_t, std::string> names = ReadLastLogged(cfg);
  std::unordered_set<int64_t> named;
  for (LsAllAssetStruct& rec : list) {
    const int64_t id = rec.TblAssetsAssetID.Int64;
    if (!named.insert(id).second) continue;  // only the first record of an id
    if (auto it = names.find(id); it != names.end()) rec.LastLoggedOnDisplayName = NullString{it->second, true};
  }
  return list;
}

ListResult<LsAllAssetStruct> FirstQuery(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list) {
  AppendTo out(list);
  ListResult<LsAllAssetStruct> r = ReadLansweeperAssets(cfg, ReadSccmIndex(cfg), out);
  r.Records = std::move(list);
  return r;
}

ListResult<LsAllAssetStruct> SecondQuery(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list) {
  AppendTo out(list);
  ListResult<LsAllAssetStruct> r = ReadSccmAssets(cfg, out);
  r.Records = std::move(list);
  return r;
}

ListResult<LsAllAssetStruct> GetAssetInfo(const ConfigStruct& cfg, const AssetSink& sink) {
  // The sink (a reply's JSON, mostly) works on a thread of its own while the
  // next records are read; it has had every record when this returns.
  HandedOn out(cfg, sink);
  ListResult<LsAllAssetStruct> r = ReadLansweeperAssets(cfg, ReadSccmIndex(cfg), out);
  if (r.Status == 500) return r;
  r = ReadSccmAssets(cfg, out);
  if (r.Status == 500) return r;
  out.Finish();
  if (out.Count() == 0) return Outcome(404, ApplLog("Items not found", kWarning));
  return Outcome(200, ApplLog("Read info", kDebug));
}

ListResult<LsAllAssetStruct> GetAssetInfo(const ConfigStruct& cfg) {
  std::vector<LsAllAssetStruct> list;
  ListResult<LsAllAssetStruct> r =
      GetAssetInfo(cfg, [&list](LsAllAssetStruct&& rec) { list.push_back(std::move(rec)); });
  r.Records = std::move(list);
  return r;
}

}  // namespace Calvorex
