// The asset detail list: every asset's identity with its disks, network
// adapters, patches, local administrators, Windows build attributes and
// SCCM server facts. The details of all assets are read once (pattern "%"),
// each kind on a connection and a thread of its own while the assets are
// read, and handed to the assets by asset id through maps, so the cost grows
// linearly with the inventory.
// Blocking (queries); safe to call from many request threads at once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/detail_texts.hpp"
#include "calvorexLS/list_result.hpp"
#include "json/key_table.hpp"
#include "json/record.hpp"

namespace Calvorex {

// An entry of the detail list as the reply writes it: the entry's own
// fields, its lists and attributes as compact JSON text; the keys and their
// order are LsAllAssetDetailStruct's.
struct AssetDetailText {
  NullInt64 TblAssetsAssetID;
  NullString TblAssetsFQDN;
  NullString TblAssetsAssetName;
  NullString TblAssetCustomSerialnumber;
  JsonAny ItemHardDisks;
  JsonAny ItemNetworkAdapters;
  JsonAny ItemPatch;
  JsonAny ItemLocalAdmin;
  JsonAny ItemWinAttributes;
  NullString TblSccmServerServerName;
  NullTime TblSccmServerLastScanDate;
  bool ScanSccm = false;
};

constexpr auto Describe(const AssetDetailText*) {
  using C = AssetDetailText;
  return Json::Record(
      "AssetDetailText", Json::Field("TblAssetsAssetID", &C::TblAssetsAssetID),
      Json::Field("TblAssetsFQDN", &C::TblAssetsFQDN), Json::Field("TblAssetsAssetName", &C::TblAssetsAssetName),
      Json::Field("TblAssetCustomSerialnumber", &C::TblAssetCustomSerialnumber),
      Json::Field("ItemHardDisks", &C::ItemHardDisks), Json::Field("ItemNetworkAdapters", &C::ItemNetworkAdapters),
      Json::Field("ItemPatch", &C::ItemPatch), Json::Field("ItemLocalAdmin", &C::ItemLocalAdmin),
      Json::Field("ItemWinAttributes", &C::ItemWinAttributes),
      Json::Field("tblSccmServerServerName", &C::TblSccmServerServerName),
      Json::Field("tblSccmServerLastScanDate", &C::TblSccmServerLastScanDate), Json::Field("ScanSccm", &C::ScanSccm));
}

// The detail records of all assets as the reply needs them, by asset id (the
// integer; its validity is not looked at): each kind's records of an id as
// compact JSON texts, in the order the readers gave, its record keys left to
// the kind's key table (Json::KeyTable; a text written without one is kept
// as it is). Text takes a fraction of the records' memory, and is written
// while the details are read; Seal before Distribute.
struct AssetDetailIndex {
  // The records of an id, comma-separated, without the brackets.
  DetailTexts HardDisks;
  DetailTexts NetworkAdapters;
  // Only patches whose asset id and history asset id are the same integer.
  DetailTexts Patches;
  DetailTexts LocalAdmins;
  // Attribute records, JSON objects; an id takes its first.
  DetailTexts WinAttributes;
  Json::KeyTable HardDiskKeys, NetworkAdapterKeys, PatchKeys, LocalAdminKeys, WinAttributeKeys;

  void Seal();

  // entry as the reply writes it, with copies of its id's lists and
  // attributes ([] and an object of nulls where the id has none).
  AssetDetailText Distribute(LsAllAssetDetailStruct entry) const;
};

// The entries of the list until they are written, each packed into about
// a tenth of a record's memory (its id, identity texts and SCCM facts; its
// lists stay empty), in blocks of about 256 KiB that go back as they are read.
class AssetDetailEntries {
 public:
  void Add(const LsAllAssetDetailStruct& entry);
  // The next entry in the order added; false when none is left.
  bool Take(LsAllAssetDetailStruct& out);
  size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }

 private:
  static constexpr size_t kBlock = size_t{256} << 10;
  std::deque<std::string> blocks_;
  size_t at_ = 0;  // where the next entry starts in blocks_.front()
  size_t count_ = 0;
};

// The SCCM facts a Lansweeper entry of the list takes: those of the first
// SCCM record of its id.
struct SccmEntryFacts {
  NullString ServerName;
  NullTime LastScanDate;
  NullString BiosSerialNumber;
};

// Status 200 with the entries in list order (Lansweeper assets, then SCCM
// assets), taken one by one by Next (completed with their SCCM facts) and
// by Details.Distribute as they are written; 404 "Items not found"; 500
// with the failing step's line. Entries.Records stays empty.
struct AssetDetailList {
  ListResult<LsAllAssetDetailStruct> Entries;
  AssetDetailEntries Packed;
  size_t LansweeperEntries = 0;  // the first ones of Packed
  std::unordered_map<int64_t, SccmEntryFacts> Sccm;
  AssetDetailIndex Details;

  // The next entry, its lists still empty; false when none is left.
  bool Next(LsAllAssetDetailStruct& out);

 private:
  size_t taken_ = 0;
};
AssetDetailList ReadAllAssetDetail(const ConfigStruct& cfg);

// Writes one kind's records into its lists (AssetDetailIndex) as they are
// read. The records of an id that come one after another (the readers give
// them ordered by asset id) are gathered in one buffer and stored as one
// text; an id that comes back later gets another.
class DetailListWriter {
 public:
  // With keys, the records' keys go to that table (the text then needs it to be read).
  explicit DetailListWriter(DetailTexts& lists, Json::KeyTable* keys = nullptr) : lists_(lists), keys_(keys) {}

  template <class T>
  void Add(int64_t id, const T& rec) {
    if (!run_.empty() && id != id_) Flush();
    id_ = id;
    if (!run_.empty()) run_ += ',';
    if (keys_) {
      Json::Writer w(run_, *keys_);
      Json::WriteValue(w, rec);
    } else {
      Json::Writer w(run_, 0);
      Json::WriteValue(w, rec);
    }
  }

  // Stores the records gathered last; call after the last record.
  void Flush();

 private:
  DetailTexts& lists_;
  Json::KeyTable* keys_;
  std::string run_;  // the records of id_ since the last Flush, comma-separated
  int64_t id_ = 0;
};

}  // namespace Calvorex
