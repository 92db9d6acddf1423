/*
 * Runs GetFullAssetInfo against a small test database and compares the status, the message and the
 * filled record with fixed values. The rows of kFixture are chosen so that each asset id takes its
 * own path: completion from SCCM, two enclosure rows, Linux, Mac, or a record held by SCCM alone.
 * Tests ask through ById, or call GetFullAssetInfo directly when they need other catalogue keys.
 * To make one step fail, a test first swaps that step's query through CatalogueWith and then asks
 * again, so the order of these two calls matters. Expected values are tied to the fixture's rows,
 * and changing a row there can break several tests.
 */
#include "calvorexLS/asset_full.hpp"

#include <gtest/gtest.h>

#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

// 1: Windows PC known to SCCM (blank custom serial, caption equal to SCCM's
//    name-and-version, no processor counts); named localhost so the probe
//    stays on this machine.
// 2: Linux machine without a name, enclosure facts in both tables.
// 3: Mac.
// 4: Windows PC with two enclosure rows and a caption of its own, known to
//    SCCM through a server without name.
// SCCM asset 77 is known to SCCM only.
constexpr const char* kFixture = R"(
INSERT INTO tsysOS (OScode, OSname, Image, Sortorder) VALUES ('10.0.19045', 'Win 10', 'win10.png', 80);
INSERT INTO tsysAssetTypes (AssetType, AssetTypename) VALUES (-1, 'Windows'), (11, 'Linux');
INSERT INTO tsysChassisTypes (ChassisTypes, ChassisName) VALUES (3, 'Desktop'), (23, 'Rack Mount Chassis');
INSERT INTO tblAssets (AssetID, AssetName, Domain, Assettype, OScode, NrProcessors, Memory, Processor, IPAddress, Lastseen)
  VALUES (1, 'localhost', 'CORP', -1, '10.0.19045', NULL, 0, '', '127.0.0.1', '2024-05-01 10:00:00.250');
INSERT INTO tblAssets (AssetID, AssetName, Assettype) VALUES (2, NULL, 11);
INSERT INTO tblAssets (AssetID, AssetName, Assettype) VALUES (3, '127.0.0.1', 13);
INSERT INTO tblAssets (AssetID, AssetName, Assettype, NrProcessors) VALUES (4, '127.0.0.1', -1, 2);
INSERT INTO tblOperatingsystem (AssetID, Caption, Version, SerialNumber, DataExecutionPreventionAvailable)
  VALUES (1, 'Microsoft Windows 10 Pro', '', NULL, 1);
INSERT INTO tblOperatingsystem (AssetID, Caption, Version) VALUES (4, 'Windows Server 2019', '10.0.17763');
INSERT INTO tblComputersystem (AssetID, NumberOfProcessors, NumberOfLogicalProcessors, TotalPhysicalMemory, PartOfDomain)
  VALUES (1, 0, NULL, 17179869184, 1);
INSERT INTO tblAssetCustom (AssetID, Serialnumber, Manufacturer, Model, Custom1) VALUES (1, '', 'LsMaker', 'LsModel', 'Finance');
INSERT INTO tblAssetCustom (AssetID, Serialnumber, Manufacturer, Model) VALUES (4, 'SER4', 'HP', 'ProDesk');
INSERT INTO tblSystemEnclosure (AssetID, ChassisTypes, Manufacturer, SerialNumber, SMBIOSAssetTag)
  VALUES (1, 3, 'Dell Inc.', NULL, 'TAG1');
INSERT INTO tblSystemEnclosure (AssetID, ChassisTypes, Manufacturer, SerialNumber) VALUES (2, 23, 'MAIN', 'MAINSER');
INSERT INTO tblSystemEnclosure (Win32_SystemEnclosureid, AssetID, ChassisTypes, SerialNumber) VALUES (40, 4, 3, 'FIRST');
INSERT INTO tblSystemEnclosure (Win32_SystemEnclosureid, AssetID, ChassisTypes, SerialNumber) VALUES (41, 4, 23, 'SECOND');
INSERT INTO tblLinuxSystem (AssetID, KernelVersion, OSRelease) VALUES (2, '#1 SMP Debian', 'Debian 12');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SecurityStatus, SerialNumber, AssetTag, Lastchanged)
  VALUES (1, 2, 17, 'QEMU', 3, 'LX-1', NULL, '2024-01-01 00:00:00');
