/*
 * Tests the session table, its cancellation handles, the time format and the state file. Most of
 * them work on the one process-wide table, so they fill it with SetTable and empty it again at the
 * end, to leave nothing for the next test. The file tests share a fixture that points the
 * configuration at a file in a test folder and lets them read the log, since load errors are
 * visible only there.
 */
#include "calvorex/nat_sessions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/rc_fixture.hpp"

namespace Calvorex {
namespace {

namespace fs = std::filesystem;

// StartRC stays zero and Message empty, as a record has them before anything fills them in.
InfoNatStruct Rec(std::string item, int64_t item_port, int64_t port, std::string bind_ip = "", std::string uuid = "") {
  InfoNatStruct r;
  r.ItemName = std::move(item);
  r.ItemPort = item_port;
  r.BindPort = port;
  r.BindIP = std::move(bind_ip);
  r.UuidCtx = std::move(uuid);
  return r;
}

// Replaces the whole table with records that have no handle. Clear takes the mutex itself, so it
// must come before Lock; the other way round it would deadlock.
void SetTable(std::vector<InfoNatStruct> sessions) {
  NatSessions().Clear();
  NatTable::Locked table = NatSessions().Lock();
  for (auto& s : sessions) table.Add(std::move(s));
}

// Both ways to "missing" are covered: 5 in {1, 3, 7} is settled early at 7, while 9 runs off the
// end. A duplicated value still counts as present.
TEST(NatSessions, MissInArray) {
  struct Case {
    int64_t value;
    std::vector<int64_t> sorted;
    bool missing;
  } cases[] = {
      {5, {}, true},         {5, {5}, false},      {5, {1, 3, 7}, true},
      {7, {1, 3, 7}, false}, {9, {1, 3, 7}, true}, {1, {1, 1, 2}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MissInArray(c.value, c.sorted), c.missing) << c.value;
}

// The "no gap" case lists 6001 before 6000 on purpose: without sorting, the search for 6000 would
// meet 6001 first and call 6000 free. A known pair keeps its port even below the first one (5000),
// whereas for a new pair records at 100 and 200 block nothing.
TEST(NatSessions, GetNatPort) {
  ConfigStruct cfg;
  cfg.FirstNatPort = 6000;
  struct Case {
    const char* label;
    std::vector<InfoNatStruct> table;
    std::string item;
    int64_t item_port;
    int64_t port;
  } cases[] = {
      {"empty table", {}, "pc", 5900, 6000},
      {"gap above the first", {Rec("a", 5900, 6000), Rec("b", 5900, 6002)}, "pc", 5900, 6001},
      {"no gap", {Rec("a", 5900, 6001), Rec("b", 5900, 6000)}, "pc", 5900, 6002},
      {"pair keeps its port below the first", {Rec("a", 5900, 6000), Rec("pc", 5900, 5000)}, "pc", 5900, 5000},
      {"ports below the first play no part", {Rec("a", 5900, 100), Rec("b", 5900, 200)}, "pc", 5900, 6000},
      {"name compared case-sensitively", {Rec("PC", 5900, 6000)}, "pc", 5900, 6001},
      {"another port of the same item", {Rec("pc", 3389, 6000)}, "pc", 5900, 6001},
      {"first record of a duplicated pair", {Rec("pc", 5900, 6005), Rec("pc", 5900, 6006)}, "pc", 5900, 6005},
  };
  for (const auto& c : cases) {
    SetTable(c.table);
    EXPECT_EQ(GetNatPort(c.item, c.item_port, cfg), c.port) << c.label;
  }
  SetTable({});
}

TEST(NatSessions, DelKeepsOrderAndCloseWithoutHandle) {
  // The pair ("a", 1) is there twice, so deleting it must take port 10 only and leave 11, 12, 13
  // in that order.
  SetTable({Rec("a", 1, 10), Rec("b", 1, 11), Rec("a", 1, 12), Rec("c", 1, 13)});
  EXPECT_TRUE(CloseSessionNat("a", 1)) << "a loaded record without a running forwarding";
  EXPECT_TRUE(DelSessionNat("a", 1));
  auto t = NatSessionsSnapshot();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].BindPort, 11);
  EXPECT_EQ(t[1].BindPort, 12);
  EXPECT_EQ(t[2].BindPort, 13);
  EXPECT_FALSE(DelSessionNat("zz", 1));
  EXPECT_FALSE(CloseSessionNat("zz", 1));
  SetTable({});
}

TEST(NatSessions, CloseCancelsTheRecordsHandleOnly) {
  auto mine = std::make_shared<CancelContext>();
  auto other = std::make_shared<CancelContext>();
  int closed = 0;
  // Stands in for closing a listener: the counter shows that the action ran, and how often.
  mine->AfterDone([&] { ++closed; });
  {
    // The braces end the Locked object before CloseSessionNat below, which takes the same mutex.
    NatSessions().Clear();
    NatTable::Locked table = NatSessions().Lock();
    // The id is given twice, in the record and in its handle, because Close goes from one to the
    // other by it. The lambda holds its own shared pointer, so the context outlives the handle's
    // removal.
    table.Add(Rec("pc", 5900, 6000, "", "u-1"), {"u-1", mine, [mine] { mine->Cancel(); }});
    table.Add(Rec("pc2", 5900, 6001, "", "u-2"), {"u-2", other, [other] { other->Cancel(); }});
  }
  EXPECT_TRUE(CloseSessionNat("pc", 5900));
  EXPECT_TRUE(mine->Done());
  EXPECT_EQ(closed, 1) << "the forwarding is closed before CloseSessionNat returns";
  EXPECT_FALSE(other->Done());
  EXPECT_EQ(NatSessionsSnapshot().size(), 2u) << "the record stays";
  // The handle has left the table by now, so this goes straight to the context, which is done and
  // has no actions left.
  mine->Cancel();
  EXPECT_EQ(closed, 1) << "cancelling twice has no effect";
  SetTable({});
}

TEST(NatSessions, StateFileLayout) {
  EXPECT_EQ(EncodeNatFile({}), "[]");
  InfoNatStruct a = Rec("pc<1>&", 5900, 6000, "127.0.0.1", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  a.StartRC.Time = *ParseRfc3339("2021-05-10T14:03:07.120000000+02:00");
  InfoNatStruct b = Rec("pc2", 3389, 6001);
  b.StartRC.Time = *ParseRfc3339("2021-05-10T12:03:07Z");
  EXPECT_EQ(EncodeNatFile({a, b}),
            "[\n"
            " {\n"
            "  \"item_name\": \"pc\\u003c1\\u003e\\u0026\",\n"
            "  \"item_port\": 5900,\n"
            "  \"port\": 6000,\n"
            "  \"bind_ip\": \"127.0.0.1\",\n"
            "  \"startrc\": \"2021-05-10T14:03:07.12+02:00\",\n"
            "  \"message\": \"\",\n"
            "  \"uuid_ctx\": \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\"\n"
            " },\n"
            " {\n"
            "  \"item_name\": \"pc2\",\n"
            "  \"item_port\": 3389,\n"
            "  \"port\": 6001,\n"
            "  \"bind_ip\": \"\",\n"
            "  \"startrc\": \"2021-05-10T12:03:07Z\",\n"
            "  \"message\": \"\",\n"
            "  \"uuid_ctx\": \"\"\n"
            " }\n"
            "]");
  std::vector<InfoNatStruct> back;
  // An Error tests true when something failed, so ASSERT_FALSE means success here and below.
  ASSERT_FALSE(DecodeNatFile(EncodeNatFile({a, b}), back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], a);
  EXPECT_EQ(back[1], b);
}

// Accepted times are written back and compared, which shows that trailing zeros go and that +00:00
// comes out as Z. Among the rejected ones, 2021-02-29 fails as 2021 is no leap year, the time
// without a zone has 19 characters instead of at least 20, and a fraction needs one to nine
// digits.
TEST(NatSessions, StartTimeText) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  } cases[] = {
      {"2021-05-10T14:03:07.123456789+02:00", "2021-05-10T14:03:07.123456789+02:00"},
      {"2021-05-10T14:03:07.100-05:30", "2021-05-10T14:03:07.1-05:30"},
      {"2021-05-10T14:03:07.000Z", "2021-05-10T14:03:07Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59Z"},
      {"2021-05-10 14:03:07Z", nullptr},
      {"2021-05-10T14:03:07", nullptr},
      {"2021-05-10", nullptr},
      {"2021-02-29T14:03:07Z", nullptr},
      {"2021-05-10T24:03:07Z", nullptr},
      {"2021-05-10T14:03:07.1234567891Z", nullptr},
      {"2021-05-10T14:03:07.Z", nullptr},
      {"2021-05-10T14:03:07+0200", nullptr},
      {"2021-05-10T14:03:07Zjunk", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseRfc3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
      // The result is empty here, so it must not be dereferenced below.
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(FormatRfc3339(*t, -1), c.out) << c.in;
  }
}

TEST(NatSessions, StateFileReading) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    size_t count;
  } cases[] = {
      {"empty list", "[]", true, 0},
      {"keys in any case, unknown keys, missing keys", R"([{"ITEM_NAME":"pc","Port":6000,"extra":[1,{"x":2}]}])", true,
       1},
      {"escaped and plain html characters", R"([{"item_name":"a\u003cb","bind_ip":"<&>"}])", true, 1},
      {"startrc not RFC 3339", R"([{"item_name":"pc","startrc":"2021-05-10 14:03:07"}])", false, 0},
      {"port as text", R"([{"port":"6000"}])", false, 0},
      {"an object, not a list", R"({"item_name":"pc"})", false, 0},
      {"truncated", R"([{"item_name":"pc")", false, 0},
      {"empty file", "", false, 0},
  };
  for (const auto& c : cases) {
    std::vector<InfoNatStruct> out;
    Error e = DecodeNatFile(c.text, out);
    // Both sides are true for success; the error's text is printed when they differ.
    EXPECT_EQ(!e, c.ok) << c.label << ": " << e.Text();
    if (c.ok) {
      EXPECT_EQ(out.size(), c.count) << c.label;
    }
  }
  std::vector<InfoNatStruct> out;
  ASSERT_FALSE(DecodeNatFile(R"([{"ITEM_NAME":"pc","Port":6000,"extra":1}])", out));
  EXPECT_EQ(out[0].ItemName, "pc");
  EXPECT_EQ(out[0].BindPort, 6000);
  // ReadValue is not called for a missing key, so the time keeps its zero default.
  EXPECT_TRUE(out[0].StartRC.Time.IsZero());
  ASSERT_FALSE(DecodeNatFile(R"([{"item_name":"a\u003cb"}])", out));
  EXPECT_EQ(out[0].ItemName, "a<b");
}

