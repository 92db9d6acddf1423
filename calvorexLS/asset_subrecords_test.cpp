/*
 * Runs the asset sub-record readers on a small inventory inserted as SQL and compares their
 * records, JSON text and log lines with exact expected values. For the tests built on the
 * SubRecordsTest fixture, SetUp creates the schema and inserts kFixture first, so the ids in the
 * expectations (10, 20, 41 and so on) are those of the inserted rows. Two tests then swap the
 * query catalogue, one to bring rows in another order and one to make statements fail. The size
 * and date parsers are also called directly, with texts the inventory does not hold.
 */
#include "calvorexLS/asset_subrecords.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/inventory_fixture.hpp"
#include "tests/support/list_fixture.hpp"

namespace Calvorex {
namespace {

// Three assets: 1 Windows (with one odd Linux disk row), 2 Linux, 3 Windows.
constexpr const char* kFixture = R"(
INSERT INTO tblAssets (AssetID, AssetName) VALUES (1, 'PC1');
INSERT INTO tblAssets (AssetID, AssetName) VALUES (2, 'LNX2');
INSERT INTO tblAssets (AssetID, AssetName) VALUES (3, 'PC3');
INSERT INTO tblDiskdrives (DiskID, AssetID, Caption, Compressed, DriveType, FileSystem, Freespace, Size, Lastchanged)
  VALUES (10, 1, 'C:', 0, 3, 'NTFS', 1000, 256000000000, '2024-05-01 10:00:00.123');
INSERT INTO tblDiskdrives (DiskID, AssetID, Caption, Compressed, DriveType, FileSystem, Freespace, Size)
  VALUES (11, 1, 'D:', NULL, 3, 'NTFS', NULL, 512);
INSERT INTO tblEncryptableVolume (AssetID, DriveLetter, ProtectionStatus) VALUES (1, 'C:', 1);
INSERT INTO tblLinuxHardDisks (HardDiskID, AssetID, Filesystem, Size, Used, Available, Usepercentage, MountedOn, Lastchanged)
  VALUES (20, 1, '/dev/sdz1', '1KiBi', 'x', '20G', '1%', '/mnt', NULL);
INSERT INTO tblLinuxHardDisks (HardDiskID, AssetID, Filesystem, Size, Used, Available, Usepercentage, MountedOn, Lastchanged)
  VALUES (21, 2, '/dev/sda1', '100Gi', '1Gi', '512Ki', '1%', '/', '2024-05-02 08:00:00');
INSERT INTO tblLinuxHardDisks (HardDiskID, AssetID, Filesystem, Size, Used, Available, Usepercentage, MountedOn)
  VALUES (22, 2, '/dev/sda2', NULL, NULL, '1.5Gi', NULL, '/var');
INSERT INTO tblNetworkAdapter (Networkadapterid, AssetID, MACAddress, Manufacturer, Name, NetConnectionID, NetEnabled, Speed)
  VALUES (30, 1, '00:11:22:33:44:55', 'Intel Corporation', 'Intel(R) Ethernet', 'Ethernet', 1, 1000000000);
INSERT INTO tblLinuxNetworkDetection (NetworkDetectionID, AssetID, MACAddress, InterfaceName, Vendor, Product)
  VALUES (40, 2, 'aa:bb:cc:dd:ee:ff', 'eth0', 'Intel', NULL);
INSERT INTO tblLinuxNetworkDetection (NetworkDetectionID, AssetID, MACAddress, InterfaceName, Vendor, Product)
  VALUES (41, 2, 'aa:bb:cc:dd:ee:00', 'eth1', 'Intel', '82574L');
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (50, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'UBR', '3803'),
  (51, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'CurrentBuildNumber', '19045'),
  (52, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'ReleaseID', '2009'),
  (53, 1, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'UBR', NULL),
  (54, 2, 'HKLM\SOFTWARE\Lansweeper\LsAgent', 'IDRS', '42'),
  (55, 3, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'ReleaseId', '22H2'),
  (56, 3, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'ProductName', 'Windows 10 Pro'),
  (57, 3, 'HKLM\SYSTEM\CurrentControlSet', 'UBR', '1');
INSERT INTO tblQuickFixEngineeringUni (QFEID, HotFixID, Description) VALUES (1, 'KB1', 'Update'), (2, 'KB2', NULL);
INSERT INTO tblQuickFixEngineering (Win32_QuickFixEngineeringid, AssetID, QFEID, InstalledOn) VALUES
  (60, 1, 1, '12/24/2020 16:05:00'), (61, 1, 2, '2020-12-24'), (62, 1, 1, '3/5/2021'),
  (63, 1, 2, '03/05/2021'), (64, 1, 1, '03/05/2021 9:07:09'), (65, 1, 2, NULL);
INSERT INTO tblQuickFixEngineeringHist (AssetID, QFEID, Action) VALUES (1, 1, 1);
INSERT INTO tblServicesUni (ServiceuniqueID, Caption, Name, Pathname, Startname)
  VALUES (70, 'Print Spooler', 'Spooler', 'C:\Windows\System32\spoolsv.exe', 'LocalSystem');
INSERT INTO tblServicesState (StateID, State) VALUES (1, 'Running');
INSERT INTO tblServices (ServiceID, AssetID, ServiceuniqueID, Started, StateID) VALUES (71, 1, 70, 1, 1);
INSERT INTO tblSoftwareUni (SoftID, softwareName, SoftwarePublisher) VALUES (80, '7-Zip <x64>', 'Igor Pavlov');
INSERT INTO tblSoftware (SoftwareID, AssetID, softID, softwareVersion, Installdate, MSI)
  VALUES (81, 1, 80, '23.01', '2023-07-01 00:00:00', 1);
INSERT INTO tblUsersInGroup (AssetID, Domainname, Username, Groupname, Admingroup)
  VALUES (1, 'PC1', 'Administrator', 'Administrators', 1), (1, 'CORP', 'Domain Users', 'Users', 0);
)";

// GoogleTest makes a new fixture object and runs SetUp for each TEST_F, so the expectations can
// count on exactly the rows of kFixture.
class SubRecordsTest : public Testing::InventoryTest {
 protected:
  // The order matters: the base SetUp is hidden by this override and has to be called by name, and
  // the tables must exist before the INSERT statements run.
  void SetUp() override {
    InventoryTest::SetUp();
    CreateSchema();
    Exec(kFixture);
  }
  // Comparing JSON text checks field names, their order, values and nulls of whole records in one
  // step, so a field that is added or renamed shows up as a difference.
  template <class T>
  static std::string J(const std::vector<T>& v) {
    return Json::ToJson(v);
  }
};

// Needs no inventory, hence TEST and not TEST_F. The suffix only scales a whole number: "3Mi" is 3
// * 10^6, while "1.5Gi" and "20G" give 0 because a fraction and a bare G are not accepted.
// "99999999999Ti" would be about 10^23, beyond the 64-bit limit of about 9.2 * 10^18, so the
// largest value is expected.
TEST(ConvertStringToInt64, SuffixesArePowersOfTen) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"100Gi", 100000000000},
      {"512Ki", 512000},
      {"1KiBi", 1000},
      {"3Mi", 3000000},
      {"2Ti", 2000000000000},
      {"123", 123},
      {"-5", -5},
      {"1.5Gi", 0},
      {"20G", 0},
      {"", 0},
      {"Gi", 0},
      {"99999999999Ti", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  // The text is added to the message because a failure in a loop would otherwise not tell which
  // case it was.
  for (const auto& c : cases) EXPECT_EQ(ConvertStringToInt64(c.text), c.want) << c.text;
}