INSERT INTO tblLinuxSystemEnclosure (LinuxSystemEnclosureID, AssetID, ChassisTypes, Manufacturer, SecurityStatus, SerialNumber, AssetTag, Lastchanged)
  VALUES (2, 2, 1, 'Supermicro', 2, 'LX-2', 'Not Specified', '2024-02-02 00:00:00');
INSERT INTO tblMacOsInfo (AssetID, KernelVersion, SystemVersion) VALUES (3, 'Darwin 23.4.0', 'macOS 14.4.1');
INSERT INTO tblMacHwOverview (AssetID, ModelIdentifier, SerialNumber, Lastchanged)
  VALUES (3, 'Mac14,7', 'C02MAC', '2024-03-03 00:00:00');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value, Lastchanged) VALUES
  (1, 1, 'HKLM\SOFTWARE\WOW6432Node\TeamViewer', 'ClientID', '111', '2024-01-01 00:00:00'),
  (2, 1, 'HKLM\SOFTWARE\WOW6432Node\TeamViewer', 'Version', '15.1', '2024-01-02 00:00:00'),
  (3, 1, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnDisplayName', 'Anna Rossi', NULL),
  (4, 1, 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Authentication\LogonUI', 'LastLoggedOnSAMUser', 'CORP\arossi', NULL),
  (5, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'CurrentBuildNumber', '19045', NULL);
INSERT INTO tblCPlogoninfo (AssetID, Username, Domain) VALUES
  (1, 'arossi', 'CORP'), (1, 'lbianchi', 'CORP'), (1, 'arossi', 'CORP'), (1, 'arossi', 'CORP');
INSERT INTO tblSoftwareUni (SoftID, softwareName) VALUES (1, 'TeamViewer');
INSERT INTO tblSoftware (AssetID, softID) VALUES (1, 1);
INSERT INTO tblSccmServer (SccmServerID, ServerName, LastScanDate) VALUES (1, 'SCCM01', '2024-04-04 04:04:04'), (2, NULL, NULL);
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, OperatingSystemNameandVersion, PcManufacturer, PcModel,
    BiosSerialNumber, OsCaption, OsVersion, OsSerialNumber, NumberOfProcessors, NumberOfCores, TotalPhysicalMemory, CpuType)
  VALUES (5, 1, 1, 'localhost', 'Microsoft Windows 10 Pro', 'Dell Inc.', 'OptiPlex 7090', 'SCCMSER1', 'Windows 10 Pro (SCCM)',
    '10.0.19045', 'OS-SER-1', NULL, 8, 16384, 'Intel Core i5');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, OperatingSystemNameandVersion, OsCaption, NumberOfProcessors)
  VALUES (6, 2, 4, 'PC4', 'Microsoft Windows NT Server 10.0', 'Windows Server 2019 (SCCM)', 4);
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, Domain, DomainSuffix, IPAddress, OScode, Assettype,
    LastScan, OsCaption, BiosSerialNumber, NumberOfProcessors)
  VALUES (77, 1, NULL, 'SCCMONLY', 'CORP', 'corp.example.com', '10.99.0.77', '10.0.19045', -1, '2024-04-05 05:05:05',
    'Windows 11 Enterprise', 'SER77', 2);
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix) VALUES (78, 1, NULL, NULL, 'corp.example.com');
)";

class FullAssetTest : public Testing::InventoryTest {
 protected:
  // The order counts: the base set-up comes first, then the tables, then the rows, because the
  // inserts need the tables to exist. GoogleTest calls this before every test.
  void SetUp() override {
    InventoryTest::SetUp();
    CreateSchema();
    Exec(kFixture);
  }
  // Passes both catalogue keys: one to look the id up in the inventory, one to look it up in SCCM
  // when the inventory has no such asset. The item stays text, so tests can also pass values that
  // are no number.
  FullAssetResult ById(const std::string& item) {
    return GetFullAssetInfo(cfg_, "LSAssetFullId", "LSAssetFullIdSccm", item);
  }
  // Compares whole lines, not prefixes: a line that goes on with further detail does not count as
  // found.
  bool Logged(const std::string& line) {
    for (const auto& l : LogLines()) {
      if (l == line) return true;
    }
    return false;
  }
  // The real catalogue with some keys replaced.
  void CatalogueWith(const std::string& entries) {
    // Read afresh from the source tree on every call, so replacements do not add up: a second call
    // drops the entries of the first.
    std::string real = Testing::ReadText(Testing::SourceRoot() / "cfg" / "queries.json");
    // The new entries go right behind the opening bracket, ahead of the real ones. The real entry
    // of the same key remains further down, so this relies on the first entry of a key being the
    // one used. Pass one or more JSON objects separated by commas; an empty string would leave a
    // stray comma at the start of the array.
    UseCatalogue("[" + entries + "," + real.substr(real.find('[') + 1));
  }
};

