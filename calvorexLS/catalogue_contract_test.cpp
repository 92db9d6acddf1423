// The query catalogue against its readers: every key of cfg/queries.json
// runs on the demo inventory (demo/make_inventory.py, real data through the
// SQLite ODBC driver) with the values its reader passes, returns the number
// of columns that reader scans, and returns rows that scan into the reader's
// record where the record's field list gives the plan. A key added to the
// catalogue without a line here, or a reader's key missing from it, fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/asset_list_record.hpp"
#include "calvorexLS/asset_subrecords.hpp"
#include "calvorexLS/report_records.hpp"
#include "calvorexLS/user_records.hpp"
#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

using ScanFn = std::function<Error(Rows&)>;

template <class T>
ScanFn Into(ColumnPlan<T> plan) {
  return [plan = std::move(plan)](Rows& rows) {
    T rec;
    return rows.Scan(rec, plan);
  };
}

template <class T>
ScanFn All() {
  return Into(ColumnPlan<T>::All());
}

ScanFn Count() {
  return [](Rows& rows) {
    int64_t n = 0;
    return rows.ScanValues(n);
  };
}

// The arguments a reader passes: a fixed text, or a value looked up in the
// demo inventory (an id or a name that exists there).
struct Arg {
  std::string text;
  std::string lookup;  // SQL giving the value, when not empty
};

struct Contract {
  const char* key;
  std::vector<Arg> args;  // $ARG1$, $ARG2$
  int columns;
  ScanFn scan;  // nullptr: the reader's plan is its own; only the count is checked
};

std::vector<Contract> Contracts() {
  const auto by = [](const char* sql) { return Arg{"", sql}; };
  const Arg all{"%", ""};
  return {
      // The full asset record
      {"LSAssetFullId",
       {by("SELECT MIN(AssetID) FROM tblAssets")},
       225,
       Into(ColumnPlan<LsAssetFullStruct>::Range("TblAssetsAssetID", "FuncMostCommonUserDomain",
                                                 {"TblRegistryRegKey", "TblRegistryValuename", "TblRegistryValue",
                                                  "TblRegistryLastchanged", "TblCPlogoninfoCount"}))},
      {"LSAssetFullName",
       {by("SELECT AssetName FROM tblAssets WHERE AssetName IS NOT NULL ORDER BY AssetID")},
       225,
       nullptr},
      {"LSAssetFullIdSccm", {by("SELECT SccmAssetID + 50000000 FROM tblSccmAsset WHERE AssetID IS NULL")}, 22, nullptr},
      {"LSAssetFullNameSccm",
       {by("SELECT AssetName FROM tblSccmAsset WHERE AssetID IS NULL AND AssetName IS NOT NULL")},
       22,
       nullptr},
      {"ScanBySccm", {all}, 14, All<SccmSrvStruct>()},
      {"LSAssetRegistryData", {all, {"%SOFTWARE%", ""}}, 5, All<LsRegistryDataRowStruct>()},
      {"LSLinuxEnclosure", {by("SELECT MIN(AssetID) FROM tblLinuxSystemEnclosure")}, 6, nullptr},
      {"LSMacHwOverview", {by("SELECT MIN(AssetID) FROM tblMacHwOverview")}, 4, nullptr},
      // The sub-records
      {"LsLocalAdmin", {all}, 4, All<LsAssetLocalAdminStruct>()},
      {"LSAssetHardDisk", {all}, 13, All<LsAssetHardDiskStruct>()},
      {"LSAssetHardDiskLinux", {all}, 9, nullptr},
      {"LSAssetNetworkAdapter", {all}, 9, All<LsAssetNetworkAdapterStruct>()},
      {"LSAssetNetworkAdapterLinux", {all}, 7, nullptr},
      {"LSAssetMsServices", {all}, 10, All<LsAssetMsServicesStruct>()},
      {"LSAssetSoftware", {all}, 8, All<LsAssetSoftwareStruct>()},
      {"LSAssetQuickFixEngineering", {all}, 6, nullptr},
      // The asset lists
      {"LSAllAssetFull",
       {},
       181,
       Into(ColumnPlan<LsAllAssetStruct>::Range("TblAssetsAssetID", "FuncMostCommonUserDomain",
                                                {"TblAssetsLastLsPush", "TblCPlogoninfoCount"}))},
      {"Sccm", {}, 21, nullptr},
      {"LSAllAssetID", {}, 4, nullptr},
      {"LSAllAssetIDSccm", {}, 6, nullptr},
      // The user inventory
      {"LSUserSmall", {}, 47, nullptr},
      {"LSUserFull",
       {by("SELECT Username FROM tblADusers ORDER BY ADuserID")},
       55,
       Into(ColumnPlan<LsUserFullStruct>::Range("TblADusersUsername", "TblADusersLastLogon"))},
      {"LSUserLogon", {all}, 3, All<LsUserLogonInfoStruct>()},
      // The reports
      {"LSSameSerialNumber", {}, 8, All<LsSameSerialNumberScruct>()},
      {"LSVerifyAntivirus", {{"1", ""}}, 2, All<LSVerifyAntivirusStruct>()},
      {"LsSpeedTest", {}, 4, All<SpeedTestStruct>()},
      {"LsSpeedTestAssetID", {}, 1, Into(ColumnPlan<SpeedTestValueStruct>::Of({"TblRegistryAssetID"}))},
      {"LsSpeedTestValue",
       {by("SELECT MIN(AssetID) FROM tblRegistry WHERE Regkey LIKE '%\\SpeedTest'")},
       3,
       All<ValueRegistryStruct>()},
      {"LsSoftwareAllInfo", {}, 6, All<SoftwareAllInfoStruct>()},
      // The scan statistics
      {"TotAssetActive", {}, 1, Count()},
      {"TotAssetError", {}, 1, Count()},
      {"TotOnlySCCMAsset", {}, 1, Count()},
      {"TotAssetScan", {}, 1, Count()},
  };
}

