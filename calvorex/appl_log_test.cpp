/*
 * Checks the application log from both ends: the log file, read back by path, and the JSON
 * entries, captured in a temporary stream. The fixture gives a test its own directory tree and
 * makes its bin directory the current one, because the log path is relative. Many tests take a
 * snapshot of both outputs before a call and examine only what was added after it. The current
 * directory, the logger registry and the process log are shared by the whole process, so SetUp and
 * TearDown must set and restore them around a test.
 */
#include "calvorex/appl_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Logging/tavix_logging.hpp"
#include "calvorex/secrets.hpp"

namespace Calvorex {
namespace {

namespace fs = std::filesystem;

// Runs each test in <tmp>/bin so that "../log/calvorex.log" lands in <tmp>/log.
class ApplLogTest : public ::testing::Test {
 protected:
  // The process id and test name keep test processes running side by side out of one another's
  // directories, and the first removal clears leftovers of an earlier run. The old directory must
  // be read before the change, or TearDown could not go back to it. Resetting the registry makes
  // the test's first ApplLog create its logger anew, at the default level set here.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("appllog-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "log");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "bin");
    json_out_ = std::tmpfile();
    TavixLogging::SetOutputForTesting(json_out_);
    TavixLogging::ResetRegistryForTesting();
    TavixLogging::SetDefaultLevel(TavixLogging::Level::kInfo);
  }
  // The order matters: the logger is taken off json_out_ before that stream is closed, and the
  // process leaves root_/bin before the tree is removed, since some platforms refuse to remove a
  // current directory.
  void TearDown() override {
    ProcessLog::RedirectToStream(stderr);
    ProcessLog::Release();  // an open file cannot be removed on Windows
    TavixLogging::SetOutputForTesting(nullptr);
    TavixLogging::ResetRegistryForTesting();
    std::fclose(json_out_);
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  // A file that does not exist yet reads as an empty string, so a snapshot taken before the first
  // line has size 0.
  std::string LogFile() const {
    std::ifstream in(root_ / "log" / "calvorex.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Flushes before going back to the start, as C streams require between writing and reading.
  // Reading up to the end leaves the position there, so the next entry is appended and does not
  // overwrite an earlier one.
  std::string JsonOut() const {
    std::fflush(json_out_);
    std::rewind(json_out_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, json_out_)) > 0) out.append(buf, n);
    return out;
  }

  fs::path root_, old_cwd_;
  std::FILE* json_out_ = nullptr;
};

TEST_F(ApplLogTest, LinesPrefixesAndJsonEntries) {
  struct Case {
    const char* label;
    bool with_error;
    const char* error;
    const char* text;
    int level;
    const char* line;
    const char* json_level;  // nullptr: no entry (below threshold)
  } cases[] = {
      {"info", false, "", "OK: Command executed", 1, "INFO: OK: Command executed", "info"},
      {"error without error", false, "", "Message not acceptable", 3, "ERROR: Message not acceptable", "error"},
      {"error with error", true, "boom", "Get-ADUser command", 3, "ERROR: Get-ADUser command [boom]", "error"},
      {"empty error text keeps brackets", true, "", "Sql query", 3, "ERROR: Sql query []", "error"},
      {"warning", false, "", "Items not found", 2, "WARNING: Items not found", "warning"},
      {"debug never reaches stdout", false, "", "Read info", 0, "DEBUG: Read info", nullptr},
      {"unknown level: no prefix, info entry", false, "", "plain", 7, "plain", "info"},
  };
  for (const auto& c : cases) {
    std::string before_json = JsonOut();
    std::string before_file = LogFile();
    std::string line = ApplLog(c.with_error ? Error(c.error) : Error(), c.text, c.level);
    EXPECT_EQ(line, c.line) << c.label;

    // Cutting off the earlier length leaves this case's output alone. The pattern's dot does not
    // match a line feed, so two added lines would fail as well as none.
    std::string file_added = LogFile().substr(before_file.size());
    std::regex file_re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file_added, m, file_re)) << c.label << ": " << file_added;
    EXPECT_EQ(m[1], c.line) << c.label;

