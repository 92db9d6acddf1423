/*
 * Runs the user list, its streamed reply and the single-user lookup against a small database, with
 * a fake directory in place of PowerShell. The fixture points the filter and customisation files
 * into the test's own folder, and a test writes the file it needs. Most cases load kInventory and
 * compare names, attached machines or log lines; the failure cases swap one query of the catalogue
 * for a broken or empty one. The streamed reply is checked against the list that GetUserSmallList
 * builds, so the two ways of attaching machines are held to the same text.
 */
#include "calvorexLS/user_inventory.hpp"

#include <gtest/gtest.h>

#include "calvorexAD/user_integration.hpp"
#include "calvorexLS/user_handlers.hpp"
#include "platform/host_name.hpp"
#include "tests/support/list_fixture.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

using Testing::CatalogueText;
using Testing::CatalogueWith;
using Testing::LinesWith;
using Testing::Replaced;

// Builds a valid value, so a comparison with it fails on a null as well as on a different text.
NullString S(const char* s) { return NullString{s, true}; }
NullInt64 I(int64_t v) { return NullInt64{v, true}; }

// Two users named jdoe in different domains; logons of a user on an asset
// that is gone (ghost on 99); user names and OUs for the filter.
constexpr const char* kInventory = R"(
INSERT INTO tblAssets (AssetID, AssetName) VALUES (1, NULL);
INSERT INTO tblAssets (AssetID, AssetName) VALUES (2, NULL);
INSERT INTO tblAssets (AssetID, AssetName) VALUES (3, NULL);
INSERT INTO tblADusers (ADuserID, Username, Userdomain, OU, C, Country, Countrycode, PictureByte) VALUES
  (1, 'jdoe', 'CORP', 'OU=Users,DC=corp', 'it', 'Italia', '39', X'FFD80010');
INSERT INTO tblADusers (ADuserID, Username, Userdomain, OU, C) VALUES (2, 'asmith', 'CORP', 'OU=Service Accounts,DC=corp', 'FR');
INSERT INTO tblADusers (ADuserID, Username, Userdomain, OU) VALUES (3, 'jdoe', 'OTHER', NULL);
INSERT INTO tblADusers (ADuserID, Username, Userdomain, OU, C) VALUES (4, 'bnull', 'CORP', NULL, NULL);
INSERT INTO tblADusers (ADuserID, Username, Userdomain, OU) VALUES (5, 'ghost', 'CORP', 'ou=service accounts,dc=corp');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (1, 1, 'jdoe', 'CORP');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (2, 1, 'jdoe', 'CORP');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (3, 1, 'jdoe', 'CORP');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (4, 2, 'jdoe', 'CORP');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (5, 2, 'asmith', 'CORP');
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain) VALUES (6, 99, 'ghost', 'CORP');
)";

// A directory that answers every command with output (or fails).
PsExec Directory(std::string output, bool fail = false, std::vector<std::string>* commands = nullptr) {
  // Captures the output by copy, so the result can outlive the arguments. The commands vector is
  // only pointed to and must live as long as the executor is used. For the list, the push happens
  // on another thread, so read the vector only after the call has returned.
  return [output, fail, commands](const std::string& command, const std::vector<std::string>&) {
    if (commands) commands->push_back(command);
    PsResult r;
    if (fail)
      r.error = Error("exit status 1: Get-ADUser : Unable to contact the server");
    else
      r.output = output;
    return r;
  };
}

// One account as a bare object; tests that need a list put brackets around it. The two counters
// differ (1 and 2), so fields mixed up in the merge would show.
constexpr const char* kJdoe =
    R"({"SamAccountName":"jdoe","Enabled":true,"SID":{"BinaryLength":28,"Value":"S-1-5-21-1"},)"
    R"("DistinguishedName":"CN=John Doe,DC=corp","ObjectClass":"user","ObjectGuid":"a3d0","BadLogonCount":1,)"
    R"("badPwdCount":2,"CannotChangePassword":true})";

