#include "calvorexLS/asset_detail.hpp"

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {
namespace {

// The SCCM facts the entries take, by asset id, as read, with the error
// of the reading (the facts then count for none).
struct SccmEntries {
  std::unordered_map<int64_t, SccmEntryFacts> Facts;
  Error Err;
};

// Reads the details of every asset into d and the SCCM facts into sccm on
// kDetailReaders threads beside the asset rows, each thread taking the next
// kind not yet read, on a connection of its own while it reads it. Each kind
// writes only its own member; all are written once every task is waited for
// (get rethrows the first thing a kind threw, after the thread read the kinds
// it took; the destructors wait too). A reader that fails has logged its
// line, and its kind stays as it got.
//
// Three threads rather than one for each of the six kinds: each reader holds
// a connection, the driver's cache and a batch of rows ahead. Against six at
// once, three take a tenth more time and a tenth less peak memory at 20 000
// assets, and ask the database for four connections at a time instead of
// seven.
constexpr int kDetailReaders = 3;

std::vector<std::future<void>> StartDetails(const ConfigStruct& cfg, AssetDetailIndex& d, SccmEntries& sccm) {
  auto kinds = std::make_shared<std::vector<std::function<void()>>>();
  auto add_reading = [&kinds](auto read) { kinds->emplace_back(std::move(read)); };
  // Each record goes into the text of its id's list as soon as it is read.
  add_reading([&cfg, &d] {
    DetailListWriter lists(d.Patches, &d.PatchKeys);
    GetPatch(cfg, "%", [&lists](LsAssetQuickFixEngineeringStruct&& p) {
      // A patch belongs to an asset only when its history row names the same asset.
      if (p.TblQfixAssetID.Int64 == p.TblQfixHistAssetID.Int64) lists.Add(p.TblQfixAssetID.Int64, p);
    });
    lists.Flush();
  });
  add_reading([&cfg, &d] {
    std::string text;
    auto add = [&d, &text](const LsRegistryWindowsAttributesStruct& a) {
      text.clear();
      Json::Writer w(text, d.WinAttributeKeys);
      Json::WriteValue(w, a);
      d.WinAttributes.Add(a.TblAssetsAssetID.Int64, text);
    };
    // Written as each asset's rows end; read whole where they come apart.
    if (GetWindowsAttributesGrouped(cfg, "%", [&add](LsRegistryWindowsAttributesStruct&& a) { add(a); })) return;
    d.WinAttributes = {};
    for (const LsRegistryWindowsAttributesStruct& a : GetWindowsAttributes(cfg, "%").Records) add(a);
  });
  // The kinds kept whole, by the asset id of each record.
  auto by_asset = [&add_reading, &cfg](DetailTexts& kind, Json::KeyTable& keys, auto read) {
    add_reading([&cfg, &kind, &keys, read] {
      DetailListWriter lists(kind, &keys);
      read(cfg, "%", [&lists](auto&& r) { lists.Add(r.TblAssetsAssetID.Int64, r); });
      lists.Flush();
    });
  };
  by_asset(d.HardDisks, d.HardDiskKeys, GetHardDisk);
  by_asset(d.NetworkAdapters, d.NetworkAdapterKeys, GetNetworkAdapter);
  by_asset(d.LocalAdmins, d.LocalAdminKeys, GetLocalAdmin);
  // The SCCM facts an entry takes: those of the first record of its id.
  add_reading([&cfg, &sccm] {
    sccm.Err = ScanBySccm(cfg, "%", [&sccm](SccmSrvStruct&& s) {
      auto [it, added] = sccm.Facts.try_emplace(s.Id.Int64);
      if (added) it->second = {std::move(s.Name), s.Date, std::move(s.TblSccmAssetBiosSerialNumber)};
    });
  });
  auto next = std::make_shared<std::atomic<size_t>>(0);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kDetailReaders; ++i) {
    tasks.push_back(std::async(std::launch::async, [kinds, next] {
      std::exception_ptr first;
      for (size_t k; (k = next->fetch_add(1)) < kinds->size();) {
        try {
          (*kinds)[k]();
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
      if (first) std::rethrow_exception(first);
    }));
  }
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
  out.Packed = {};
  return std::move(out);
}

// The SCCM facts of a Lansweeper asset, where SCCM knows it.
void MergeSccm(const std::unordered_map<int64_t, SccmEntryFacts>& sccm_by_id, LsAllAssetDetailStruct& entry) {
  entry.ScanSccm = false;
  auto it = sccm_by_id.find(entry.TblAssetsAssetID.Int64);
  if (it == sccm_by_id.end()) return;
  const SccmEntryFacts& s = it->second;
  entry.ScanSccm = true;
  entry.TblSccmServerServerName = s.ServerName;
  entry.TblSccmServerLastScanDate = s.LastScanDate;
  if (!entry.TblAssetCustomSerialnumber.Valid || entry.TblAssetCustomSerialnumber.String.empty()) {
    entry.TblAssetCustomSerialnumber = NullString{s.BiosSerialNumber.String, true};
  }
}

// The packed form of an entry: a byte of flags, the id, the scan date where
// valid, then each text as its length (4 bytes) and its bytes.
enum : unsigned char {
  kIdValid = 1,
  kScanSccm = 2,
  kFqdnValid = 4,
  kNameValid = 8,
  kSerialValid = 16,
  kServerValid = 32,
  kDateValid = 64,
};

template <class T>
void PutRaw(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
T GetRaw(const std::string& in, size_t& at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

void PutText(std::string& out, const std::string& text) {
  PutRaw(out, static_cast<uint32_t>(text.size()));
  out += text;
}

std::string GetText(const std::string& in, size_t& at) {
  const auto n = GetRaw<uint32_t>(in, at);
  std::string text(in, at, n);
  at += n;
  return text;
}

}  // namespace

void AssetDetailEntries::Add(const LsAllAssetDetailStruct& e) {
  if (blocks_.empty() || blocks_.back().size() >= kBlock) {
    blocks_.emplace_back();
    blocks_.back().reserve(kBlock + kBlock / 16);
  }
  std::string& b = blocks_.back();
  unsigned char flags = 0;
  if (e.TblAssetsAssetID.Valid) flags |= kIdValid;
  if (e.ScanSccm) flags |= kScanSccm;
  if (e.TblAssetsFQDN.Valid) flags |= kFqdnValid;
  if (e.TblAssetsAssetName.Valid) flags |= kNameValid;
  if (e.TblAssetCustomSerialnumber.Valid) flags |= kSerialValid;
  if (e.TblSccmServerServerName.Valid) flags |= kServerValid;
  if (e.TblSccmServerLastScanDate.Valid) flags |= kDateValid;
  b += static_cast<char>(flags);
  PutRaw(b, e.TblAssetsAssetID.Int64);
  if (flags & kDateValid) PutRaw(b, e.TblSccmServerLastScanDate.Time);
  PutText(b, e.TblAssetsFQDN.String);
  PutText(b, e.TblAssetsAssetName.String);
  PutText(b, e.TblAssetCustomSerialnumber.String);
  PutText(b, e.TblSccmServerServerName.String);
  ++count_;
}

bool AssetDetailEntries::Take(LsAllAssetDetailStruct& e) {
  if (count_ == 0) return false;
  const std::string& b = blocks_.front();
  const auto flags = static_cast<unsigned char>(b[at_++]);
  e.TblAssetsAssetID = {GetRaw<int64_t>(b, at_), (flags & kIdValid) != 0};
  e.ScanSccm = (flags & kScanSccm) != 0;
  if (flags & kDateValid) e.TblSccmServerLastScanDate = {GetRaw<TimeValue>(b, at_), true};
  e.TblAssetsFQDN = {GetText(b, at_), (flags & kFqdnValid) != 0};
  e.TblAssetsAssetName = {GetText(b, at_), (flags & kNameValid) != 0};
  e.TblAssetCustomSerialnumber = {GetText(b, at_), (flags & kSerialValid) != 0};
  e.TblSccmServerServerName = {GetText(b, at_), (flags & kServerValid) != 0};
  --count_;
  if (at_ >= b.size()) {
    blocks_.pop_front();  // its memory goes back now
    at_ = 0;
  }
  return true;
}

bool AssetDetailList::Next(LsAllAssetDetailStruct& out) {
  out = {};
  if (!Packed.Take(out)) return false;
  if (taken_++ < LansweeperEntries) MergeSccm(Sccm, out);
  return true;
}

void DetailListWriter::Flush() {
  if (run_.empty()) return;
  lists_.Add(id_, run_);
  run_.clear();
}

void AssetDetailIndex::Seal() {
  for (DetailTexts* t : {&HardDisks, &NetworkAdapters, &Patches, &LocalAdmins, &WinAttributes}) t->Seal();
}

AssetDetailText AssetDetailIndex::Distribute(LsAllAssetDetailStruct entry) const {
  static const std::string kNoAttributes = Json::ToJson(LsRegistryWindowsAttributesStruct{});
  const int64_t id = entry.TblAssetsAssetID.Int64;  // validity is not compared
  // Each kind's records of id as one list, its texts joined.
  auto list = [id](const DetailTexts& kind, const Json::KeyTable& keys) {
    std::string json = "[";
    bool first = true;
    kind.ForEach(id, [&](std::string_view text) {
      if (!first) json += ',';
      first = false;
      keys.Expand(json, text);
      return true;
    });
    json += ']';
    return JsonAny{std::move(json)};
  };
  auto attributes = [id](const DetailTexts& kind, const Json::KeyTable& keys) {
    std::string json;
    kind.ForEach(id, [&](std::string_view text) {
      json = keys.Expanded(text);
      return false;  // an id takes its first
    });
    return JsonAny{json.empty() ? kNoAttributes : std::move(json)};
  };
  AssetDetailText out;
  out.TblAssetsAssetID = entry.TblAssetsAssetID;
  out.TblAssetsFQDN = std::move(entry.TblAssetsFQDN);
  out.TblAssetsAssetName = std::move(entry.TblAssetsAssetName);
  out.TblAssetCustomSerialnumber = std::move(entry.TblAssetCustomSerialnumber);
  out.ItemHardDisks = list(HardDisks, HardDiskKeys);
  out.ItemNetworkAdapters = list(NetworkAdapters, NetworkAdapterKeys);
  out.ItemPatch = list(Patches, PatchKeys);
  out.ItemLocalAdmin = list(LocalAdmins, LocalAdminKeys);
  out.ItemWinAttributes = attributes(WinAttributes, WinAttributeKeys);
  out.TblSccmServerServerName = std::move(entry.TblSccmServerServerName);
  out.TblSccmServerLastScanDate = entry.TblSccmServerLastScanDate;
  out.ScanSccm = entry.ScanSccm;
  return out;
}

AssetDetailList ReadAllAssetDetail(const ConfigStruct& cfg) {
  AssetDetailList out;
  AssetDetailEntries& entries = out.Packed;
  // What the tasks write, declared before them: on every way out the tasks
  // are waited for first, after this thread's connections went back to the
  // pool (never while it holds one).
  AssetDetailIndex index;
  SccmEntries sccm;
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
      entries.Add(entry);
    }
    if (rows.Err()) return Fail(out, 500, ApplLog(rows.Err(), "Sql query1", kError));
  }
  out.LansweeperEntries = entries.Size();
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
      entries.Add(entry);
      return Error();
    });
    if (q.step == QueryOutcome::kQueryFailed) return Fail(out, 500, ApplLog(q.err, "Sql query2", kError));
    if (q.step == QueryOutcome::kRowFailed) return Fail(out, 500, ApplLog(q.err, "Sql query", kError));
  }

  for (std::future<void>& task : details) task.get();
  index.Seal();
  if (!sccm.Err) out.Sccm = std::move(sccm.Facts);  // none at all where they could not all be read

  if (entries.Empty()) return Fail(out, 404, ApplLog("Items not found", kWarning));
  out.Entries.Status = 200;
  out.Details = std::move(index);
  return out;
}

}  // namespace Calvorex