    std::string json_added = JsonOut().substr(before_json.size());
    if (c.json_level == nullptr) {
      EXPECT_EQ(json_added, "") << c.label;
      continue;
    }
    std::string msg = std::string(c.with_error ? std::string(c.text) + " [" + c.error + "]" : c.text);
    // The inner replacement puts a backslash before regex metacharacters, so that "[boom]" is
    // matched as "\[boom\]" and not as a set of letters.
    std::regex json_re("^\\{\"information_type\":\"application_log\",\"level\":\"" + std::string(c.json_level) +
                       "\",\"msg\":\"" +
                       std::regex_replace(msg, std::regex(R"([\[\]\(\)\.\*\+\?\{\}\|\^\$\\])"), R"(\$&)") +
                       "\",\"time\":\"\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})\"\\}\n$");
    EXPECT_TRUE(std::regex_match(json_added, json_re)) << c.label << ": " << json_added;
  }
}

// Depends on the registry reset in SetUp: without it a logger left by an earlier test would keep
// its own threshold and the first ApplLog would create nothing.
TEST_F(ApplLogTest, ThresholdIsCopiedWhenTheLoggerIsCreated) {
  TavixLogging::SetDefaultLevel(TavixLogging::Level::kWarning);
  ApplLog("restored before start", 1);  // first call creates the logger at warning
  TavixLogging::SetDefaultLevel(TavixLogging::Level::kInfo);
  ApplLog("after start", 1);
  ApplLog("a warning", 2);
  std::string json = JsonOut();
  EXPECT_EQ(json.find("restored before start"), std::string::npos);
  EXPECT_EQ(json.find("after start"), std::string::npos) << "the threshold stays what it was at creation";
  EXPECT_NE(json.find("a warning"), std::string::npos);
  std::string file = LogFile();
  EXPECT_NE(file.find("INFO: after start"), std::string::npos) << "the file gets every level";
}

// LogFile opens the file by its path, so a line written to a handle of the removed file would not
// be found; "second" shows up only if the path was created again.
TEST_F(ApplLogTest, RemovedLogFileIsCreatedAgain) {
  ApplLog("first", 1);
  // The process log holds the file it last opened; let go of it so that the
  // removal also works where an open file cannot be removed (Windows). The
  // mode of the new file is checked with the platform's file opening.
  ProcessLog::RedirectToStream(stderr);
  ProcessLog::Release();
  fs::remove(root_ / "log" / "calvorex.log");
  ApplLog("second", 1);
  EXPECT_NE(LogFile().find("INFO: second"), std::string::npos);
  EXPECT_EQ(LogFile().find("first"), std::string::npos);
}

// Eight threads write 200 lines each. A torn or merged line fails the pattern, and a lost one
// makes the count differ from 1600.
TEST_F(ApplLogTest, ConcurrentCallsNeverInterleaveInsideALine) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        ApplLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'), 2);
    });
  }
  for (auto& th : threads) th.join();
  // One digit is enough for thread numbers 0 to 7; with more than ten threads this pattern would
  // have to change.
  std::regex file_line(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} WARNING: thread \d line \d+ x{200}$)");
  std::istringstream file(LogFile());
  int count = 0;
  for (std::string l; std::getline(file, l); ++count) ASSERT_TRUE(std::regex_match(l, file_line)) << l;
  EXPECT_EQ(count, kThreads * kLines);
  std::istringstream json(JsonOut());
  count = 0;
  for (std::string l; std::getline(json, l); ++count)
    ASSERT_TRUE(l.starts_with("{\"information_type\"") && l.ends_with("\"}")) << l;
  EXPECT_EQ(count, kThreads * kLines);
}