// Gives each test its own cfg_ and an empty table. The base class is set up first and torn down
// last, so the table is emptied while the log folder is still in use.
class NatFileTest : public Testing::LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    cfg_.CxJsonFile = (root_ / "nat.json").string();
    SetTable({});
  }
  void TearDown() override {
    SetTable({});
    LogDirTest::TearDown();
  }
  // The temporary stream is closed at the end of the statement, so the content is on file before
  // the test loads it. Binary mode keeps the bytes as given.
  void Write(const std::string& text) { std::ofstream(cfg_.CxJsonFile, std::ios::binary) << text; }
  std::string File() const { return ReadFile(cfg_.CxJsonFile); }
  ConfigStruct cfg_;
};

TEST_F(NatFileTest, LoadOutcomes) {
  struct Case {
    const char* label;
    const char* content;  // nullptr: no file
    size_t sessions;
    const char* logged;  // expected log text, or "" for none
  } cases[] = {
      {"first start", nullptr, 0, "ERROR: ERR: Unable to read Nat file, please check it [cannot open "},
      {"empty list", "[]", 0, ""},
      {"bad time", R"([{"item_name":"pc","startrc":"soon"}])", 0,
       "ERROR: ERR: Unable to parse Nat file, please check it ["},
      {"two sessions", R"([{"item_name":"a","port":6000},{"item_name":"b","port":6001}])", 2, ""},
  };
  for (const auto& c : cases) {
    // Each case starts without a file; remove does not mind when there is none, and a null content
    // leaves it that way.
    fs::remove(cfg_.CxJsonFile);
    if (c.content) Write(c.content);
    std::string before = Log();
    LoadNatFile(cfg_);
    // The log grows from case to case, so only the part added by this load is looked at.
    std::string added = Log().substr(before.size());
    EXPECT_EQ(NatSessionsSnapshot().size(), c.sessions) << c.label;
    if (*c.logged) {
      EXPECT_NE(added.find(c.logged), std::string::npos) << c.label << ": " << added;
      EXPECT_EQ(File(), "[]") << c.label << ": the file is rewritten empty";
    } else {
      EXPECT_EQ(added, "") << c.label;
    }
  }
}