// Covers both disk queries in one reading: their order, the mapping of Linux columns onto the
// Windows-shaped record, and what becomes of size texts that are missing or cannot be converted.
TEST_F(SubRecordsTest, HardDisksWindowsFirstThenLinuxWithConvertedSizes) {
  auto r = GetHardDisk(cfg_, "%");
  EXPECT_EQ(r.Message, "DEBUG: Got HD %");
  // Two rows of tblDiskdrives plus three of tblLinuxHardDisks. ASSERT stops the test here, since
  // the lines below index up to record 4.
  ASSERT_EQ(r.Records.size(), 5u);
  // The two Windows rows as whole records. The .123 seconds of disk 10 do not appear in the JSON
  // time, and disk 11 has no tblEncryptableVolume row, so its BitLocker flag is null and not
  // false.
  EXPECT_EQ(
      J(std::vector(r.Records.begin(), r.Records.begin() + 2)),
      R"([{"TblAssetsAssetID":1,"TblDiskdrivesDiskID":10,"TblDiskdrivesCaption":"C:",)"
      R"("TblDiskdrivesCompressed":false,"TblDiskdrivesDescription":null,"TblDiskdrivesDriveType":3,)"
      R"("TblDiskdrivesFileSystem":"NTFS","TblDiskdrivesFreespace":1000,"TblDiskdrivesSize":256000000000,)"
      R"("TblDiskdrivesVolumename":null,"TblDiskdrivesVolumeserialnumber":null,)"
      R"("TblDiskdrivesLastchanged":"2024-05-01T10:00:00Z","TblEncryptableVolumeBitLockerProtectionStatus":true},)"
      R"({"TblAssetsAssetID":1,"TblDiskdrivesDiskID":11,"TblDiskdrivesCaption":"D:",)"
      R"("TblDiskdrivesCompressed":null,"TblDiskdrivesDescription":null,"TblDiskdrivesDriveType":3,)"
      R"("TblDiskdrivesFileSystem":"NTFS","TblDiskdrivesFreespace":null,"TblDiskdrivesSize":512,)"
      R"("TblDiskdrivesVolumename":null,"TblDiskdrivesVolumeserialnumber":null,"TblDiskdrivesLastchanged":null,)"
      R"("TblEncryptableVolumeBitLockerProtectionStatus":null}])");
  const auto& odd = r.Records[2];  // asset 1's Linux row comes after all Windows rows
  EXPECT_EQ(odd.TblDiskdrivesDiskID.Int64, 20);
  // "1KiBi" counts as 1 * 10^3.
  EXPECT_EQ(odd.TblDiskdrivesSize, (NullInt64{1000, true}));
  EXPECT_EQ(odd.TblDiskdrivesFreespace, (NullInt64{0, true}));  // "20G" fails: 0, still present
  // For a Linux disk the mount point becomes the caption, the device the file system, and
  // Available the free space: "512Ki" gives 512000 and "100Gi" gives 10^11. The Used and
  // Usepercentage values appear in no field.
  EXPECT_EQ(J(std::vector{r.Records[3]}),
            R"([{"TblAssetsAssetID":2,"TblDiskdrivesDiskID":21,"TblDiskdrivesCaption":"/",)"
            R"("TblDiskdrivesCompressed":null,"TblDiskdrivesDescription":null,"TblDiskdrivesDriveType":null,)"
            R"("TblDiskdrivesFileSystem":"/dev/sda1","TblDiskdrivesFreespace":512000,)"
            R"("TblDiskdrivesSize":100000000000,"TblDiskdrivesVolumename":null,)"
            R"("TblDiskdrivesVolumeserialnumber":null,"TblDiskdrivesLastchanged":"2024-05-02T08:00:00Z",)"
            R"("TblEncryptableVolumeBitLockerProtectionStatus":null}])");
  EXPECT_FALSE(r.Records[4].TblDiskdrivesSize.Valid);                    // NULL size text
  EXPECT_EQ(r.Records[4].TblDiskdrivesFreespace, (NullInt64{0, true}));  // "1.5Gi"

  // One warning per text that is no number: "20G", NULL, "1.5Gi".
  size_t warnings = 0;
  // rfind with position 0 matches only at the start of the line, and the bool result adds 0 or 1
  // to the count.
  for (const auto& l : LogLines()) warnings += l.rfind("WARNING: String to int64 [", 0) == 0;
  EXPECT_EQ(warnings, 3u) << Log();

  // This second reading has to come after the warnings are counted, because it converts the "20G"
  // of disk 20 again and so logs another warning. The id restricts both queries: disks 10 and 11
  // from the Windows table, then 20 from the Linux one.
  auto one = GetHardDisk(cfg_, "1");
  ASSERT_EQ(one.Records.size(), 3u);
  EXPECT_EQ(one.Records[0].TblDiskdrivesDiskID.Int64, 10);
  EXPECT_EQ(one.Records[2].TblDiskdrivesDiskID.Int64, 20);
}

