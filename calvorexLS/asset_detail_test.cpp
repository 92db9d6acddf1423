/*
 * Checks the asset detail list at three levels: ReadAllAssetDetail against a test database, an
 * AssetDetailIndex filled by hand, and the packed AssetDetailEntries alone. The database tests
 * work on the rows of kInventory, or on none, and swap single catalogue queries to bring about odd
 * rows or failures. A finished list is drained through Next and Distribute, and its JSON is parsed
 * back into records, so packing, SCCM merging and text joining are checked together. The index
 * tests keep the order the index needs: Add, Flush, Seal, then Distribute.
 */
#include "calvorexLS/asset_detail.hpp"

#include <gtest/gtest.h>

#include "tests/support/list_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::CatalogueText;
using Testing::CatalogueWith;
using Testing::Replaced;

// Valid even for "", so S("") stands for an empty text and not for null; several expectations rest
// on that difference.
NullString S(const char* s) { return NullString{s, true}; }
NullInt64 I(int64_t v) { return NullInt64{v, true}; }

// Asset 1 has an empty serial, disks from two tables, and three patches of which only 1 and 2 have
// a history row. Asset 2 is unknown to SCCM. Asset 3 has no tblAssetCustom row and a null SCCM
// serial. SCCM record 20 names no asset and so becomes an entry of its own.
constexpr const char* kInventory = R"(
INSERT INTO tblAssets (AssetID, AssetName, FQDN) VALUES (1, 'PC-1', 'pc-1.corp');
INSERT INTO tblAssets (AssetID, AssetName, FQDN) VALUES (2, 'PC-2', NULL);
INSERT INTO tblAssets (AssetID, AssetName, FQDN) VALUES (3, 'PC-3', NULL);
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber) VALUES (1, 1, '');
INSERT INTO tblAssetCustom (CustID, AssetID, Serialnumber) VALUES (2, 2, 'S2');
INSERT INTO tblDiskdrives (DiskID, AssetID, Caption) VALUES (10, 1, 'C:');
INSERT INTO tblDiskdrives (DiskID, AssetID, Caption) VALUES (11, 1, 'D:');
INSERT INTO tblLinuxHardDisks (HardDiskID, AssetID, Filesystem, Size) VALUES (5, 1, '/dev/sdb1', '1Ti');
INSERT INTO tblNetworkAdapter (Networkadapterid, AssetID, Name) VALUES (30, 2, 'Intel');
INSERT INTO tblUsersInGroup (UsersInGroupID, AssetID, Domainname, Username, Admingroup) VALUES (1, 1, 'PC-1', 'Administrator', 1);
INSERT INTO tblUsersInGroup (UsersInGroupID, AssetID, Domainname, Username, Admingroup) VALUES (2, 1, 'CORP', 'Domain Users', 0);
INSERT INTO tblQuickFixEngineeringUni (QFEID, HotFixID) VALUES (1, 'KB1');
INSERT INTO tblQuickFixEngineeringUni (QFEID, HotFixID) VALUES (2, 'KB2');
INSERT INTO tblQuickFixEngineeringUni (QFEID, HotFixID) VALUES (3, 'KB3');
INSERT INTO tblQuickFixEngineering (Win32_QuickFixEngineeringid, AssetID, QFEID, InstalledOn) VALUES (1, 1, 1, '03/05/2021');
INSERT INTO tblQuickFixEngineering (Win32_QuickFixEngineeringid, AssetID, QFEID, InstalledOn) VALUES (2, 1, 2, '03/05/2021');
INSERT INTO tblQuickFixEngineering (Win32_QuickFixEngineeringid, AssetID, QFEID, InstalledOn) VALUES (3, 1, 3, '03/05/2021');
INSERT INTO tblQuickFixEngineeringHist (QuickFixEngineeringHistID, AssetID, QFEID) VALUES (1, 1, 1);
INSERT INTO tblQuickFixEngineeringHist (QuickFixEngineeringHistID, AssetID, QFEID) VALUES (2, 1, 2);
INSERT INTO tblRegistry (RegistryID, AssetID, Regkey, Valuename, Value) VALUES
  (1, 2, 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion', 'CurrentBuildNumber', '19045');
INSERT INTO tblSccmServer (SccmServerID, ServerName, LastScanDate) VALUES (1, 'SCCM01', '2024-05-01 10:00:00');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, BiosSerialNumber) VALUES (7, 1, 1, 'PC-1', 'BIOS1');
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, BiosSerialNumber) VALUES (8, 1, 3, 'PC-3', NULL);
INSERT INTO tblSccmAsset (SccmAssetID, SccmServerID, AssetID, AssetName, DomainSuffix, BiosSerialNumber) VALUES
  (20, 1, NULL, 'SCCM-20', 'corp.example', 'B20');
)";

