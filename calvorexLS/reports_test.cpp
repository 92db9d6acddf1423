/*
 * Runs the reports against a small inventory and checks their statuses, messages, records and
 * nulls. Tests that need rows load kInventory first; the one for empty results leaves it out.
 * Failures are forced by replacing single catalogue entries with queries that cannot run or that
 * return the wrong shape, so the error paths are reached through the same calls as the good ones.
 */
#include "calvorexLS/reports.hpp"

#include <gtest/gtest.h>

#include "tests/support/list_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::CatalogueWith;
using Testing::LinesWith;

NullString S(const char* s) { return NullString{s, true}; }
NullInt64 I(int64_t v) { return NullInt64{v, true}; }

// The rows are chosen so that each report has something to leave out or to count. PC-1 and PC-3
// share the serial number DUP, while PC-2 has its own. PC-1 has one active and one inactive
// antivirus product, PC-2 two active ones, PC-3 none. Only PC-1 has speed-test values, and its
// Upload row has NULL for value and date.
constexpr const char* kInventory = R"(
INSERT INTO tblAssets (AssetID, AssetName, Username) VALUES (1, 'PC-1', 'jdoe');
INSERT INTO tblAssets (AssetID, AssetName, Username) VALUES (2, 'PC-2', 'asmith');
INSERT INTO tblAssets (AssetID, AssetName, Username) VALUES (3, 'PC-3', 'sobrien');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber, Lastchanged) VALUES (1, 1, 'DUP', '2024-01-01 00:00:00');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber) VALUES (2, 2, 'OWN');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber) VALUES (3, 3, 'DUP');
INSERT INTO tblAntivirus (AntivirusID, AssetID, DisplayName, onAccessScanningEnabled) VALUES (1, 1, 'Defender', 0);
INSERT INTO tblAntivirus (AntivirusID, AssetID, DisplayName, onAccessScanningEnabled) VALUES (2, 1, 'Sophos', 1);
INSERT INTO tblAntivirus (AntivirusID, AssetID, DisplayName, onAccessScanningEnabled) VALUES (3, 2, 'Defender', 1);
INSERT INTO tblAntivirus (AntivirusID, AssetID, DisplayName, onAccessScanningEnabled) VALUES (4, 2, 'Other', 1);
INSERT INTO tblSoftwareUni (SoftID, softwareName, SoftwarePublisher) VALUES (1, 'Speedtest by Ookla', 'Ookla');
INSERT INTO tblSoftwareUni (SoftID, softwareName, SoftwarePublisher) VALUES (2, '7-Zip', 'Igor Pavlov');
INSERT INTO tblSoftware (SoftwareID, AssetID, softID) VALUES (1, 1, 1);
INSERT INTO tblSoftware (SoftwareID, AssetID, softID) VALUES (2, 2, 1);
INSERT INTO tblSoftware (SoftwareID, AssetID, softID) VALUES (3, 2, 2);
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value, Lastchanged) VALUES
  (1, 1, 'HKLM\SOFTWARE\Calvorex\SpeedTest', 'Download', '412.37', '2024-05-31 09:59:32.250');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value, Lastchanged) VALUES
  (2, 1, 'HKLM\SOFTWARE\Calvorex\SpeedTest', 'Upload', NULL, NULL);
)";

class ReportsTest : public Testing::ListTest {};

TEST_F(ReportsTest, ReportsReadTheirRows) {
  Exec(kInventory);
  auto same = GetInfoSameSerialNumber(cfg_);
  ASSERT_EQ(same.Status, 200) << same.Message;
  EXPECT_EQ(same.Message, "DEBUG: Read info");
  // The pair is reported once, as 1 with 3, and not again as 3 with 1.
  ASSERT_EQ(same.Records.size(), 1u);
  EXPECT_EQ(same.Records[0].TblAssetsAssetID, I(1));
  EXPECT_EQ(same.Records[0].Tbl1AssetID, I(3));
  EXPECT_EQ(same.Records[0].Tbl1Serialnumber, S("DUP"));
  // A time read without a zone is written to JSON as UTC.
  EXPECT_EQ(Json::ToJson(same.Records[0].TblAssetCustomLastchanged), "\"2024-01-01T00:00:00Z\"");

  auto active = GetVerifyAntivirusInfo(cfg_, "1");
  ASSERT_EQ(active.Status, 200);
  ASSERT_EQ(active.Records.size(), 2u);
  EXPECT_EQ(active.Records[1].TblAssetsUsername, S("asmith"));
  EXPECT_EQ(active.Records[1].NumberEnabled, I(2));
  auto inactive = GetVerifyAntivirusInfo(cfg_, "0");
  // PC-2 has no inactive product and is left out altogether, not listed with a count of 0.
  ASSERT_EQ(inactive.Records.size(), 1u);
  EXPECT_EQ(inactive.Records[0].TblAssetsUsername, S("jdoe"));

  auto speed = GetInfoSpeedTest(cfg_);
  ASSERT_EQ(speed.Records.size(), 2u);
  // The date is a text: as read, with its fraction, never cut to a time.
  EXPECT_EQ(speed.Records[0].TblRegistryLastchanged, S("2024-05-31T09:59:32.25Z"));
  // The Upload row is still reported, with its NULL value kept as null.
  EXPECT_FALSE(speed.Records[1].TblRegistryValue.Valid);

  auto software = GetAllSoftwareInfo(cfg_);
  // One row per product and asset: one for PC-1 and two for PC-2.
  ASSERT_EQ(software.Records.size(), 3u);
  EXPECT_EQ(software.Records[2].TblSoftwareUnisoftwareName, S("7-Zip"));
  EXPECT_EQ(software.Records[2].TblAssetCustomSerialnumber, S("OWN"));
}