// The Linux adapter name is built from vendor and product with a blank between them. Row 40 has no
// product and row 41 has both.
TEST_F(SubRecordsTest, LinuxAdapterNamesAreJoinedAndNullWhenAPartIsMissing) {
  auto r = GetNetworkAdapter(cfg_, "%");
  EXPECT_EQ(r.Message, "DEBUG: Read Network Adapter %");
  ASSERT_EQ(r.Records.size(), 3u);
  EXPECT_EQ(r.Records[0].TblNetworkAdapterName.String, "Intel(R) Ethernet");
  EXPECT_EQ(r.Records[0].TblNetworkAdapterSpeed.Int64, 1000000000);
  // The joined text is "Intel " with nothing after the blank, yet the value is marked as null: a
  // name with a part missing does not count as a name.
  EXPECT_EQ(r.Records[1].TblNetworkAdapterName, (NullString{"Intel ", false}));
  // The interface name "eth1" goes to NetConnectionID. The vendor is used for the joined name
  // only, so Manufacturer stays null, as do the enabled flag and the speed.
  EXPECT_EQ(
      J(std::vector{r.Records[2]}),
      R"([{"TblAssetsAssetID":2,"TblNetworkAdapterNetworkadapterid":41,)"
      R"("TblNetworkAdapterMACAddress":"aa:bb:cc:dd:ee:00","TblNetworkAdapterManufacturer":null,)"
      R"("TblNetworkAdapterName":"Intel 82574L","TblNetworkAdapterNetConnectionID":"eth1",)"
      R"("TblNetworkAdapterNetEnabled":null,"TblNetworkAdapterSpeed":null,"TblNetworkAdapterLastchanged":null}])");
}

