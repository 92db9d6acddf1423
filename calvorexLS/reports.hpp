// The inventory reports, each a list read of one catalogue query (the
// speed-test summary: one for the assets plus one per asset). Each returns
// status 200 ("Read info"), 404 ("Items not found"), 500 ("Sql query", with
// the records read before the failure) or, for the antivirus report, 400
// ("Invalid Item"), and the line logged for it.
// Blocking (queries); safe to call from many request threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "calvorex/config.hpp"
#include "calvorexLS/list_result.hpp"
#include "calvorexLS/report_records.hpp"

namespace Calvorex {

// LSSameSerialNumber.
ListResult<LsSameSerialNumberScruct> GetInfoSameSerialNumber(const ConfigStruct& cfg);
// LSVerifyAntivirus with item, which must be exactly "0" or "1"; anything
// else answers 400 without running the query.
ListResult<LSVerifyAntivirusStruct> GetVerifyAntivirusInfo(const ConfigStruct& cfg, const std::string& item);
// LsSpeedTest.
ListResult<SpeedTestStruct> GetInfoSpeedTest(const ConfigStruct& cfg);
// LsSpeedTestAssetID, and for each asset its values; an asset whose values
// could not be read (or none exist) carries null, one whose reading failed
// midway the values read before.
ListResult<SpeedTestValueStruct> GetAllInfoSpeedTest(const ConfigStruct& cfg);
// LsSpeedTestValue for one asset.
ListResult<ValueRegistryStruct> GetValueSpeedTest(const ConfigStruct& cfg, int64_t asset_id);
// LsSoftwareAllInfo.
ListResult<SoftwareAllInfoStruct> GetAllSoftwareInfo(const ConfigStruct& cfg);

}  // namespace Calvorex
