// The seven readers of asset sub-records. Each takes the configuration and
// an asset id text (one asset's decimal id, or "%" for every asset), opens
// its own session, runs its catalogue queries and returns the line it logged
// last (its DEBUG line on success, the ERROR line of a failure) with the
// records read up to that point. No row is not an error: the list is empty.
// Blocking; safe to call from many request threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/asset_records.hpp"
#include "json/record.hpp"

namespace Calvorex {

template <class T>
struct SubRecords {
  std::string Message;
  std::vector<T> Records;
  // Where set, each record goes here as soon as it is complete instead of
  // into Records (a list of every asset need not be held as records).
  std::function<void(T&&)> Sink;
  void Add(T&& rec) {
    if (Sink)
      Sink(std::move(rec));
    else
      Records.push_back(std::move(rec));
  }
};

template <class T>
using RecordSink = std::function<void(T&&)>;

// LsLocalAdmin. DEBUG "Got LA <id>".
SubRecords<LsAssetLocalAdminStruct> GetLocalAdmin(const ConfigStruct& cfg, const std::string& asset_id,
                                                  RecordSink<LsAssetLocalAdminStruct> sink = {});
// LSAssetHardDisk, then LSAssetHardDiskLinux (sizes such as "100Gi").
// DEBUG "Got HD <id>".
SubRecords<LsAssetHardDiskStruct> GetHardDisk(const ConfigStruct& cfg, const std::string& asset_id,
                                              RecordSink<LsAssetHardDiskStruct> sink = {});
// LSAssetRegistryData with "%SOFTWARE%", folded into one record per asset.
// DEBUG "Got Win Info <id>".
SubRecords<LsRegistryWindowsAttributesStruct> GetWindowsAttributes(const ConfigStruct& cfg,
                                                                   const std::string& asset_id);
// The same for rows that come grouped by asset (the catalogue orders them
// by asset id), each asset's record handed to sink as soon as its rows end,
// in order, logging as GetWindowsAttributes does. False, with nothing
// logged, where the rows of an asset came apart: the records handed over
// are then incomplete, and GetWindowsAttributes reads them whole.
bool GetWindowsAttributesGrouped(const ConfigStruct& cfg, const std::string& asset_id,
                                 const RecordSink<LsRegistryWindowsAttributesStruct>& sink);
// LSAssetNetworkAdapter, then LSAssetNetworkAdapterLinux.
// DEBUG "Read Network Adapter <id>".
SubRecords<LsAssetNetworkAdapterStruct> GetNetworkAdapter(const ConfigStruct& cfg, const std::string& asset_id,
                                                          RecordSink<LsAssetNetworkAdapterStruct> sink = {});
// LSAssetMsServices. DEBUG "Read Services <id>".
SubRecords<LsAssetMsServicesStruct> GetMsServices(const ConfigStruct& cfg, const std::string& asset_id);
// LSAssetSoftware. DEBUG "Read Softwares <id>".
SubRecords<LsAssetSoftwareStruct> GetSoftware(const ConfigStruct& cfg, const std::string& asset_id);
// LSAssetQuickFixEngineering (installation dates as month/day/year text).
// DEBUG "Read Patches <id>".
SubRecords<LsAssetQuickFixEngineeringStruct> GetPatch(const ConfigStruct& cfg, const std::string& asset_id,
                                                      RecordSink<LsAssetQuickFixEngineeringStruct> sink = {});

// A size text as Linux scans store it ("100Gi", "512Ki", "1KiBi"): the
// binary suffixes are read as powers of ten (Ki 10^3 .. Ti 10^12). A text
// that is no integer then logs WARNING "String to int64" and gives 0; one
// beyond the 64-bit range gives the nearest limit, with the same warning.
int64_t ConvertStringToInt64(std::string text);

// A patch installation date: "MM/DD/YYYY" or "MM/DD/YYYY H:MM:SS" (hour one
// or two digits), UTC. False when the text has neither form.
bool ParsePatchDate(std::string_view text, TimeValue& out);

// One row of LSAssetRegistryData: asset id, key path, value name, value,
// last changed. Shared by every reader of the scanned registry.
struct LsRegistryDataRowStruct {
  NullInt64 AssetID;
  NullString Regkey;
  NullString Valuename;
  NullString Value;
  NullTime Lastchanged;
};

constexpr auto Describe(const LsRegistryDataRowStruct*) {
  using C = LsRegistryDataRowStruct;
  return Json::Record("LsRegistryDataRowStruct", Json::Field("AssetID", &C::AssetID), Json::Field("Regkey", &C::Regkey),
                      Json::Field("Valuename", &C::Valuename), Json::Field("Value", &C::Value),
                      Json::Field("Lastchanged", &C::Lastchanged));
}

}  // namespace Calvorex
