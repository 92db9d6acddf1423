// The full asset record: the Lansweeper row of one asset (by id or by name)
// completed with its SCCM facts, its TeamViewer and last-logon registry
// values, a reachability probe, the seven sub-record lists and the enclosure
// facts of Linux and Mac machines; or, when Lansweeper does not know the
// asset, a smaller record built from the SCCM tables alone.
// Blocking (queries and a probe); safe to call from many request threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "calvorexLS/asset_full_record.hpp"

namespace Calvorex {

// SCCM-only assets are listed with their id moved up by this much, so that
// they cannot be taken for Lansweeper ids.
inline constexpr int64_t kSccmIdOffset = 50000000;

// The outcome of a record lookup: status 200, 404 or 500, the line logged
// for it, and the record as it stood when the lookup ended.
struct FullAssetResult {
  int Status = 500;
  std::string Message;
  LsAssetFullStruct Record;
};

// main_key: LSAssetFullId or LSAssetFullName; sccm_key: LSAssetFullIdSccm,
// LSAssetFullNameSccm, or empty for no SCCM fallback; item: the id or the
// name as the request gave it (bound as a value, never part of the SQL).
FullAssetResult GetFullAssetInfo(const ConfigStruct& cfg, std::string_view main_key, std::string_view sccm_key,
                                 const std::string& item);

// The record of an asset that only SCCM knows (no probe, no lists).
FullAssetResult GetFullAssetInfoSccm(const ConfigStruct& cfg, std::string_view sccm_key, const std::string& item);

// The record completed with the enclosure facts of a Linux or Mac machine.
// Failures are logged; the record then goes on with what it holds.
LsAssetFullStruct DataIntegrationFull(const ConfigStruct& cfg, LsAssetFullStruct record);

// The SCCM facts of the assets whose id matches pattern ("%" for all). On
// failure Err is "Creating connection pool" or "Sql query error" and
// Records holds what was read before it. Logs nothing itself.
struct SccmFacts {
  std::vector<SccmSrvStruct> Records;
  Error Err;
};
SccmFacts ScanBySccm(const ConfigStruct& cfg, const std::string& pattern);
// The same, each record handed to sink as it is read; the error as Err.
Error ScanBySccm(const ConfigStruct& cfg, const std::string& pattern, const std::function<void(SccmSrvStruct&&)>& sink);

// Completes a Lansweeper record with one asset's SCCM facts.
void ApplySccmMerge(const SccmSrvStruct& sccm, LsAssetFullStruct& record);

}  // namespace Calvorex