TEST_F(ReportsTest, ReportsSpeedTestSummaryNulls) {
  Exec(kInventory);
  auto r = GetAllInfoSpeedTest(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  // PC-1 and PC-2 are listed; PC-3, with neither software nor registry rows, is not.
  ASSERT_EQ(r.Records.size(), 2u);
  ASSERT_TRUE(r.Records[0].TblRegistryValori);
  // Both of PC-1's values count, including Upload with its NULL value.
  EXPECT_EQ(r.Records[0].TblRegistryValori->size(), 2u);
  // For PC-2 the inner read ends with 404, which leaves the summary's own status at 200.
  EXPECT_FALSE(r.Records[1].TblRegistryValori);
  EXPECT_EQ(Json::ToJson(r.Records[1]), R"({"TblRegistryAssetID":2,"TblRegistryValues":null})");

  // The values' query failing leaves every asset with null; still 200.
  UseCatalogue(CatalogueWith({{"LsSpeedTestValue", "SELECT nothing FROM nowhere"}}));
  r = GetAllInfoSpeedTest(cfg_);
  ASSERT_EQ(r.Status, 200);
  EXPECT_FALSE(r.Records[0].TblRegistryValori);
}

TEST_F(ReportsTest, ReportsAntivirusItemZeroOrOne) {
  Exec(kInventory);
  // A query that cannot run: only an item that passes the check reaches it.
  UseCatalogue(CatalogueWith({{"LSVerifyAntivirus", "SELECT nothing FROM nowhere"}}));
  for (const char* item : {"", "2", "01", " 1", "1 ", "yes", "-1"}) {
    auto r = GetVerifyAntivirusInfo(cfg_, item);
    EXPECT_EQ(r.Status, 400) << "[" << item << "]";
    EXPECT_EQ(r.Message, "WARNING: Invalid Item");
  }
  // A query that ran would have failed and logged this text, so its absence shows that the refused
  // items never got that far.
  EXPECT_TRUE(LinesWith(LogLines(), "Sql query").empty());
  // The counterpart: "1" passes the check, reaches the broken query and gets its 500.
  EXPECT_EQ(GetVerifyAntivirusInfo(cfg_, "1").Status, 500);
}

// No inventory is loaded here, so each query runs well and returns no rows.
TEST_F(ReportsTest, ReportsEmptyAreNotFound) {
  EXPECT_EQ(GetInfoSameSerialNumber(cfg_).Status, 404);
  EXPECT_EQ(GetVerifyAntivirusInfo(cfg_, "0").Status, 404);
  EXPECT_EQ(GetInfoSpeedTest(cfg_).Status, 404);
  EXPECT_EQ(GetAllSoftwareInfo(cfg_).Status, 404);
  auto r = GetAllInfoSpeedTest(cfg_);
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(r.Message, "WARNING: Items not found");
  // One line for each of the five calls. The summary adds only one, because without assets it
  // never asks for values, which would log a line of their own.
  EXPECT_EQ(LinesWith(LogLines(), "WARNING: Items not found").size(), 5u);
}

TEST_F(ReportsTest, ReportsFailuresAreSqlQuery500) {
  Exec(kInventory);
  // Three ways to fail: a query that cannot run, a row of two columns for a record of six fields,
  // and a text that does not fit the integer asset id.
  UseCatalogue(CatalogueWith({{"LSSameSerialNumber", "SELECT nothing FROM nowhere"},
                              {"LsSoftwareAllInfo", "SELECT 1, 2"},
                              {"LsSpeedTestAssetID", "SELECT 'x'"}}));
  for (const auto& r :
       {GetInfoSameSerialNumber(cfg_).Message, GetAllSoftwareInfo(cfg_).Message, GetAllInfoSpeedTest(cfg_).Message}) {
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the error text after the bracket open.
    EXPECT_EQ(r.rfind("ERROR: Sql query [", 0), 0u) << r;
  }
}

}  // namespace
}  // namespace Calvorex
