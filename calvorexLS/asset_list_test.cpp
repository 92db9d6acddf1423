#include "calvorexLS/asset_list.hpp"

#include <gtest/gtest.h>

#include "calvorexLS/asset_full.hpp"
#include "calvorexLS/list_reply.hpp"
#include "tests/support/list_fixture.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

using Testing::CatalogueText;
using Testing::CatalogueWith;
using Testing::Replaced;

NullString S(const char* s) { return NullString{s, true}; }
NullInt64 I(int64_t v) { return NullInt64{v, true}; }

// Asset 1: Windows, empty serial, known to SCCM, two LogonUI rows.
// Asset 2: Linux with a kernel version and two enclosure rows.
// Asset 3: Linux with an empty kernel version (no enclosure query).
// Asset 4: Mac with a kernel version.
// Asset 50000008: a Lansweeper asset whose id equals an SCCM-only asset's
// offset id. SCCM-only assets 8 (named), 9 (no name), 10 (no domain suffix).
constexpr const char* kInventory = R"(
INSERT INTO tblAssets (AssetID, AssetName, FQDN, Lastseen, LastActiveScan, NrProcessors, Memory, Processor) VALUES
  (1, 'PC-1', 'pc-1.corp', NULL, '2024-02-01 00:00:00', NULL, 8192, 'i5');
INSERT INTO tblAssets (AssetID, AssetName, FQDN, Lastseen, NrProcessors) VALUES
  (2, 'LNX-2', NULL, '2024-01-02 03:04:05', 2);
INSERT INTO tblAssets (AssetID, AssetName) VALUES (3, 'LNX-3');
INSERT INTO tblAssets (AssetID, AssetName) VALUES (4, 'MAC-4');
INSERT INTO tblAssets (AssetID, AssetName) VALUES (50000008, 'GHOST');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber, Manufacturer, Model) VALUES
  (1, 1, '', 'Dell', 'OptiPlex');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber, Manufacturer, Model) VALUES
  (2, 2, 'S2', 'HP', 'Z2');
INSERT INTO tblOperatingsystem (OSID, AssetID, Caption) VALUES (1, 1, 'Microsoft Windows NT Workstation 10.0');
INSERT INTO tblLinuxSystem (LinuxSystemID, AssetID, KernelVersion) VALUES (1, 2, '#1 SMP');
INSERT INTO tblLinuxSystem (LinuxSystemID, AssetID, KernelVersion) VALUES (2, 3, '');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SerialNumber) VALUES
  (1, 2, 17, 'First', 'E1');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SerialNumber) VALUES
  (2, 2, 23, 'Second', 'E2');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SerialNumber) VALUES
  (3, 3, 3, 'Never', 'E3');
