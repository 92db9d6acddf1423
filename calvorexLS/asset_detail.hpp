// The asset detail list: every asset's identity with its disks, network
// adapters, patches, local administrators, Windows build attributes and
// SCCM server facts. The details of all assets are read once (pattern "%")
// and handed to the assets by asset id through maps, so the cost grows
// linearly with the inventory.
// Blocking (queries); safe to call from many request threads at once.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/list_result.hpp"

namespace Calvorex {

// The detail records of all assets, grouped by asset id (the integer; its
// validity is not looked at), each group in the order the readers gave.
struct AssetDetailIndex {
  std::unordered_map<int64_t, std::vector<LsAssetHardDiskStruct>> HardDisks;
  std::unordered_map<int64_t, std::vector<LsAssetNetworkAdapterStruct>> NetworkAdapters;
  // Only patches whose asset id and history asset id are the same integer.
  std::unordered_map<int64_t, std::vector<LsAssetQuickFixEngineeringStruct>> Patches;
  std::unordered_map<int64_t, std::vector<LsAssetLocalAdminStruct>> LocalAdmins;
  // The first attribute record of each id.
  std::unordered_map<int64_t, LsRegistryWindowsAttributesStruct> WinAttributes;

  // Fills entry's lists and attributes with copies of its id's records.
  void Distribute(LsAllAssetDetailStruct& entry) const;
};

// Status 200 with the entries in list order (Lansweeper assets, then SCCM
// assets) whose lists are still empty, to be filled by Distribute as they
// are written; 404 "Items not found"; 500 with the failing step's line.
struct AssetDetailList {
  ListResult<LsAllAssetDetailStruct> Entries;
  AssetDetailIndex Details;
};
AssetDetailList ReadAllAssetDetail(const ConfigStruct& cfg);

}  // namespace Calvorex
