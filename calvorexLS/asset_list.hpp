// The asset list: every Lansweeper asset completed with its SCCM facts, then
// every asset only SCCM knows (its id moved up by 50,000,000), each with the
// enclosure facts of Linux and Mac machines, its Windows build attributes
// and the display name of the user last logged on.
// Blocking (queries); safe to call from many request threads at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorexLS/asset_full_record.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/list_result.hpp"
#include "calvorexLS/session.hpp"

namespace Calvorex {

// Receives each finished record of the list, in list order.
using AssetSink = std::function<void(LsAllAssetStruct&& record)>;

// The whole list: status 200 ("Read info"), 404 ("Items not found") or 500
// (the failing step's line). Records are handed to sink one by one as they
// are finished, so a caller keeps only what it needs; Records of the result
// stays empty. On a 500 the records handed over before it must be dropped.
// sink runs on a thread of its own (one call at a time, in list order) while
// the next records are read; it has had every record when this returns.
ListResult<LsAllAssetStruct> GetAssetInfo(const ConfigStruct& cfg, const AssetSink& sink);
// The same, with the records collected in Records.
ListResult<LsAllAssetStruct> GetAssetInfo(const ConfigStruct& cfg);

// The Lansweeper assets (LSAllAssetFull) merged with their SCCM facts and
// enclosure facts, appended to list. Status 200 or 500.
ListResult<LsAllAssetStruct> FirstQuery(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list);
// The SCCM-only assets (Sccm), appended to list. Status 200 or 500.
ListResult<LsAllAssetStruct> SecondQuery(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list);

// The record completed with the enclosure facts of a Linux or Mac machine,
// read through a session of its own. Failures are logged; the record then
// goes on with what it holds.
LsAllAssetStruct DataIntegrationAll(const ConfigStruct& cfg, LsAllAssetStruct record);
// The same through a session the caller opened (one for many records).
void DataIntegrationAll(const ConfigStruct& cfg, Session& session, LsAllAssetStruct& record);

// Sets LastLoggedOnDisplayName from the LogonUI registry values; failures
// leave the names as far as they got, logging nothing of their own.
std::vector<LsAllAssetStruct> AddLastLogged(const ConfigStruct& cfg, std::vector<LsAllAssetStruct> list);

// Completes a Lansweeper record of the list with one asset's SCCM facts.
void ApplySccmMerge(const SccmSrvStruct& sccm, LsAllAssetStruct& record);

}  // namespace Calvorex