INSERT INTO tblMacOsInfo (Id, AssetID, KernelVersion) VALUES (1, 4, 'Darwin 23.4.0');
INSERT INTO tblMacHwOverview (Id, AssetID, SerialNumber, ModelIdentifier) VALUES (1, 4, 'MSER', 'Mac14,7');
INSERT INTO tblSccmServer (SccmServerID, ServerName, LastScanDate) VALUES (1, 'SCCM01', '2024-05-01 10:00:00');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix, BiosSerialNumber,
  PcManufacturer, PcModel, OperatingSystemNameandVersion, OsCaption, NumberOfProcessors, LastScan) VALUES
  (7, 1, 1, 'PC-1', 'corp', 'BIOS1', 'Lenovo', 'T14', 'Microsoft Windows NT Workstation 10.0',
   'Microsoft Windows 10 Pro', NULL, '2024-04-01 00:00:00');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix, LastScan) VALUES
  (8, 1, NULL, 'SCCM-8', 'corp.example', '2024-03-03 03:03:03');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix, LastScan) VALUES
  (9, 1, NULL, NULL, 'corp.example', NULL);
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix) VALUES
  (10, 1, NULL, 'SCCM-10', NULL);
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (1, 1, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnDisplayName', 'Old Name');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (2, 1, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnDisplayName', 'New Name');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (3, 2, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnDisplayName', NULL);
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (4, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'CurrentBuildNumber', '19045');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (5, 50000008, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnDisplayName', 'Ghost User');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (6, 50000008, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'CurrentBuildNumber', '22631');
)";

class AssetListTest : public Testing::ListTest {};

TEST_F(AssetListTest, AssetListAssemblesTheFiveSources) {
  Exec(kInventory);
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  EXPECT_EQ(r.Message, "DEBUG: Read info");
  std::vector<int64_t> ids;
  for (const auto& a : r.Records) ids.push_back(a.TblAssetsAssetID.Int64);
  ASSERT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 50000008, 50000008, 50000009, 50000010}));
  const auto& a = r.Records;

  // SCCM merge of asset 1: serial, maker and model together; the caption
  // SCCM calls its name-and-version; a missing processor count becomes 0.
  EXPECT_TRUE(a[0].ScanSccm);
  EXPECT_EQ(a[0].TblAssetCustomSerialnumber, S("BIOS1"));
  EXPECT_EQ(a[0].TblAssetCustomManufacturer, S("Lenovo"));
  EXPECT_EQ(a[0].TblAssetCustomModel, S("T14"));
  EXPECT_EQ(a[0].TblOperatingsystemCaption, S("Microsoft Windows 10 Pro"));
  EXPECT_EQ(a[0].TblAssetsNrProcessors, I(0));
  EXPECT_EQ(a[0].TblAssetsMemory, I(8192));
  EXPECT_EQ(a[0].TblSccmServerServerName, S("SCCM01"));
  EXPECT_EQ(Json::ToJson(a[0].TblAssetsLastseen), "\"2024-05-01T10:00:00Z\"");        // was null: the SCCM date
  EXPECT_EQ(Json::ToJson(a[0].TblAssetsLastActiveScan), "\"2024-02-01T00:00:00Z\"");  // present: kept
  EXPECT_EQ(a[0].LastLoggedOnDisplayName, S("New Name"));                             // the later row wins
  EXPECT_EQ(a[0].ItemWinAttributes.TblRegWinCurrentBuildNumber, S("19045"));

  // Linux: the second enclosure row's values stand; no SCCM data.
  EXPECT_FALSE(a[1].ScanSccm);
  EXPECT_FALSE(a[1].TblSccmServerServerName.Valid);
  EXPECT_EQ(a[1].TblSystemEnclosureChassisTypes, I(23));
  EXPECT_EQ(a[1].TblSystemEnclosureManufacturer, S("Second"));
  EXPECT_FALSE(a[1].LastLoggedOnDisplayName.Valid);          // a null value changes nothing
  EXPECT_EQ(a[1].ItemWinAttributes.TblAssetsAssetID, I(2));  // its registry rows name no attribute
  EXPECT_FALSE(a[1].ItemWinAttributes.TblRegWinCurrentBuildNumber.Valid);
  // Empty kernel version: no enclosure query.
  EXPECT_FALSE(a[2].TblSystemEnclosureManufacturer.Valid);
  // Mac.
  EXPECT_EQ(a[3].TblSystemEnclosureSerialNumber, S("MSER"));
  EXPECT_EQ(a[3].TblSystemEnclosureSMBIOSAssetTag, S("Mac14,7"));

  // Data filed under an offset id: attributes reach every record of the id,
  // the last logged-on user only the first one.
  EXPECT_EQ(a[4].LastLoggedOnDisplayName, S("Ghost User"));
  EXPECT_FALSE(a[5].LastLoggedOnDisplayName.Valid);
  EXPECT_EQ(a[5].ItemWinAttributes.TblRegWinCurrentBuildNumber, S("22631"));

  // SCCM-only assets: offset id, FQDN from name and suffix, scan dates.
  EXPECT_TRUE(a[5].ScanSccm);
  EXPECT_EQ(a[5].TblAssetsFQDN, S("SCCM-8.corp.example"));
  EXPECT_EQ(Json::ToJson(a[5].TblAssetsLastseen), "\"2024-03-03T03:03:03Z\"");
  EXPECT_EQ(a[5].TblAssetsLastActiveScan, a[5].TblAssetsLastSccmScan);
  EXPECT_EQ(a[6].TblAssetsFQDN, S(".corp.example"));  // a null name counts as empty
  EXPECT_FALSE(a[6].TblAssetsLastseen.Valid);
  EXPECT_FALSE(a[7].TblAssetsFQDN.Valid);

  for (const auto& rec : a) {
    std::string json = Json::ToJson(rec);
    EXPECT_NE(json.find(R"("TblAssetsLastLsPush":null)"), std::string::npos);
    EXPECT_NE(json.find(R"("TblCPlogoninfoCount":null)"), std::string::npos);
    EXPECT_NE(json.find(R"("tblSccmServerServerName":)"), std::string::npos);
  }
  EXPECT_EQ(Json::ToJson(a[2].ItemWinAttributes),
            R"({"TblAssetsAssetID":null,"TblRegWinUbr":null,"TblRegWinCurrentBuildNumber":null,)"
            R"("TblRegWinReleaseId":null,"TblRegWinIdrs":null})");
}