class AssetDetailTest : public Testing::ListTest {
 protected:
  // The entries as the reply writes them (texts_), read back as records.
  std::vector<LsAllAssetDetailStruct> Written(AssetDetailList& list) {
    // Empties the list, since Next takes entries out of it: a second call on the same list would
    // return nothing and clear texts_.
    std::vector<LsAllAssetDetailStruct> out;
    texts_.clear();
    LsAllAssetDetailStruct e;
    while (list.Next(e)) {
      // Moving from e is fine here, because Next resets its argument before it fills it.
      texts_.push_back(Json::ToJson(list.Details.Distribute(std::move(e))));
      LsAllAssetDetailStruct rec;
      Json::ReadError err = Json::FromJson(texts_.back(), rec);
      EXPECT_FALSE(err) << err.Text() << ": " << texts_.back();
      out.push_back(std::move(rec));
    }
    return out;
  }
  // The JSON of the last Written call, at the same index as the record read back from it.
  std::vector<std::string> texts_;
};

// Takes the integer and ignores Valid, so a null id shows up as whatever integer it carries.
template <class T, class F>
std::vector<int64_t> Ids(const std::vector<T>& v, F id) {
  std::vector<int64_t> out;
  for (const T& r : v) out.push_back(id(r).Int64);
  return out;
}

TEST_F(AssetDetailTest, DetailListDistributesByAssetId) {
  Exec(kInventory);
  // One patch whose history row names another asset.
  UseCatalogue(
      CatalogueWith({{"LSAssetQuickFixEngineering", Replaced(CatalogueText("LSAssetQuickFixEngineering"), "h.AssetID,",
                                                             "CASE WHEN q.QFEID = 2 THEN 99 ELSE h.AssetID END,")}}));
  // Patch 2 now pairs asset 1 with history asset 99 and patch 3 has no history asset, so the
  // reader's comparison of the two integers drops both.
  AssetDetailList list = ReadAllAssetDetail(cfg_);
  ASSERT_EQ(list.Entries.Status, 200) << list.Entries.Message;
  auto e = Written(list);
  // Lansweeper assets come first, then SCCM record 20 as 20 + 50000000. Records 7 and 8 name
  // assets 1 and 3, so they add facts to those entries rather than entries of their own.
  ASSERT_EQ(Ids(e, [](auto& r) { return r.TblAssetsAssetID; }), (std::vector<int64_t>{1, 2, 3, 50000020}));

  EXPECT_TRUE(e[0].ScanSccm);
  EXPECT_EQ(e[0].TblSccmServerServerName, S("SCCM01"));
  EXPECT_EQ(e[0].TblAssetCustomSerialnumber, S("BIOS1"));  // empty: completed from SCCM
  EXPECT_EQ(Ids(e[0].ItemHardDisks, [](auto& r) { return r.TblDiskdrivesDiskID; }),
            (std::vector<int64_t>{10, 11, 5}));  // Windows disks first, as the reader gave them
  EXPECT_EQ(Ids(e[0].ItemPatch, [](auto& r) { return r.TblQfixWin32QuickFixEngineeringid; }),
            (std::vector<int64_t>{1}));  // other or no history asset: attached to none
  ASSERT_EQ(e[0].ItemLocalAdmin.size(), 1u);
  EXPECT_EQ(e[0].ItemLocalAdmin[0].TblUsersInGroupUsername, S("Administrator"));
  EXPECT_FALSE(e[0].ItemWinAttributes.TblAssetsAssetID.Valid);

  EXPECT_FALSE(e[1].ScanSccm);
  EXPECT_EQ(e[1].TblAssetCustomSerialnumber, S("S2"));
  EXPECT_EQ(e[1].ItemNetworkAdapters.size(), 1u);
  EXPECT_EQ(e[1].ItemWinAttributes.TblRegWinCurrentBuildNumber, S("19045"));

  // The serial starts as null, so MergeSccm takes over the SCCM text and marks it valid whatever
  // the validity of its source.
  EXPECT_EQ(e[2].TblAssetCustomSerialnumber, S(""));  // null SCCM serial: empty, not null

  // This entry lies behind the first LansweeperEntries (3), so Next skips MergeSccm, which would
  // clear ScanSccm for an id without facts.
  EXPECT_TRUE(e[3].ScanSccm);
  // Joined while reading: the asset name, a dot and the domain suffix.
  EXPECT_EQ(e[3].TblAssetsFQDN, S("SCCM-20.corp.example"));
  EXPECT_EQ(e[3].TblAssetCustomSerialnumber, S("B20"));

  // Searched as text, because a record read back no longer shows how an empty list was written.
  const std::string& json = texts_[1];
  EXPECT_NE(json.find(R"("ItemHardDisks":[],)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("ItemPatch":[],"ItemLocalAdmin":[],)"), std::string::npos) << json;
  EXPECT_NE(texts_[2].find(R"("ItemWinAttributes":{"TblAssetsAssetID":null,"TblRegWinUbr":null,)"), std::string::npos);
}