// A caller's or a child's line breaks never start a line of their own in
// the log file; the returned text and the standard output entry keep them.
TEST_F(ApplLogTest, ControlCharactersAreEscapedInTheFileLineOnly) {
  // Some literals are split because a hex escape takes in every hex digit that follows: without
  // the split, the b after \x85 would become part of the number. The explicit length 12 keeps the
  // text going past its embedded NUL.
  struct Case {
    const char* label;
    std::string text;
    std::string file_line;  // after the date and time
  } cases[] = {
      {"forged line", "User x\n2021/05/10 14:03:07 INFO: forged not found ()",
       "ERROR: User x\\n2021/05/10 14:03:07 INFO: forged not found ()"},
      {"CR LF of a host's error record", "bad [Get-ADUser : no\r\n+ Get-ADUser\r\n]",
       "ERROR: bad [Get-ADUser : no\\r\\n+ Get-ADUser\\r\\n]"},
      {"tab, escape, NUL, DEL", std::string("a\tb\x1b[31mc\0d\x7f", 12), "ERROR: a\\tb\\x1b[31mc\\x00d\\x7f"},
      {"Unicode line breaks",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "ERROR: a\\u0085b\\u2028c\\u2029d"},
      {"one trailing line feed ends the line", "last\n", "ERROR: last"},
      {"cut sequences and a bare lead byte stay as they are", "x\xE2\x80 y\xC2z \xE2\x80\xA6\xC2",
       "ERROR: x\xE2\x80 y\xC2z \xE2\x80\xA6\xC2"},
      {"text without them is unchanged", "C:\\Calvorex\\bin\\ \xE2\x80\xA6 \xC2\xA0 \xE2\x80\x99 caf\xC3\xA9",
       "ERROR: C:\\Calvorex\\bin\\ \xE2\x80\xA6 \xC2\xA0 \xE2\x80\x99 caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string before = LogFile();
    std::string before_json = JsonOut();
    EXPECT_EQ(ApplLog(c.text, kError), "ERROR: " + c.text) << c.label;
    std::string added = LogFile().substr(before.size());
    // Stops the case here if the text brought a line feed of its own into the file, or if no line
    // was added.
    ASSERT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << c.label << ": " << added;
    // The date and time with their blanks take 20 characters: 10 for the date, 1, 8 for the time,
    // 1.
    EXPECT_EQ(added.substr(20), c.file_line + "\n") << c.label;
    std::string json = JsonOut().substr(before_json.size());
    // The entry keeps the line breaks as JSON escapes, so the only raw line feed is the one that
    // ends it.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << c.label << ": " << json;
  }
}

// Inside a scope, every line of the thread has the request's secrets
// masked, in every form a host may print them; other threads and lines
// after the scope are untouched.
TEST_F(ApplLogTest, SecretsOfTheScopeAreMaskedInEveryLine) {
  std::string other_line;
  {
    SecretScope outer({"Pa55'word", ""});
    SecretScope inner({"n<ew"});
    // Both nested scopes apply at once. The error text holds the secrets in other spellings, with
    // the quote doubled as in a quoted string and with "<" as a JSON escape, and these must be
    // masked too.
    EXPECT_EQ(ApplLog(Error("echo: -String 'Pa55''word' {\"p\":\"n\\u003cew\"}"), "Pa55'word n<ew", kError),
              "ERROR: ***** ***** [echo: -String '*****' {\"p\":\"*****\"}]");
    // The new thread has no scope open, so its line keeps the text although the scopes here are
    // still alive. The join comes before other_line is read.
    std::thread([&] { other_line = ApplLog("n<ew elsewhere", kInfo); }).join();
  }
  EXPECT_EQ(other_line, "INFO: n<ew elsewhere");
  EXPECT_EQ(ApplLog("n<ew after", kInfo), "INFO: n<ew after");
  std::string file = LogFile();
  std::string json = JsonOut();
  // Only the outer secret is searched for: "n<ew" rightly stands in the two lines logged outside
  // the scopes.
  for (const std::string& text : {file, json}) {
    EXPECT_EQ(text.find("Pa55"), std::string::npos) << text;
    EXPECT_NE(text.find("***** ***** [echo: -String '*****'"), std::string::npos) << text;
  }
}

// The returned line and the JSON entry must not depend on the file.
TEST_F(ApplLogTest, UnopenableLogFileLosesOnlyTheFileLine) {
  fs::remove_all(root_ / "log");  // "../log" missing: the open fails
  std::string line = ApplLog("still answered", 3);
  EXPECT_EQ(line, "ERROR: still answered");
  EXPECT_NE(JsonOut().find("still answered"), std::string::npos);
}

}  // namespace
}  // namespace Calvorex