class UserInventoryTest : public Testing::ListTest {
 protected:
  void SetUp() override {
    // Comes first because the paths below are built on root_, which belongs to the base fixture.
    ListTest::SetUp();
    filter_ = (root_ / "log" / "userFilter.conf").string();
    custom_ = (root_ / "cfg" / "custom.json").string();
  }
  // The default directory prints nothing, which the list takes as no accounts, so tests about
  // other things see only database values.
  ListResult<LsUserSmallStruct> List(const PsExec& exec = Directory("")) {
    return GetUserSmallList(cfg_, exec, filter_, custom_);
  }
  static std::vector<std::string> Names(const ListResult<LsUserSmallStruct>& r) {
    std::vector<std::string> out;
    // The domain is part of the text because two users are named jdoe and the name alone would not
    // show which one is missing or out of order.
    for (const auto& u : r.Records) out.push_back(u.Username.String + "@" + u.Userdomain.String);
    return out;
  }
  std::string filter_, custom_;
};

// Logon rows 1 to 3 put jdoe on asset 1 and row 4 on asset 2. Grouped by asset they become two
// entries, so two machines are expected, with counts 3 and 1.
TEST_F(UserInventoryTest, UserListAttachesMachines) {
  Exec(kInventory);
  ListResult<LsUserSmallStruct> r = List();
  ASSERT_EQ(r.Status, 200) << r.Message;
  ASSERT_EQ(Names(r), (std::vector<std::string>{"jdoe@CORP", "asmith@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}));
  const auto& jdoe = r.Records[0];
  ASSERT_TRUE(jdoe.TblCPlogoninfo);
  ASSERT_EQ(jdoe.TblCPlogoninfo->size(), 2u);
  EXPECT_EQ((*jdoe.TblCPlogoninfo)[0].TblAssetsAssetID, I(1));
  EXPECT_EQ((*jdoe.TblCPlogoninfo)[0].TblCPlogoninfoCount, I(3));
  EXPECT_EQ((*jdoe.TblCPlogoninfo)[1].TblCPlogoninfoCount, I(1));
  EXPECT_EQ(r.Records[2].TblCPlogoninfo->size(), 2u);  // logons match by name, whatever the domain
  EXPECT_FALSE(r.Records[3].TblCPlogoninfo);           // no logon: null, not []
  EXPECT_FALSE(r.Records[4].TblCPlogoninfo);           // logons on an asset that is gone
  std::string json = Json::ToJson(jdoe);
  // The stored bytes FF D8 00 10 come out as base64: the first three give /9gA and the last one
  // gives EA==.
  EXPECT_NE(json.find(R"("TblADusersPictureByte":"/9gAEA==")"), std::string::npos) << json;
  // The directory said nothing about this user, and the counter is then written as 0, not as null.
  EXPECT_NE(json.find(R"("badPwdCount":0)"), std::string::npos);
  EXPECT_NE(Json::ToJson(r.Records[3]).find(R"("TblADusersPictureByte":null)"), std::string::npos);
  EXPECT_NE(Json::ToJson(r.Records[3]).find(R"("TblCPlogoninfo":null)"), std::string::npos);
}

TEST_F(UserInventoryTest, UserListFilterFileRules) {
  Exec(kInventory);
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::vector<std::string> users;
  } cases[] = {
      {"no file", nullptr, {"jdoe@CORP", "asmith@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}},
      {"empty file", "", {"jdoe@CORP", "asmith@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}},
      // Equal OU out; another letter case and a null OU stay.
      {"LF", "OU=Elsewhere\nOU=Service Accounts,DC=corp\n", {"jdoe@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}},
      {"CR LF",
       "OU=Elsewhere\r\nOU=Service Accounts,DC=corp\r\n",
       {"jdoe@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}},
      {"partial text is no match",
       "OU=Service Accounts",
       {"jdoe@CORP", "asmith@CORP", "jdoe@OTHER", "bnull@CORP", "ghost@CORP"}},
  };
  for (const Case& c : cases) {
    // The file of the previous case would otherwise still be there, and the case without a file
    // would test the wrong thing.
    std::filesystem::remove(filter_);
    // A null content and an empty one are different cases: no file at all, and a file without
    // lines.
    if (c.content) Testing::WriteText(filter_, c.content);
    EXPECT_EQ(Names(List()), c.users) << c.name;
  }
  // A line beyond the limit makes the file unreadable: no filter at all.
  Testing::WriteText(filter_, "OU=Service Accounts,DC=corp\n" + std::string(kMaxLineLength + 1, 'x') + "\n");
  // The first line on its own would drop asmith and leave four users. Five show that the lines
  // read before the overlong one are discarded too.
  EXPECT_EQ(List().Records.size(), 5u);
  // Everybody filtered out.
  Exec("UPDATE tblADusers SET OU = 'OU=Gone';");
  // The update above gives the users one OU, including those that had none; a null OU would have
  // kept them in the list. The line has no line end and must count all the same.
  Testing::WriteText(filter_, "OU=Gone");
  ListResult<LsUserSmallStruct> none = List();
  EXPECT_EQ(none.Status, 404);
  EXPECT_EQ(none.Message, "WARNING: Items not found");
}

TEST_F(UserInventoryTest, UserListDirectoryStateToFirstUserOfAName) {
  Exec(kInventory);
  std::vector<std::string> commands;
  ListResult<LsUserSmallStruct> r = List(Directory(std::string("[") + kJdoe + "]", false, &commands));
  ASSERT_EQ(r.Status, 200);
  // One command serves the whole list, however many users it holds.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0],
            "Get-ADUser -Filter *|Select-Object SamAccountName,Enabled,SID,DistinguishedName,ObjectClass,ObjectGuid,"
            "BadLogonCount,badPwdCount,CannotChangePassword|ConvertTo-Json");
  const auto& first = r.Records[0];
  EXPECT_TRUE(first.Enabled);
  EXPECT_EQ(first.SIDValue, "S-1-5-21-1");
  EXPECT_EQ(first.DistinguishedName, "CN=John Doe,DC=corp");
  EXPECT_EQ(first.BadLogonCount, 1);
  EXPECT_EQ(first.BadPwdCount, 2);
  EXPECT_TRUE(first.CannotChangePassword);
  // Accounts are matched by name without a domain, so a single account must not be given to both
  // users named jdoe; the first in row order gets it.
  EXPECT_FALSE(r.Records[2].Enabled);  // the second jdoe
  EXPECT_EQ(r.Records[2].SIDValue, "");

  // One account alone is printed as a bare object: taken as a list of one.
  EXPECT_EQ(List(Directory(std::string(kJdoe) + "\r\n")).Records[0].SIDValue, "S-1-5-21-1");
  // No account: nothing merged, nothing logged.
  EXPECT_EQ(List(Directory("")).Records[0].SIDValue, "");
  // Covers the runs above together: neither the bare object nor the empty output may be reported
  // as bad JSON.
  EXPECT_TRUE(LinesWith(LogLines(), "Unable to parse json").empty());
}

// A directory that fails or prints nonsense costs the list its account state only. The status
// stays 200 and the trouble shows up as one log line.
TEST_F(UserInventoryTest, UserListDirectoryFailures) {
  Exec(kInventory);
  ListResult<LsUserSmallStruct> r = List(Directory("not json"));
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(r.Records[0].SIDValue, "");
  auto parse = LinesWith(LogLines(), "ERROR: Unable to parse json - (not json) [");
  EXPECT_EQ(parse.size(), 1u);
  r = List(Directory("", true));
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(LinesWith(LogLines(), "ERROR: Get-ADUser command [exit status 1").size(), 1u);
}

// The route writes each machine once as JSON text and copies it into the
// users: the reply is the JSON of the list with the machines attached, in
// both layouts, across many pieces, whatever the texts hold.
TEST_F(UserInventoryTest, UserListReplyIsTheListWithItsMachines) {
  // The texts set below imitate the very places where machines and counts are inserted. Inside a
  // JSON string their quotes are escaped, so a search for the real key must pass over them. The
  // recursive queries add 291 users (10 to 300), spread evenly over three assets, so that 97 of
  // them share each machine and the reply is long enough to be sent in pieces.
  Exec(kInventory);
  Exec(R"(
UPDATE tblAssets SET AssetName = 'pc ","TblCPlogoninfoCount":null,"x":"' WHERE AssetID = 1;
UPDATE tblADusers SET Description = 'a ","TblCPlogoninfo":null
second line' WHERE ADuserID = 1;
INSERT INTO tblADusers (ADuserID, Username, Userdomain)
  WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 300) SELECT i, 'u' || i, 'CORP' FROM n;
INSERT INTO tblCPlogoninfo (CPlogoninfoID, AssetID, Username, Domain)
  WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 300) SELECT i, 1 + i % 3, 'u' || i, 'CORP' FROM n;
)");
  const PsExec directory = Directory(std::string("[") + kJdoe + "]");
  // The expected value comes from the other path, where whole records are copied into the users
  // and written by the ordinary JSON code.
  ListResult<LsUserSmallStruct> whole = List(directory);
  ASSERT_EQ(whole.Status, 200);
  for (const char* query : {"", "pretty"}) {
    Web::Request req;
    req.query = query;
    Web::Response r = UserListReply(req, ReadUserList(cfg_, directory, filter_, custom_));
    ASSERT_TRUE(r.stream);
    const Testing::StreamedBody read = Testing::ReadStream(r);
    ASSERT_FALSE(read.aborted);
    // Guards the test itself: with a reply in one or two pieces, the joins between pieces would
    // hardly be tried.
    EXPECT_GT(read.pieces, 3u);
    EXPECT_EQ(read.body, Web::JsonReply(req, 200, whole.Records).body) << query;
  }
}

TEST_F(UserInventoryTest, UserListCustomisationForThisHost) {
  Exec(kInventory);
  std::string host;
  ASSERT_FALSE(Platform::HostName(host));
  std::string lower;
  // The cast matters because tolower is undefined for a negative char. The lower-case name in the
  // file must match the host whatever case the system reports.
  for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The second entry belongs to another host and names FR, the code of asmith, so a correction
  // taken without regard to the host would show up in record 1.
  Testing::WriteText(custom_,
                     R"([{"hostname": ")" + lower + R"(", "custom": [{"c": "IT", "Co": "Italy", "CountryCode": "380"}]},
    {"hostname": "some-other-host", "custom": [{"c": "FR", "Co": "Frankreich", "CountryCode": "250"}]}])");
  ListResult<LsUserSmallStruct> r = List();
  ASSERT_EQ(r.Status, 200);
  EXPECT_EQ(r.Records[0].TblADusersCountry, S("Italy"));  // "it" against "IT"
  EXPECT_EQ(r.Records[0].TblADusersCountrycode, S("380"));
  EXPECT_FALSE(r.Records[1].TblADusersCountry.Valid);  // FR: only another host has it
  EXPECT_FALSE(r.Records[3].TblADusersCountry.Valid);  // null code: no item with an empty c

  // A file that cannot be parsed corrects nothing: the country from the database stays and one
  // line is logged.
  Testing::WriteText(custom_, "not json");
  r = List();
  EXPECT_EQ(r.Records[0].TblADusersCountry, S("Italia"));
  EXPECT_EQ(LinesWith(LogLines(), "ERROR: ERR: Unable to read custom file, please check your params").size(), 1u);
}

TEST_F(UserInventoryTest, UserListNotFoundAndFailureLines) {
  Exec(kInventory);
  // Each case replaces one query and leaves the rest of the catalogue intact, so the expected line
  // also tells which step failed. The two LSUserLogon cases separate a query that cannot run from
  // one whose rows do not fit the record.
  struct Case {
    const char* key;
    std::string text;
    int status;
    const char* line;
  } cases[] = {
      {"LSUserSmall", "SELECT nothing FROM nowhere", 500, "ERROR: Sql query ["},
      {"LSUserLogon", "SELECT nothing FROM nowhere", 500, "ERROR: Sql query Logon ["},
      {"LSUserLogon", "SELECT 'x', 'not a number', 1", 500, "ERROR: Sql query Scan Logon ["},
      {"LSUserSmall", Replaced(CatalogueText("LSUserSmall"), "u.LastLogon", "u.LastLogon, 1"), 500,
       "ERROR: Sql query Scan User ["},
      // Users exist, but the asset list is empty: its own 404.
      {"LSAllAssetFull", Replaced(CatalogueText("LSAllAssetFull"), "ORDER BY a.AssetID", "WHERE 1 = 0"), 404,
       "WARNING: Items not found"},
  };
  for (const Case& c : cases) {
    UseCatalogue(CatalogueWith({{c.key, c.text}}));
    ListResult<LsUserSmallStruct> r = List();
    EXPECT_EQ(r.Status, c.status) << c.key;
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // error text behind the bracket open.
    EXPECT_EQ(r.Message.rfind(c.line, 0), 0u) << r.Message;
    EXPECT_TRUE(r.Records.empty());
  }
}

// Looks up four names: one with machines and an account, one whose asset is gone, one without
// logons and one that does not exist.
TEST_F(UserInventoryTest, UserFullOneUser) {
  Exec(kInventory);
  std::vector<std::string> commands;
  UserFullResult r = GetUserFullInfo(cfg_, "jdoe", Directory(kJdoe, false, &commands));
  ASSERT_EQ(r.Status, 200) << r.Message;
  EXPECT_EQ(r.User.TblADusersUserdomain, S("OTHER"));  // the last row stands
  ASSERT_TRUE(r.User.TblCPlogoninfo);
  // The row that stands is the one of OTHER, yet the machines come from logons in CORP: logons are
  // looked up by name here as well. Four logon rows on two assets make two records.
  ASSERT_EQ(r.User.TblCPlogoninfo->size(), 2u);
  EXPECT_EQ((*r.User.TblCPlogoninfo)[0].TblCPlogoninfoCount, I(3));
  EXPECT_EQ(r.User.SIDValue, "S-1-5-21-1");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0],
            "Get-ADUser -Filter 'SamAccountName -eq \"jdoe\"'|Select-Object SamAccountName,Enabled,SID,"
            "DistinguishedName,ObjectClass,ObjectGuid,BadLogonCount,badPwdCount,CannotChangePassword|ConvertTo-Json");

  // Logons on an asset that is gone: its all-null record is attached anyway.
  r = GetUserFullInfo(cfg_, "ghost", Directory(""));
  ASSERT_EQ(r.Status, 200);
  // The list leaves the same user's machines null; the single lookup attaches one record for the
  // entry even though asset 99 does not exist.
  ASSERT_EQ(r.User.TblCPlogoninfo->size(), 1u);
  EXPECT_FALSE((*r.User.TblCPlogoninfo)[0].TblAssetsAssetID.Valid);
  EXPECT_FALSE((*r.User.TblCPlogoninfo)[0].TblCPlogoninfoCount.Valid);
  EXPECT_EQ(LinesWith(LogLines(), "ERROR: Unable to parse json - () [").size(), 1u);  // no such account

  // The user exists but never logged on, so the machine list stays null and is not an empty array.
  r = GetUserFullInfo(cfg_, "bnull", Directory(""));
  ASSERT_EQ(r.Status, 200);
  EXPECT_FALSE(r.User.TblCPlogoninfo);

  // The item is compared as one whole name, quotes included. Read as part of the query text, it
  // would match rows and not give 404.
  r = GetUserFullInfo(cfg_, "nobody' OR '1'='1", Directory(""));
  EXPECT_EQ(r.Status, 404);
  EXPECT_EQ(r.Message, "WARNING: Item not found");
}

TEST(UserIntegrationCommand, NameIsALiteralInsideTheFilter) {
  // PowerShell writes a single quote inside a single-quoted text as two, so o'brien becomes
  // o''brien and the filter does not end early.
  EXPECT_EQ(UserIntegrationOneCommand("o'brien"),
            "Get-ADUser -Filter 'SamAccountName -eq \"o''brien\"'|Select-Object SamAccountName,Enabled,SID,"
            "DistinguishedName,ObjectClass,ObjectGuid,BadLogonCount,badPwdCount,CannotChangePassword|ConvertTo-Json");
  // The name also sits in double quotes within the filter, so these are doubled as well: a" -or "1
  // stays one name and adds no second condition.
  EXPECT_NE(UserIntegrationOneCommand("a\" -or \"1").find("'SamAccountName -eq \"a\"\" -or \"\"1\"'"),
            std::string::npos);
}

}  // namespace
}  // namespace Calvorex