TEST(AssetDetailIndex, OffsetEntryGetsOnlyItsOffsetIdsRecords) {
  AssetDetailIndex d;
  // Without a key table the records keep their keys in the text, and the index's own empty table
  // has nothing to expand.
  DetailListWriter disks(d.HardDisks);
  LsAssetHardDiskStruct disk;
  for (auto [id, disk_id] : {std::pair<int64_t, int64_t>{50000020, 1}, {20, 2}, {50000020, 3}}) {  // the id comes back
    disk.TblAssetsAssetID = I(id);
    disk.TblDiskdrivesDiskID = I(disk_id);
    disks.Add(id, disk);
  }
  // A change of id stores the run before it, but disk 3 is still in the buffer; without this Flush
  // the list would hold only disk 1.
  disks.Flush();
  d.Seal();
  LsAllAssetDetailStruct entry;
  entry.TblAssetsAssetID = I(50000020);
  LsAllAssetDetailStruct written;
  ASSERT_FALSE(Json::FromJson(Json::ToJson(d.Distribute(entry)), written));
  EXPECT_EQ(Ids(written.ItemHardDisks, [](auto& r) { return r.TblDiskdrivesDiskID; }), (std::vector<int64_t>{1, 3}));
  LsAllAssetDetailStruct null_id;  // a null id is the integer 0
  EXPECT_EQ(d.Distribute(null_id).ItemHardDisks.json, "[]");
}

// The text form writes exactly what the record with its lists would, in
// both layouts: same keys, same order, same values.
TEST(AssetDetailIndex, TextFormWritesWhatTheRecordWould) {
  LsAllAssetDetailStruct full;
  full.TblAssetsAssetID = I(7);
  full.TblAssetsFQDN = S("pc-7.corp");
  full.TblAssetsAssetName = S("PC-\"7\"");
  full.TblSccmServerServerName = S("SCCM01");
  full.ScanSccm = true;
  AssetDetailIndex d;
  DetailListWriter disks(d.HardDisks), admins(d.LocalAdmins);
  for (int i = 0; i < 2; ++i) {
    LsAssetHardDiskStruct disk;
    disk.TblAssetsAssetID = I(7);
    disk.TblDiskdrivesCaption = S(i ? "D: {x}" : "C:");
    full.ItemHardDisks.push_back(disk);
    disks.Add(7, disk);
  }
  LsAssetLocalAdminStruct admin;
  admin.TblUsersInGroupUsername = S("Administrator");
  full.ItemLocalAdmin.push_back(admin);
  // The record itself has no asset id; the writer files it under the id it is given.
  admins.Add(7, admin);
  full.ItemWinAttributes.TblAssetsAssetID = I(7);
  full.ItemWinAttributes.TblRegWinCurrentBuildNumber = S("19045");
  d.WinAttributes.Add(7, Json::ToJson(full.ItemWinAttributes));
  d.WinAttributes.Add(7, "{}");  // only the first of an id counts
  disks.Flush();
  admins.Flush();
  d.Seal();

  // The lists and attributes are emptied so that whatever appears in the output must come from the
  // index.
  LsAllAssetDetailStruct entry = full;
  entry.ItemHardDisks.clear();
  entry.ItemLocalAdmin.clear();
  entry.ItemWinAttributes = {};
  AssetDetailText text = d.Distribute(entry);
  EXPECT_EQ(Json::ToJson(text), Json::ToJson(full));
  // The stored texts are compact, so the indented layout has to be produced when the reply is
  // written.
  EXPECT_EQ(Json::ToJson(text, 2), Json::ToJson(full, 2));
}

