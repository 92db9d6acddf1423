/*
 * Tests the audit trail in two parts: the text of one line, and the file behind Open, Record,
 * Reopen and Close. Those four are free functions working on one trail shared by the process, so a
 * test must not leave it open for the next. The fixture sees to that and gives each test its own
 * folder; most file tests then read the file back and look at its lines.
 */
#include "calvorex/audit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "calvorex/secrets.hpp"

namespace Calvorex::Audit {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The line feed that ends the last line adds no empty element: "a\nb\n" gives two, so the size
// equals the number of entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AuditFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("audit-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Must come before the removal, since Windows cannot delete an open file; it also leaves the
    // trail closed for the next test.
    Close();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(AuditFormat, LineCarriesEveryMemberInOrderAndLeavesOutUnusedOnes) {
  Entry e;
  e.request_id = "req-1";
  e.client = {"portal-01", "1f", "ab12"};
  e.peer = "127.0.0.1:50000";
  e.route = "POST /api/v1/ad/group/:grp/addmember/:sam";
  e.params = {{"grp", "Admins"}, {"sam", "jdoe"}};
  e.status = 200;
  e.duration_ms = 12;
  // 1700000000 is 22:13:20 UTC; the offset of 3600 seconds makes it 23:13:20+01:00, and 123000000
  // nanoseconds become .123.
  const TimeValue t{1700000000, 123000000, 3600};
  EXPECT_EQ(FormatLine(e, t),
            R"({"time":"2023-11-14T23:13:20.123+01:00","event":"request","request_id":"req-1",)"
            R"("client_cn":"portal-01","client_serial":"1f","client_sha256":"ab12","peer":"127.0.0.1:50000",)"
            R"("route":"POST /api/v1/ad/group/:grp/addmember/:sam","params":{"grp":"Admins","sam":"jdoe"},)"
            R"("status":200,"duration_ms":12})"
            "\n");

  Entry ended;  // an event without a request: no caller members
  ended.event = "rc_session_ended";
  ended.local_port = 40000;
  ended.target = "pc1:5900";
  ended.reason = "idle";
  // Status, request id and caller are left out when unset, yet params and duration_ms appear even
  // when empty or zero.
  EXPECT_EQ(FormatLine(ended, TimeValue{0, 0, 0}),
            R"({"time":"1970-01-01T00:00:00Z","event":"rc_session_ended","params":{},"duration_ms":0,)"
            R"("local_port":40000,"target":"pc1:5900","reason":"idle"})"
            "\n");

  Entry odd;  // a parameter with a line break and quotes stays one line of valid JSON
  odd.params = {{"sam", "a\"b\nc"}};
  std::string line = FormatLine(odd, TimeValue{});
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find(R"("sam":"a\"b\nc")"), std::string::npos) << line;
}

TEST_F(AuditFileTest, RecordsOneLinePerEntryWithEverySecretMasked) {
  const fs::path file = dir_ / "audit.log";
  // The three secrets reach the masking by different ways: this one is given to Open, the second
  // travels in its entry, the third is announced by a SecretScope.
  ASSERT_FALSE(Open({file.string(), "", false, {"Cfg-Secret-1"}}));
  EXPECT_TRUE(Enabled());
  Entry e;
  e.params = {{"sam", "Cfg-Secret-1"}};
  Record(e);
  e.params = {{"sam", "Body-Secret-2"}};
  e.secrets = {"Body-Secret-2"};
  Record(e);
  {
    const SecretScope scope({"Scoped-Secret-3"});
    e.params = {{"sam", "x Scoped-Secret-3 y"}};
    Record(e);
  }
  // The trail is still open here, so Record must have handed its line to the file by the time it
  // returns.
  const std::string text = ReadAll(file);
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  for (const char* secret : {"Cfg-Secret-1", "Body-Secret-2", "Scoped-Secret-3"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(lines[2].find(R"("sam":"x ***** y")"), std::string::npos) << lines[2];
}

TEST_F(AuditFileTest, ConcurrentRecordsNeverInterleave) {
  const fs::path file = dir_ / "audit.log";
  ASSERT_FALSE(Open({file.string(), "", false, {}}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      Entry e;
      e.params = {{"thread", std::to_string(t)}, {"pad", std::string(600, 'x')}};
      for (int i = 0; i < 50; ++i) Record(e);
    });
  }
  for (auto& t : threads) t.join();
  auto lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 400u);
  // 8 threads with 50 entries each give the 400 lines. The braces at both ends show lines cut
  // apart by another thread, which the count alone could miss.
  for (const auto& l : lines) {
    ASSERT_EQ(l.front(), '{');
    ASSERT_EQ(l.back(), '}');
  }
}

TEST_F(AuditFileTest, ReopenFollowsARotatedFileAndCloseStopsRecording) {
#ifdef _WIN32
  GTEST_SKIP() << "an open file cannot be moved on Windows";
#endif
  const fs::path file = dir_ / "audit.log";
  ASSERT_FALSE(Open({file.string(), "", false, {}}));
  Entry e;
  e.event = "before";
  Record(e);
  // On POSIX systems the open descriptor follows the file, not the name, so nothing changes for
  // the writer until Reopen opens the path again and creates a new file.
  fs::rename(file, dir_ / "audit.log.1");
  e.event = "between";  // still to the renamed file, as a rotating tool expects
  Record(e);
  Reopen();
  e.event = "after";
  Record(e);
  Close();
  EXPECT_FALSE(Enabled());
  e.event = "closed";
  Record(e);
  auto old_lines = Lines(ReadAll(dir_ / "audit.log.1"));
  auto new_lines = Lines(ReadAll(file));
  ASSERT_EQ(old_lines.size(), 2u);
  // One line only: the entry recorded after Close is dropped.
  ASSERT_EQ(new_lines.size(), 1u);
  EXPECT_NE(new_lines[0].find(R"("event":"after")"), std::string::npos);
}

TEST_F(AuditFileTest, OpenFailuresNameTheSettingAndOpenNothing) {
  Error e = Open({(dir_ / "no-such-dir" / "audit.log").string(), "", false, {}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("audit_file: cannot open ", 0), 0u) << e.Text();
  EXPECT_FALSE(Enabled());
  // The file path is usable this time, so the bad syslog address alone must make Open fail and
  // leave the trail off.
  e = Open({(dir_ / "audit.log").string(), "smtp://host:25", false, {}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("audit_syslog: ", 0), 0u) << e.Text();
  EXPECT_FALSE(Enabled());
}

}  // namespace
}  // namespace Calvorex::Audit