class CatalogueContract : public Testing::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    const std::string cmd = "/usr/bin/python3 " + (Testing::SourceRoot() / "demo" / "make_inventory.py").string() +
                            " " + db_.string() + " --assets 60";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // The first value of a lookup on the demo inventory, as text.
  std::string Lookup(Session& s, const std::string& sql) {
    Rows rows;
    if (Error e = s.Query(sql, {}, rows)) return "lookup failed: " + e.Text();
    std::string value;
    if (!rows.Next() || rows.ScanValues(value)) return "lookup found nothing: " + sql;
    return value;
  }
};

TEST_F(CatalogueContract, EveryKeyRunsOnTheDemoInventoryWithItsReadersColumns) {
  QueryCatalogueRef catalogue = LoadQuery(cfg_);
  std::set<std::string> in_file;
  for (const QueryStruct& q : catalogue->Entries) {
    EXPECT_TRUE(in_file.insert(q.Key).second) << "two entries for " << q.Key;
  }
  std::set<std::string> checked;
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  for (const Contract& c : Contracts()) {
    checked.insert(c.key);
    const std::string& text = GetQuery(*catalogue, c.key);
    ASSERT_FALSE(text.empty()) << c.key << " is missing from the catalogue";
    // Exactly the markers the reader fills.
    EXPECT_EQ(text.find("$ARG1$") != std::string::npos, c.args.size() >= 1) << c.key;
    EXPECT_EQ(text.find("$ARG2$") != std::string::npos, c.args.size() >= 2) << c.key;
    QueryArgs args;
    for (size_t i = 0; i < c.args.size(); ++i) {
      const Arg& a = c.args[i];
      (i == 0 ? args.Arg1 : args.Arg2) = a.lookup.empty() ? a.text : Lookup(s, a.lookup);
    }
    Rows rows;
    Error e = s.Query(text, args, rows);
    ASSERT_FALSE(e) << c.key << ": " << e.Text();
    EXPECT_EQ(rows.ColumnCount(), c.columns) << c.key;
    int n = 0;
    while (rows.Next()) {
      ++n;
      if (!c.scan) continue;
      Error se = c.scan(rows);
      ASSERT_FALSE(se) << c.key << " row " << n << ": " << se.Text();
    }
    ASSERT_FALSE(rows.Err()) << c.key << ": " << rows.Err().Text();
    EXPECT_GT(n, 0) << c.key << " returns no row on the demo inventory";
  }
  for (const std::string& k : in_file) EXPECT_TRUE(checked.count(k)) << k << " has no reader contract here";
}

}  // namespace
}  // namespace Calvorex