// Asset 1 has gaps that SCCM record 5 fills and values that must survive. Memory 0 becomes SCCM's
// 16384, while TotalPhysicalMemory 17179869184 is present and stays. The most common user is
// arossi, with three logons against one of lbianchi. Lastseen is stored with .250 seconds and
// comes out without the fraction.
TEST_F(FullAssetTest, TheMainRowIsCompletedFromSccmRegistryListsAndProbe) {
  FullAssetResult r = ById("1");
  // ASSERT ends the test here on a failed lookup, since comparing the fields of an unfilled record
  // would only bury the message.
  ASSERT_EQ(r.Status, 200) << r.Message;
  EXPECT_EQ(r.Message, "DEBUG: Read asset 1");
  const LsAssetFullStruct& a = r.Record;
  // Fields are compared as JSON text because that keeps null, 0 and the empty string apart, which
  // comparing only the String or Int64 member would not. The text is held as std::string since
  // ToJson's result would otherwise be gone by the time the loop reads it.
  struct Case {
    const char* field;
    std::string got;
    const char* want;
  } cases[] = {
      {"ItemReachability", Json::ToJson(a.ItemReachability), "true"},
      {"TblAssetsAssetName", Json::ToJson(a.TblAssetsAssetName), R"("localhost")"},
      {"TblAssetsLastseen", Json::ToJson(a.TblAssetsLastseen), R"("2024-05-01T10:00:00Z")"},
      {"ScanSccm", Json::ToJson(a.ScanSccm), "true"},
      {"tblSccmServerServerName", Json::ToJson(a.TblSccmServerServerName), R"("SCCM01")"},
      {"tblSccmServerLastScanDate", Json::ToJson(a.TblSccmServerLastScanDate), R"("2024-04-04T04:04:04Z")"},
      // blank serial: serial, manufacturer and model all from SCCM
      {"TblAssetCustomSerialnumber", Json::ToJson(a.TblAssetCustomSerialnumber), R"("SCCMSER1")"},
      {"TblAssetCustomManufacturer", Json::ToJson(a.TblAssetCustomManufacturer), R"("Dell Inc.")"},
      {"TblAssetCustomModel", Json::ToJson(a.TblAssetCustomModel), R"("OptiPlex 7090")"},
      {"TblAssetCustomCustom1", Json::ToJson(a.TblAssetCustomCustom1), R"("Finance")"},
      {"TblSystemEnclosureSerialNumber", Json::ToJson(a.TblSystemEnclosureSerialNumber), R"("SCCMSER1")"},
      {"TblOperatingsystemCaption", Json::ToJson(a.TblOperatingsystemCaption), R"x("Windows 10 Pro (SCCM)")x"},
      {"TblOperatingsystemVersion", Json::ToJson(a.TblOperatingsystemVersion), R"("10.0.19045")"},
      {"TblOperatingsystemSerialNumber", Json::ToJson(a.TblOperatingsystemSerialNumber), R"("OS-SER-1")"},
      // SCCM's count is NULL: present with 0
      {"TblAssetsNrProcessors", Json::ToJson(a.TblAssetsNrProcessors), "0"},
      {"TblComputersystemNumberOfProcessors", Json::ToJson(a.TblComputersystemNumberOfProcessors), "0"},
      {"TblComputersystemNumberOfLogicalProcessors", Json::ToJson(a.TblComputersystemNumberOfLogicalProcessors), "8"},
      {"TblAssetsMemory", Json::ToJson(a.TblAssetsMemory), "16384"},
      {"TblComputersystemTotalPhysicalMemory", Json::ToJson(a.TblComputersystemTotalPhysicalMemory), "17179869184"},
      {"TblAssetsProcessor", Json::ToJson(a.TblAssetsProcessor), R"("Intel Core i5")"},
      {"TblOperatingsystemDataExecutionPreventionAvailable",
       Json::ToJson(a.TblOperatingsystemDataExecutionPreventionAvailable), "true"},
      {"TsysOSOSname", Json::ToJson(a.TsysOSOSname), R"("Win 10")"},
      {"TsysChassisTypesChassisName", Json::ToJson(a.TsysChassisTypesChassisName), R"("Desktop")"},
      {"FuncMostCommonUserName", Json::ToJson(a.FuncMostCommonUserName), R"("arossi")"},
      {"FuncMostCommonUserDomain", Json::ToJson(a.FuncMostCommonUserDomain), R"("CORP")"},
      // TeamViewer: the last row read stands
      {"TblRegistryValuename", Json::ToJson(a.TblRegistryValuename), R"("Version")"},
      {"TblRegistryValue", Json::ToJson(a.TblRegistryValue), R"("15.1")"},
      {"TblRegistryLastchanged", Json::ToJson(a.TblRegistryLastchanged), R"("2024-01-02T00:00:00Z")"},
      {"LastLoggedOnDisplayName", Json::ToJson(a.LastLoggedOnDisplayName), R"("Anna Rossi")"},
      {"TblCPlogoninfoCount", Json::ToJson(a.TblCPlogoninfoCount), "null"},
      {"ItemHardDisks", Json::ToJson(a.ItemHardDisks), "null"},
      {"ItemPatch", Json::ToJson(a.ItemPatch), "null"},
      {"ItemSoftware.size", std::to_string(a.ItemSoftware ? a.ItemSoftware->size() : 0), "1"},
      {"ItemWinAttributes", Json::ToJson(a.ItemWinAttributes),
       R"([{"TblAssetsAssetID":1,"TblRegWinUbr":null,"TblRegWinCurrentBuildNumber":"19045",)"
       R"("TblRegWinReleaseId":null,"TblRegWinIdrs":null}])"},
  };
  // EXPECT rather than ASSERT, so that one run reports each differing field by name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.field;

  // The whole record is one JSON object with the lists and the logon count present.
  std::string json = Json::ToJson(a);
  // rfind with position 0 can match at the start only, so a result of 0 means "begins with". This
  // also fixes ItemReachability and the asset id as the first two members.
  EXPECT_EQ(json.rfind(R"({"ItemReachability":true,"TblAssetsAssetID":1,)", 0), 0u);
  // Searching for neighbouring members in one string checks their order too, and that empty ones
  // are written as null instead of being left out.
  EXPECT_NE(json.find(R"("TblCPlogoninfoCount":null,"ItemHardDisks":null,"ItemNetworkAdapters":null,)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("LastLoggedOnDisplayName":"Anna Rossi","tblSccmServerServerName":"SCCM01",)"),
            std::string::npos);
}