// The route keeps the list as the pieces of its reply: the reply is the
// JSON of the list in both layouts, across many pieces, and [] for none.
TEST_F(AssetListTest, AssetListReplyIsTheJsonOfTheList) {
  Exec(kInventory);
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  std::vector<LsAllAssetStruct> many;
  for (int i = 0; i < 40; ++i) many.insert(many.end(), r.Records.begin(), r.Records.end());
  for (const char* query : {"", "pretty"}) {
    for (size_t n : {size_t{0}, size_t{1}, many.size()}) {
      Web::Request req;
      req.query = query;
      auto list = std::make_shared<JsonTextList<LsAllAssetStruct>>(req);
      for (size_t i = 0; i < n; ++i) list->Add(many[i]);
      Web::Response reply = JsonTextList<LsAllAssetStruct>::Reply(list);
      const Testing::StreamedBody read = Testing::ReadStream(reply);
      ASSERT_FALSE(read.aborted);
      std::vector<LsAllAssetStruct> first(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(read.body, Web::JsonReply(req, 200, first).body) << query << " " << n;
      if (n == many.size()) {
        EXPECT_GT(read.pieces, 3u);
      }
    }
  }
}

// Records that end a block, fill one of their own and go beyond one (a
// value longer than a block) come back whole and in order.
TEST_F(AssetListTest, AssetListReplyKeepsRecordsAcrossBlocks) {
  Exec(kInventory);
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  ASSERT_FALSE(r.Records.empty());
  constexpr size_t kBlock = Platform::kLargePage;
  std::vector<LsAllAssetStruct> list;
  for (size_t i = 0; i < 12; ++i) {
    LsAllAssetStruct rec = r.Records[i % r.Records.size()];
    // About a third of a block each, one of about a block and a half.
    rec.TblAssetsDescription =
        NullString{std::string(i == 5 ? kBlock + kBlock / 2 : kBlock / 3 + i, static_cast<char>('a' + i)), true};
    list.push_back(std::move(rec));
  }
  for (const char* query : {"", "pretty"}) {
    Web::Request req;
    req.query = query;
    auto texts = std::make_shared<JsonTextList<LsAllAssetStruct>>(req);
    for (const LsAllAssetStruct& rec : list) texts->Add(rec);
    const Testing::StreamedBody read = Testing::ReadStream(JsonTextList<LsAllAssetStruct>::Reply(texts));
    ASSERT_FALSE(read.aborted);
    EXPECT_EQ(read.body, Web::JsonReply(req, 200, list).body) << query;
  }
}

TEST_F(AssetListTest, AssetListSccmNullIdStaysNull) {
  Exec(kInventory);
  UseCatalogue(
      CatalogueWith({{"Sccm", Replaced(CatalogueText("Sccm"), "SELECT sa.SccmAssetID,",
                                       "SELECT CASE WHEN sa.SccmAssetID = 10 THEN NULL ELSE sa.SccmAssetID END,")}}));
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  EXPECT_FALSE(r.Records.back().TblAssetsAssetID.Valid);
  EXPECT_TRUE(r.Records.back().ScanSccm);
}

TEST_F(AssetListTest, AssetListFailuresAnswerWithTheirStepsLine) {
  Exec(kInventory);
  struct Case {
    const char* key;
    std::string text;
    const char* line;
  } cases[] = {
      {"LSAllAssetFull", "SELECT nothing FROM nowhere", "ERROR: Sql query1 ["},
      {"LSAllAssetFull", Replaced(CatalogueText("LSAllAssetFull"), "SELECT a.AssetID,", "SELECT 'x1',"),
       "ERROR: Sql query ["},
      {"Sccm", "SELECT nothing FROM nowhere", "ERROR: Sql query2 ["},
      {"Sccm", Replaced(CatalogueText("Sccm"), "SELECT sa.SccmAssetID,", "SELECT 'x1',"), "ERROR: Sql query3 ["},
      {"Sccm", Replaced(CatalogueText("Sccm"), "srv.LastScanDate", "srv.LastScanDate, 1 AS extra"),
       "ERROR: Sql query3 [the query returns 22 columns per row, but 21 fields are to be filled]"},
  };
  for (const Case& c : cases) {
    UseCatalogue(CatalogueWith({{c.key, c.text}}));
    ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
    EXPECT_EQ(r.Status, 500) << c.key << " " << c.line;
    EXPECT_EQ(r.Message.rfind(c.line, 0), 0u) << r.Message;
    EXPECT_EQ(Testing::LinesWith(LogLines(), r.Message).size(), 1u) << "logged as replied: " << r.Message;
  }
}

TEST_F(AssetListTest, AssetListWithoutSccmFacts) {
  Exec(kInventory);
  UseCatalogue(CatalogueWith({{"ScanBySccm", "SELECT nothing FROM nowhere"}}));
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  ASSERT_EQ(r.Status, 200) << r.Message;
  ASSERT_EQ(r.Records.size(), 8u);
  EXPECT_FALSE(r.Records[0].ScanSccm);
  EXPECT_FALSE(r.Records[0].TblSccmServerServerName.Valid);
  EXPECT_EQ(r.Records[0].TblAssetCustomSerialnumber, S(""));
  EXPECT_TRUE(r.Records[5].ScanSccm);  // the SCCM-only assets come from their own query
  // The attribute reading, done ahead, has its line written once.
  EXPECT_EQ(Testing::LinesWith(LogLines(), "Got Win Info %").size(), 1u);
}

TEST_F(AssetListTest, AssetListEmptyIsNotFound) {
  ListResult<LsAllAssetStruct> r = GetAssetInfo(cfg_);
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(r.Message, "WARNING: Items not found");
  // The attribute and last-logon readings start with the list, but an empty
  // list leaves no line of theirs.
  EXPECT_TRUE(Testing::LinesWith(LogLines(), "Got Win Info").empty());
}

// The most common user of an asset: the user and domain with the most
// logons; among equals the first user name, then the first domain of that
// user; a missing name or domain loses to a present one. The list and the
// single asset must name the same one.
TEST_F(AssetListTest, MostCommonUserTiesAndNullsAsForOneAsset) {
  struct Case {
    int64_t id;
    const char* logons;  // (Username, Domain) rows
    const char* name;    // nullptr: null
    const char* domain;
  } cases[] = {
      {1, "('bob','CORP'),('amy','CORP'),('bob','CORP')", "bob", "CORP"},
      {2, "('bob','CORP'),('amy','LAB')", "amy", "LAB"},                    // tie: first name
      {3, "('amy','LAB'),('amy','CORP'),('bob','AAA')", "amy", "CORP"},     // tie: first domain of that name
      {4, "(NULL,'CORP'),(NULL,'CORP'),('amy','CORP')", nullptr, nullptr},  // most logons have no name
      {5, "(NULL,'CORP'),('zed','LAB')", "zed", "LAB"},                     // a name beats none
      {6, "('amy',NULL),('amy','LAB')", "amy", "LAB"},                      // a domain beats none
      {7, "('amy',NULL),('amy',NULL),('amy','LAB')", "amy", nullptr},       // unless it has more logons
      {8, "", nullptr, nullptr},
  };
  std::string sql;
  for (const Case& c : cases) {
    sql += "INSERT INTO tblAssets (AssetID, AssetName) VALUES (" + std::to_string(c.id) + ", 'PC');\n";
    if (*c.logons) {
      std::string rows = c.logons;
      std::string values;
      for (size_t at = 0; (at = rows.find('(', at)) != std::string::npos; ++at) {
        values +=
            (values.empty() ? "(" : ",(") + std::to_string(c.id) + "," + rows.substr(at + 1, rows.find(')', at) - at);
      }
      sql += "INSERT INTO tblCPlogoninfo (AssetID, Username, Domain) VALUES " + values + ";\n";
    }
  }
  Exec(sql);
  ListResult<LsAllAssetStruct> list = GetAssetInfo(cfg_);
  ASSERT_EQ(list.Status, 200) << list.Message;
  ASSERT_EQ(list.Records.size(), std::size(cases));
  auto want = [](const char* v) { return v ? S(v) : NullString{}; };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("asset " + std::to_string(c.id));
    EXPECT_EQ(list.Records[i].FuncMostCommonUserName, want(c.name));
    EXPECT_EQ(list.Records[i].FuncMostCommonUserDomain, want(c.domain));
    FullAssetResult one = GetFullAssetInfo(cfg_, "LSAssetFullId", "", std::to_string(c.id));
    ASSERT_EQ(one.Status, 200) << one.Message;
    EXPECT_EQ(one.Record.FuncMostCommonUserName, want(c.name));
    EXPECT_EQ(one.Record.FuncMostCommonUserDomain, want(c.domain));
  }
}