// The rows of an asset are folded in order and a later one replaces an earlier one: asset 1 has
// UBR "3803" in row 50 and NULL in row 53, so the result is null. Value names are matched by exact
// case: "ReleaseID" fills the field for asset 1, "ReleaseId" does not for asset 3. Asset 3 still
// gets a record, with nothing but nulls beside its id, and its UBR under SYSTEM is not taken.
TEST_F(SubRecordsTest, WindowsAttributesFoldOneRecordPerAsset) {
  auto r = GetWindowsAttributes(cfg_, "%");
  EXPECT_EQ(r.Message, "DEBUG: Got Win Info %");
  EXPECT_EQ(J(r.Records), R"([{"TblAssetsAssetID":1,"TblRegWinUbr":null,"TblRegWinCurrentBuildNumber":"19045",)"
                          R"("TblRegWinReleaseId":"2009","TblRegWinIdrs":null},)"
                          R"({"TblAssetsAssetID":2,"TblRegWinUbr":null,"TblRegWinCurrentBuildNumber":null,)"
                          R"("TblRegWinReleaseId":null,"TblRegWinIdrs":"42"},)"
                          R"({"TblAssetsAssetID":3,"TblRegWinUbr":null,"TblRegWinCurrentBuildNumber":null,)"
                          R"("TblRegWinReleaseId":null,"TblRegWinIdrs":null}])");
  EXPECT_EQ(GetWindowsAttributes(cfg_, "3").Records.size(), 1u);
}