// Asset 4 is the counterpart of asset 1: its inventory values are present, so SCCM's differing
// ones must not replace them.
TEST_F(FullAssetTest, OtherCaptionsStayAndTheLastOfTwoRowsIsReplied) {
  FullAssetResult r = ById("4");
  ASSERT_EQ(r.Status, 200) << r.Message;
  const LsAssetFullStruct& a = r.Record;
  // The caption gives way only where it equals SCCM's name-and-version. Here that is "Microsoft
  // Windows NT Server 10.0", which differs, so SCCM's "Windows Server 2019 (SCCM)" is not taken
  // over.
  EXPECT_EQ(a.TblOperatingsystemCaption.String, "Windows Server 2019");
  EXPECT_EQ(a.TblSystemEnclosureSerialNumber.String, "SECOND");
  // Enclosures 40 and 41 both belong to this asset. The id must come from the same row as the
  // serial number SECOND, so the record is not a mix of the two.
  EXPECT_EQ(a.TblSystemEnclosureWin32SystemEnclosureid.Int64, 41);
  EXPECT_TRUE(a.ScanSccm);
  EXPECT_EQ(Json::ToJson(a.TblSccmServerServerName), "null");  // copied with its null state
  EXPECT_EQ(a.TblAssetCustomSerialnumber.String, "SER4");      // present: kept, like the maker
  EXPECT_EQ(a.TblAssetCustomManufacturer.String, "HP");
  // The inventory's 2 wins over SCCM's 4 here; the next field has no inventory value and so shows
  // the 4.
  EXPECT_EQ(Json::ToJson(a.TblAssetsNrProcessors), "2");
  EXPECT_EQ(Json::ToJson(a.TblComputersystemNumberOfProcessors), "4");  // no row: null, taken from SCCM
}