TEST_F(NatFileTest, SaveReplacesAtomicallyWithMode0644) {
  // With this mask a newly made file would get no rights for group and others, and the old file is
  // set to 0600 as well. A result of 0644 therefore shows that the mode is set explicitly. The
  // mask belongs to the whole process, so it is restored before the assertions, which may leave
  // the test early.
  mode_t old = ::umask(077);
  Write("old content");
  ::chmod(cfg_.CxJsonFile.c_str(), 0600);
  SetTable({Rec("pc", 5900, 6000)});
  SaveNatFile(cfg_);
  ::umask(old);
  std::vector<InfoNatStruct> back;
  ASSERT_FALSE(DecodeNatFile(File(), back));
  EXPECT_EQ(back, NatSessionsSnapshot());
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.CxJsonFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The temporary file must have become the real one, not been left beside it.
  EXPECT_FALSE(fs::exists(cfg_.CxJsonFile + ".tmp"));
}

TEST_F(NatFileTest, FailedSaveKeepsTableAndOldFile) {
  Write("[]");
  // A directory under the temporary name cannot be opened for writing, not even by root, whom file
  // permissions would not stop.
  fs::create_directory(cfg_.CxJsonFile + ".tmp");  // the new content cannot be written
  SetTable({Rec("pc", 5900, 6000)});
  SaveNatFile(cfg_);
  EXPECT_EQ(NatSessionsSnapshot().size(), 1u);
  EXPECT_EQ(File(), "[]") << "the old file stays whole";
  EXPECT_EQ(Log(), "") << "a failed save is not reported";
  // A second way to fail: the folder itself is absent, so there is no old file to keep, and the
  // table must still survive.
  cfg_.CxJsonFile = (root_ / "missing-folder" / "nat.json").string();
  SaveNatFile(cfg_);
  EXPECT_EQ(NatSessionsSnapshot().size(), 1u);
}

}  // namespace
}  // namespace Calvorex