// Rows grouped by asset give each asset's record as its rows end, the same
// records and DEBUG line as the whole reading; rows of an asset that come
// apart are told, with nothing logged, so that the caller reads them whole.
TEST_F(SubRecordsTest, WindowsAttributesGroupedAsTheyComeOrToldApart) {
  // Counts log lines starting with the text. The test compares differences between counts, so
  // lines logged earlier do not matter.
  auto count_lines = [this](const std::string& text) {
    size_t n = 0;
    for (const auto& l : LogLines()) n += l.rfind(text, 0) == 0;
    return n;
  };
  std::vector<LsRegistryWindowsAttributesStruct> grouped;
  // Takes over each record as it is handed on, which keeps the order in which the assets were
  // completed.
  auto sink = [&grouped](LsRegistryWindowsAttributesStruct&& a) { grouped.push_back(std::move(a)); };
  const size_t debug_before = count_lines("DEBUG: Got Win Info %");
  ASSERT_TRUE(GetWindowsAttributesGrouped(cfg_, "%", sink));
  EXPECT_EQ(count_lines("DEBUG: Got Win Info %"), debug_before + 1);
  // The whole reading on the right logs a DEBUG line of its own. Together with the grouped one
  // that makes the two lines counted further down.
  EXPECT_EQ(J(grouped), J(GetWindowsAttributes(cfg_, "%").Records));

  // Ordered by value name: asset 1's rows come back after asset 3's.
  UseCatalogue(Testing::CatalogueWith(
      {{"LSAssetRegistryData", Testing::Replaced(Testing::CatalogueText("LSAssetRegistryData"),
                                                 "ORDER BY r.AssetID, r.RegistryID", "ORDER BY r.Valuename")}}));
  // Drops the records of the first run. With the new order the SOFTWARE rows belong to assets 1,
  // 2, 3, 1, 3, 1, 1, so asset 1 returns after its record would have been closed.
  grouped.clear();
  // Split rows are an expected outcome and not a failure, so the number of ERROR lines must stay
  // the same across the next call.
  const size_t errors_before = count_lines("ERROR");
  EXPECT_FALSE(GetWindowsAttributesGrouped(cfg_, "%", sink));
  EXPECT_EQ(count_lines("DEBUG: Got Win Info %"), debug_before + 2);  // only the two readings above
  EXPECT_EQ(count_lines("ERROR"), errors_before);
}

// Reads the six patch rows 60 to 65 of asset 1 through the query, then tries the date parser on
// border cases.
TEST_F(SubRecordsTest, PatchDatesInBothTextFormsOthersNull) {
  auto r = GetPatch(cfg_, "1");
  EXPECT_EQ(r.Message, "DEBUG: Read Patches 1");
  ASSERT_EQ(r.Records.size(), 6u);
  // In row order: the full form, an ISO date that is refused, "3/5/2021" refused for its one-digit
  // month and day, a date alone read as midnight, a one-digit hour accepted, and a NULL date. A
  // date that cannot be read leaves the record in the list with a null field.
  const char* want[] = {R"("2020-12-24T16:05:00Z")", "null", "null", R"("2021-03-05T00:00:00Z")",
                        R"("2021-03-05T09:07:09Z")", "null"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Json::ToJson(r.Records[i].TblQfixInstalledOn), want[i]) << i;
  // The history table has one row, for asset 1 and QFEID 1. Row 60 refers to that patch and finds
  // it; row 61 refers to QFEID 2 and keeps its place in the list without a history id.
  EXPECT_EQ(r.Records[0].TblQfixHistAssetID, (NullInt64{1, true}));
  EXPECT_FALSE(r.Records[1].TblQfixHistAssetID.Valid);
  EXPECT_EQ(r.Records[0].TblQfixHotFixID.String, "KB1");

  // Dates are checked against the calendar, so 29 February passes in 2024 and fails in 2023. Only
  // the hour may have one digit: "1:2:03" fails on its minute. Blanks before or after the date are
  // refused too.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"12/31/1999 23:59:59", true},  {"02/29/2024", true},         {"02/29/2023", false},  {"13/01/2020", false},
      {"01/01/2020 24:00:00", false}, {"01/01/2020 1:2:03", false}, {"01/01/2020 ", false}, {"01/01/20", false},
      {" 01/01/2020", false}};
  for (const auto& c : cases) {
    TimeValue t;
    EXPECT_EQ(ParsePatchDate(c.text, t), c.ok) << c.text;
  }
}