TEST(ListSccmMerge, Table) {
  SccmSrvStruct s;
  s.Name = S("SCCM01");
  s.TblSccmAssetBiosSerialNumber = S("BIOS");
  s.TblSccmAssetPcManufacturer = S("Lenovo");
  s.TblSccmAssetPcModel = S("T14");
  s.TblSccmAssetOperatingSystemNameandVersion = S("NT 10.0");
  s.TblSccmAssetOsCaption = S("Windows 10");
  s.TblSccmAssetNumberOfCores = I(8);

  struct Case {
    const char* name;
    void (*prepare)(LsAllAssetStruct&);
    void (*check)(const LsAllAssetStruct&);
  } cases[] = {
      {"present serial keeps maker and model",
       [](LsAllAssetStruct& a) {
         a.TblAssetCustomSerialnumber = S("OWN");
         a.TblAssetCustomManufacturer = S("Dell");
       },
       [](const LsAllAssetStruct& a) {
         EXPECT_EQ(a.TblAssetCustomSerialnumber, S("OWN"));
         EXPECT_EQ(a.TblAssetCustomManufacturer, S("Dell"));
         EXPECT_FALSE(a.TblAssetCustomModel.Valid);
       }},
      {"null serial takes all three", [](LsAllAssetStruct& a) { a.TblAssetCustomManufacturer = S("Dell"); },
       [](const LsAllAssetStruct& a) {
         EXPECT_EQ(a.TblAssetCustomSerialnumber, S("BIOS"));
         EXPECT_EQ(a.TblAssetCustomManufacturer, S("Lenovo"));
         EXPECT_EQ(a.TblAssetCustomModel, S("T14"));
       }},
      {"caption equal to name-and-version is replaced",
       [](LsAllAssetStruct& a) { a.TblOperatingsystemCaption = S("NT 10.0"); },
       [](const LsAllAssetStruct& a) { EXPECT_EQ(a.TblOperatingsystemCaption, S("Windows 10")); }},
      {"other caption stays", [](LsAllAssetStruct& a) { a.TblOperatingsystemCaption = S("Windows 11"); },
       [](const LsAllAssetStruct& a) { EXPECT_EQ(a.TblOperatingsystemCaption, S("Windows 11")); }},
      {"null SCCM values become present", [](LsAllAssetStruct&) {},
       [](const LsAllAssetStruct& a) {
         EXPECT_EQ(a.TblOperatingsystemVersion, S(""));
         EXPECT_EQ(a.TblComputersystemTotalPhysicalMemory, I(0));
         EXPECT_EQ(a.TblComputersystemNumberOfLogicalProcessors, I(8));
         EXPECT_FALSE(a.TblSccmServerLastScanDate.Valid);  // copied whole, null included
         EXPECT_FALSE(a.TblAssetsLastseen.Valid);
       }},
      {"zero counts as empty", [](LsAllAssetStruct& a) { a.TblComputersystemNumberOfLogicalProcessors = I(0); },
       [](const LsAllAssetStruct& a) { EXPECT_EQ(a.TblComputersystemNumberOfLogicalProcessors, I(8)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LsAllAssetStruct a;
    c.prepare(a);
    ApplySccmMerge(s, a);
    EXPECT_TRUE(a.ScanSccm);
    EXPECT_EQ(a.TblSccmServerServerName, S("SCCM01"));
    c.check(a);
  }
}

}  // namespace
}  // namespace Calvorex