TEST_F(FullAssetTest, LinuxAndMacEnclosuresAndNoProbeWithoutAName) {
  FullAssetResult lx = ById("2");
  ASSERT_EQ(lx.Status, 200) << lx.Message;
  // Asset 2 has a NULL name, which leaves nothing to probe.
  EXPECT_FALSE(lx.Record.ItemReachability);
  EXPECT_FALSE(lx.Record.ScanSccm);
  EXPECT_EQ(Json::ToJson(lx.Record.TblSystemEnclosureChassisTypes), "1");  // second Linux row stands
  // The main row brought MAIN and MAINSER from tblSystemEnclosure; the Linux enclosure facts are
  // applied afterwards and overwrite them.
  EXPECT_EQ(lx.Record.TblSystemEnclosureManufacturer.String, "Supermicro");
  EXPECT_EQ(lx.Record.TblSystemEnclosureSerialNumber.String, "LX-2");
  EXPECT_EQ(lx.Record.TblSystemEnclosureSMBIOSAssetTag.String, "Not Specified");
  EXPECT_EQ(Json::ToJson(lx.Record.TblSystemEnclosureLastChanged), R"("2024-02-02T00:00:00Z")");
  // Type and name come from different sources: the type is now 1 from the Linux row, but the name
  // still belongs to type 23 of the main row. The name is not looked up again after the overwrite.
  EXPECT_EQ(lx.Record.TsysChassisTypesChassisName.String, "Rack Mount Chassis");  // from the main row

  FullAssetResult mac = ById("3");
  ASSERT_EQ(mac.Status, 200) << mac.Message;
  // No fixture row holds this maker; it is supplied by the code for Macs. The serial number and
  // the model identifier come from tblMacHwOverview, the latter ending up in the asset tag field.
  EXPECT_EQ(mac.Record.TblSystemEnclosureManufacturer.String, "Apple Inc.");
  EXPECT_EQ(mac.Record.TblSystemEnclosureSerialNumber.String, "C02MAC");
  EXPECT_EQ(mac.Record.TblSystemEnclosureSMBIOSAssetTag.String, "Mac14,7");
  // Asset 3 has no row in tblSystemEnclosure and the Mac facts bring no chassis type, so the field
  // stays null.
  EXPECT_FALSE(mac.Record.TblSystemEnclosureChassisTypes.Valid);
}