// One row per reader is enough here, since the point is that values from the joined tables land in
// the right fields.
TEST_F(SubRecordsTest, ServicesSoftwareAndLocalAdmins) {
  // The state text "Running" comes from tblServicesState through StateID 1, and the caption, name
  // and path come from tblServicesUni through id 70. JSON doubles the backslashes of the path.
  EXPECT_EQ(
      J(GetMsServices(cfg_, "1").Records),
      R"([{"TblAssetsAssetID":1,"TblServicesServiceuniqueID":70,"TblServicesStarted":true,)"
      R"("TblServicesStateID":1,"TblServicesLastchanged":null,"TblServicesStateState":"Running",)"
      R"("TblServicesUniCaption":"Print Spooler","TblServicesUniName":"Spooler",)"
      R"("TblServicesUniPathname":"C:\\Windows\\System32\\spoolsv.exe","TblServicesUniStartname":"LocalSystem"}])");
  EXPECT_EQ(
      J(GetSoftware(cfg_, "1").Records),
      R"([{"TblAssetsAssetID":1,"TblSoftwareSoftID":80,"TblSoftwareSoftwareVersion":"23.01",)"
      R"("TblSoftwareInstalldate":"2023-07-01T00:00:00Z","TblSoftwareLastchanged":null,"TblSoftwareMSI":true,)"
      R"("TblSoftwareUniSoftwareName":"7-Zip \u003cx64\u003e","TblSoftwareUniSoftwarePublisher":"Igor Pavlov"}])");
  auto admins = GetLocalAdmin(cfg_, "1");
  EXPECT_EQ(admins.Message, "DEBUG: Got LA 1");
  // Asset 1 has two group rows; the "Domain Users" one, with Admingroup 0, must not appear.
  EXPECT_EQ(J(admins.Records),
            R"([{"TblAssetsAssetID":1,"TblUsersInGroupDomainname":"PC1","TblUsersInGroupUsername":"Administrator",)"
            R"("TblUsersInGroupLastchanged":null}])");
}

// Finding nothing counts as success: the list is empty and the message is the usual DEBUG line
// with the id as it was passed. Each reader is called twice per case, once for its message and
// once for its count.
TEST_F(SubRecordsTest, AnAssetWithoutRowsGivesAnEmptyListAndTheDebugLine) {
  struct Case {
    std::string message;
    size_t count;
  } cases[] = {
      {GetLocalAdmin(cfg_, "999").Message, GetLocalAdmin(cfg_, "999").Records.size()},
      {GetHardDisk(cfg_, "999").Message, GetHardDisk(cfg_, "999").Records.size()},
      {GetSoftware(cfg_, "999").Message, GetSoftware(cfg_, "999").Records.size()},
      {GetPatch(cfg_, "1'--").Message, GetPatch(cfg_, "1'--").Records.size()},
  };
  EXPECT_EQ(cases[0].message, "DEBUG: Got LA 999");
  EXPECT_EQ(cases[1].message, "DEBUG: Got HD 999");
  EXPECT_EQ(cases[2].message, "DEBUG: Read Softwares 999");
  // The quote in this id would end a string literal if it were pasted into the statement. The
  // DEBUG line shows that the query ran with it as an ordinary value that matches no asset.
  EXPECT_EQ(cases[3].message, "DEBUG: Read Patches 1'--");
  for (const auto& c : cases) EXPECT_EQ(c.count, 0u) << c.message;
}