// Entries come back from their packed form as they went in, in order, over
// the end of a block too: null and empty texts, quotes, control and
// non-ASCII bytes, a null or negative id, a scan date with or without one.
TEST(AssetDetailEntries, PackedEntriesComeBackAsAdded) {
  std::vector<LsAllAssetDetailStruct> cases(4);
  cases[0].TblAssetsAssetID = I(1);
  cases[0].TblAssetsFQDN = S("pc-1.corp");
  cases[0].TblAssetsAssetName = S("PC-'1'\"\x01\xc3\xa9");
  cases[0].TblAssetCustomSerialnumber = S("");
  cases[1].TblAssetsAssetID = NullInt64{-7, false};
  cases[1].TblAssetsFQDN = NullString{"kept though null", false};
  cases[2].TblAssetsAssetID = I(50000020);
  // Longer than a whole block (262144 bytes). An entry is not split: Add looks at the block's size
  // before appending, so the block grows past its limit and the next entry opens a new one.
  cases[2].TblAssetsAssetName = NullString{std::string(300000, 'x'), true};
  cases[2].TblSccmServerServerName = S("SCCM01");
  cases[2].TblSccmServerLastScanDate = NullTime{TimeValue{1714557600, 5, 3600}, true};
  cases[2].ScanSccm = true;
  // The packed form leaves out a date that is not valid, so the 99 does not come back; only the
  // JSON comparison covers this field.
  cases[3].TblSccmServerLastScanDate.Time.seconds = 99;  // not valid: written as null
  AssetDetailEntries packed;
  // Case 2 fills a block each time, so case 3 opens the next: the blocks hold cases 0 to 2, then
  // three times 3, 0, 1, 2, and last a single 3. Take thus crosses four block ends.
  for (int round = 0; round < 4; ++round) {  // over 1 MiB: several blocks
    for (const auto& c : cases) packed.Add(c);
  }
  EXPECT_EQ(packed.Size(), 16u);
  for (int round = 0; round < 4; ++round) {
    for (const auto& c : cases) {
      LsAllAssetDetailStruct back;
      ASSERT_TRUE(packed.Take(back));
      EXPECT_EQ(Json::ToJson(back), Json::ToJson(c));
      // Compared directly as well, because the JSON writes null for an invalid value and would
      // hide a lost -7 or a lost text.
      EXPECT_EQ(back.TblAssetsAssetID, c.TblAssetsAssetID);
      EXPECT_EQ(back.TblAssetsFQDN, c.TblAssetsFQDN);
    }
  }
  LsAllAssetDetailStruct none;
  EXPECT_FALSE(packed.Take(none));
  EXPECT_TRUE(packed.Empty());
}

TEST_F(AssetDetailTest, DetailListFailuresAnswerWithTheirStepsLine) {
  Exec(kInventory);
  // The second text puts 'x' where an integer id is scanned, and the fourth gives five columns
  // where the plan has six. Both therefore fail on a row, after the query itself succeeded and the
  // detail threads started.
  struct Case {
    const char* key;
    std::string text;
    const char* line;
  } cases[] = {
      {"LSAllAssetID", "SELECT nothing FROM nowhere", "ERROR: Sql query ["},
      {"LSAllAssetID", "SELECT 'x', NULL, NULL, NULL", "ERROR: Sql query1 ["},
      {"LSAllAssetIDSccm", "SELECT nothing FROM nowhere", "ERROR: Sql query2 ["},
      {"LSAllAssetIDSccm", "SELECT 1, NULL, NULL, NULL, NULL", "ERROR: Sql query ["},
  };
  for (const Case& c : cases) {
    UseCatalogue(CatalogueWith({{c.key, c.text}}));
    AssetDetailList list = ReadAllAssetDetail(cfg_);
    EXPECT_EQ(list.Entries.Status, 500) << c.key;
    // rfind from position 0 tests for a prefix, which leaves the error text behind the bracket out
    // of the comparison.
    EXPECT_EQ(list.Entries.Message.rfind(c.line, 0), 0u) << list.Entries.Message;
    // In the SCCM cases the three Lansweeper entries were already packed; Fail has to discard
    // them.
    EXPECT_TRUE(list.Packed.Empty());
  }
}

// A failed reading of the facts does not fail the list: they are dropped as a whole, so asset 1
// keeps its own empty serial instead of BIOS1.
TEST_F(AssetDetailTest, DetailListWithoutSccmFacts) {
  Exec(kInventory);
  UseCatalogue(CatalogueWith({{"ScanBySccm", "SELECT nothing FROM nowhere"}}));
  AssetDetailList list = ReadAllAssetDetail(cfg_);
  ASSERT_EQ(list.Entries.Status, 200);
  LsAllAssetDetailStruct first;
  ASSERT_TRUE(list.Next(first));
  EXPECT_FALSE(first.ScanSccm);
  EXPECT_FALSE(first.TblSccmServerServerName.Valid);
  EXPECT_EQ(first.TblAssetCustomSerialnumber, S(""));
}

// No rows are inserted, and both asset queries succeed without entries; 404 is decided only after
// both have run and the detail tasks have ended.
TEST_F(AssetDetailTest, DetailListEmptyIsNotFound) {
  AssetDetailList list = ReadAllAssetDetail(cfg_);
  EXPECT_EQ(list.Entries.Status, 404);
  EXPECT_EQ(list.Entries.Message, "WARNING: Items not found");
}

}  // namespace
}  // namespace Calvorex