TEST_F(FullAssetTest, SccmOnlyAssetsNotFoundAndHostileItems) {
  // SCCM-only assets are replied under their SCCM id plus 50000000, which keeps them apart from
  // inventory ids. Both the bare id 77 and the shifted 50000077 must find the same record, so an
  // id taken from a reply can be asked for again.
  for (const std::string item : {"77", "50000077"}) {
    FullAssetResult r = ById(item);
    ASSERT_EQ(r.Status, 200) << item << ": " << r.Message;
    // The message repeats the item as it was asked, not the shifted id of the record.
    EXPECT_EQ(r.Message, "DEBUG: Read asset " + item);
    const LsAssetFullStruct& a = r.Record;
    EXPECT_EQ(a.TblAssetsAssetID.Int64, 50000077);
    EXPECT_EQ(a.TblAssetsFQDN.String, "SCCMONLY.corp.example.com");
    EXPECT_TRUE(a.ScanSccm);
    EXPECT_FALSE(a.ItemReachability);
    // SCCM has a single scan date, and it fills both the last-seen and the last-active-scan field.
    EXPECT_EQ(Json::ToJson(a.TblAssetsLastseen), R"("2024-04-05T05:05:05Z")");
    EXPECT_EQ(Json::ToJson(a.TblAssetsLastActiveScan), R"("2024-04-05T05:05:05Z")");
    EXPECT_EQ(a.TblAssetCustomSerialnumber.String, "SER77");
    // Found through the OS code 10.0.19045 in tsysOS, independently of SCCM's own caption "Windows
    // 11 Enterprise".
    EXPECT_EQ(a.TsysOSOSname.String, "Win 10");
    EXPECT_EQ(a.TblSccmServerServerName.String, "SCCM01");
    // The lists must have no value at all, which is different from being present but empty.
    EXPECT_FALSE(a.ItemHardDisks || a.ItemNetworkAdapters || a.ItemMsServices || a.ItemSoftware || a.ItemLocalAdmin ||
                 a.ItemPatch || a.ItemWinAttributes);
  }
  // Record 78 has a NULL name. The domain name is still built as name, dot, suffix, so it begins
  // with the dot.
  FullAssetResult nameless = ById("78");
  ASSERT_EQ(nameless.Status, 200);
  EXPECT_EQ(nameless.Record.TblAssetsFQDN.String, ".corp.example.com");

  FullAssetResult by_name = GetFullAssetInfo(cfg_, "LSAssetFullName", "LSAssetFullNameSccm", "SCCMONLY");
  EXPECT_EQ(by_name.Status, 200);
  EXPECT_EQ(by_name.Record.TblAssetsAssetID.Int64, 50000077);
  // SCCM record 5 is called localhost as well; id 1 shows that the inventory's row is the one
  // replied.
  EXPECT_EQ(GetFullAssetInfo(cfg_, "LSAssetFullName", "LSAssetFullNameSccm", "localhost").Record.TblAssetsAssetID.Int64,
            1);

  // An item has to equal an id as a whole. The percent sign must not act as a wildcard, although
  // catalogue queries use LIKE, and 1 with quotes or a trailing comment must not be read as asset
  // 1.
  for (const std::string item : {"999", "1' OR '1'='1", "1; DROP TABLE tblAssets; --", "%", "1--", "\"1\""}) {
    FullAssetResult r = ById(item);
    EXPECT_EQ(r.Status, 404) << item;
    EXPECT_EQ(r.Message, "WARNING: Item not found") << item;
  }
  // Without an SCCM key (as the user inventory asks) SCCM is not asked.
  EXPECT_EQ(GetFullAssetInfo(cfg_, "LSAssetFullId", "", "77").Status, 404);
  EXPECT_EQ(ById("1").Status, 200);  // the tables are intact
}

TEST_F(FullAssetTest, SccmFactsUnavailableTheRecordIsRepliedWithout) {
  // The column does not exist, so only the query for the SCCM facts fails; the asset itself is
  // still found.
  CatalogueWith(R"({"key": "ScanBySccm", "value": ["SELECT no_such_column FROM tblSccmAsset"]})");
  FullAssetResult r = ById("1");
  ASSERT_EQ(r.Status, 200) << r.Message;
  EXPECT_FALSE(r.Record.ScanSccm);
  EXPECT_FALSE(r.Record.TblSccmServerServerName.Valid);
  // The blank serial number of the inventory row remains, where the first test gets SCCMSER1.
  EXPECT_EQ(r.Record.TblAssetCustomSerialnumber.String, "");
  // The reply is a plain 200, so the log line is the one place where this failure shows.
  EXPECT_TRUE(Logged("WARNING: SCCM Get Data [Sql query error]")) << Log();
}