// Each block below makes a reader fail at a different stage: in its second query, in the middle of
// the rows, at the column count, and on connecting.
TEST_F(SubRecordsTest, FailuresReturnTheErrorLineWithTheRecordsReadBefore) {
  // The disk query here is valid and fills all 13 columns, with NULL for the last, while the Linux
  // one is broken SQL. The patch query selects InstalledOn unchanged, so a NULL reaches the
  // reader, and the software query returns too few columns.
  UseCatalogue(R"([
    {"key": "LSAssetHardDisk", "value": ["SELECT AssetID, DiskID, Caption, Compressed, Description, DriveType,",
      "FileSystem, Freespace, Size, Volumename, Volumeserialnumber, Lastchanged, NULL FROM tblDiskdrives",
      "WHERE CAST(AssetID AS VARCHAR(20)) LIKE $ARG1$ ORDER BY DiskID"]},
    {"key": "LSAssetHardDiskLinux", "value": ["SELECT FROM nowhere"]},
    {"key": "LSAssetQuickFixEngineering", "value": ["SELECT AssetID, Win32_QuickFixEngineeringid, InstalledOn,",
      "NULL, NULL, NULL FROM tblQuickFixEngineering WHERE CAST(AssetID AS VARCHAR(20)) LIKE $ARG1$",
      "ORDER BY Win32_QuickFixEngineeringid"]},
    {"key": "LSAssetSoftware", "value": ["SELECT 1, 2"]}
  ])");
  auto disks = GetHardDisk(cfg_, "1");
  EXPECT_EQ(disks.Records.size(), 2u);  // the Windows rows
  // Only the start is compared, because the rest of the text comes from the driver.
  EXPECT_EQ(disks.Message.rfind("ERROR: Sql query [SQLSTATE ", 0), 0u) << disks.Message;

  // The date column is read into a plain text, which cannot hold a null. Rows 60 to 64 are
  // complete by then and are returned; the record of row 65 is not.
  auto patches = GetPatch(cfg_, "1");  // the sixth row's date is NULL
  EXPECT_EQ(patches.Records.size(), 5u);
  EXPECT_EQ(patches.Message,
            "ERROR: Sql query [column 2 (\"InstalledOn\") of the row: cannot read NULL as a text: the field "
            "cannot hold a null]");

  // The number of columns is checked against the eight fields of the record, so no row is taken
  // over.
  auto software = GetSoftware(cfg_, "1");
  EXPECT_TRUE(software.Records.empty());
  EXPECT_EQ(software.Message, "ERROR: Sql query [the query returns 2 columns per row, but 8 fields are to be filled]");

  // NoCreat=1 keeps the SQLite driver from creating the absent file, so connecting fails instead
  // of opening an empty database. This block stands last because the changed connection string
  // would affect any reading after it.
  cfg_.LsConnectionString = "Driver=SQLite3;Database=" + (root_ / "missing.db").string() + ";NoCreat=1";
  auto none = GetLocalAdmin(cfg_, "1");
  EXPECT_TRUE(none.Records.empty());
  EXPECT_EQ(none.Message.rfind("ERROR: Sql query [", 0), 0u) << none.Message;
  // The connection string holds the directory of the test's database; the returned message must
  // not repeat it.
  EXPECT_EQ(none.Message.find(root_.string()), std::string::npos) << none.Message;
}

}  // namespace
}  // namespace Calvorex