// Each case breaks one query and expects the line of that step. TeamViewer and logged-on user
// share the key LSAssetRegistryData, so a query broken for both would stop at the first. The query
// below therefore takes abs() of the smallest 64-bit integer for the LogonUI pattern, which SQLite
// refuses as an overflow, and of 1 for others, which passes.
TEST_F(FullAssetTest, EachStepFailsWithItsOwnLine) {
  // Registry queries that fail (or return an unreadable row) only for the
  // logged-on-user pattern, to reach the later steps.
  const std::string registry_query_fails_for_logon =
      R"("SELECT r.AssetID, r.Regkey, r.Valuename, r.Value, r.Lastchanged FROM tblRegistry r",
         "WHERE CAST(r.AssetID AS VARCHAR(20)) LIKE $ARG1$ AND r.Regkey LIKE $ARG2$",
         "AND abs(CASE WHEN $ARG2$ LIKE '%LogonUI%' THEN -9223372036854775807 - 1 ELSE 1 END) > 0")";
  // Here the query itself succeeds, but for the LogonUI pattern the text 'x' stands in the first
  // column, which cannot be read into the numeric AssetID.
  const std::string registry_row_fails_for_logon =
      R"("SELECT CASE WHEN $ARG2$ LIKE '%LogonUI%' THEN 'x' ELSE r.AssetID END, r.Regkey, r.Valuename, r.Value,",
         "r.Lastchanged FROM tblRegistry r WHERE CAST(r.AssetID AS VARCHAR(20)) LIKE $ARG1$ AND r.Regkey LIKE $ARG2$")";
  // The label is more than a description: the loop below picks the asset from the words in it. The
  // line is only the beginning of the expected message, because the database's own error text may
  // follow.
  struct Case {
    const char* label;
    std::string entry;
    int status;
    const char* line;
  } cases[] = {
      {"main query", R"({"key": "LSAssetFullId", "value": ["SELECT * FROM nowhere"]})", 500, "ERROR: Sql query ["},
      {"main row", R"({"key": "LSAssetFullId", "value": ["SELECT 1"]})", 500,
       "ERROR: Sql query3 [the query returns 1 column per row, but 225 fields are to be filled]"},
      {"TeamViewer query", R"({"key": "LSAssetRegistryData", "value": ["SELECT * FROM nowhere"]})", 500,
       "ERROR: Sql query2 ["},
      {"TeamViewer row", R"({"key": "LSAssetRegistryData", "value": ["SELECT 1, 2, 3, 4, 5, 6 FROM tblRegistry"]})",
       500, "ERROR: Sql query [the query returns 6 columns per row, but 5 fields are to be filled]"},
      {"logged-on user query", R"({"key": "LSAssetRegistryData", "value": [)" + registry_query_fails_for_logon + "]}",
       500, "ERROR: Sql query4 ["},
      {"logged-on user row", R"({"key": "LSAssetRegistryData", "value": [)" + registry_row_fails_for_logon + "]}", 500,
       "ERROR: Sql query5 [column 0 ("},
      {"SCCM record query", R"({"key": "LSAssetFullIdSccm", "value": ["SELECT * FROM nowhere"]})", 500,
       "ERROR: Sql query1 ["},
      {"SCCM record row", R"({"key": "LSAssetFullIdSccm", "value": ["SELECT 'x'"]})", 500,
       "ERROR: Sql query [the query returns 1 column per row, but 22 fields are to be filled]"},
      {"a failing reader leaves its list empty", R"({"key": "LSAssetSoftware", "value": ["SELECT 1"]})", 200,
       "DEBUG: Read asset "},
      {"a failing enclosure query leaves the record as it is",
       R"({"key": "LSLinuxEnclosure", "value": ["SELECT * FROM nowhere"]})", 200, "DEBUG: Read asset "},
  };
  for (const auto& c : cases) {
    CatalogueWith(c.entry);
    // The asset must reach the broken step. The SCCM record is read only when the inventory has no
    // such asset, hence 77; the Linux enclosure query needs a Linux machine, hence 2; the rest use
    // 1. The search is case-sensitive, so a new case must spell "SCCM" or "enclosure" exactly so.
    std::string item = std::string(c.label).find("SCCM") != std::string::npos        ? "77"
                       : std::string(c.label).find("enclosure") != std::string::npos ? "2"
                                                                                     : "1";
    FullAssetResult r = ById(item);
    EXPECT_EQ(r.Status, c.status) << c.label << ": " << r.Message;
    EXPECT_EQ(r.Message.rfind(c.line, 0), 0u) << c.label << ": " << r.Message;
    // Among the cases for asset 1 only the software reader ends with 200. With the real query this
    // asset has one software entry, so a missing list comes from the failure.
    if (c.status == 200 && item == "1") {
      EXPECT_FALSE(r.Record.ItemSoftware.has_value()) << c.label;
    }
    if (c.status == 200 && item == "2") {
      // The main row's serial number, which the Linux row's LX-2 would otherwise have replaced.
      EXPECT_EQ(r.Record.TblSystemEnclosureSerialNumber.String, "MAINSER");
    }
  }
  // NoCreat=1 keeps the SQLite driver from creating the missing database file; without it the
  // connection would succeed on an empty one. This changes cfg_ for good, so it has to stay the
  // last step of the test.
  cfg_.LsConnectionString = "Driver=SQLite3;Database=" + (root_ / "none.db").string() + ";NoCreat=1";
  FullAssetResult down = ById("1");
  EXPECT_EQ(down.Status, 500);
  // A failed connection is reported under the same label as a failed main query; the SQLSTATE
  // right after the bracket is checked too.
  EXPECT_EQ(down.Message.rfind("ERROR: Sql query [SQLSTATE ", 0), 0u) << down.Message;
}

}  // namespace
}  // namespace Calvorex
