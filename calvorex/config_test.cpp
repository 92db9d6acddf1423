/*
 * Tests the command line, the configuration file and the start-up sequence, largely as tables of
 * cases run in a loop. The fixture works in a temporary folder with bin and log beneath it and
 * makes bin the current directory, so relative paths such as ../c.conf stay inside it. Checks that
 * need the outbound address are skipped on a machine without a route. The last two tests cover the
 * clean-up of version marker files in a product folder.
 */
#include "calvorex/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "calvorex/version_markers.hpp"

namespace Calvorex {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, OptionForms) {
  // file is compared only when status is 0, message_start only when it is not. The row -c e.conf
  // -x therefore checks its message, not the file read before the mistake.
  struct Case {
    std::vector<std::string> args;
    std::string file;
    int status;
    std::string message_start;
  } cases[] = {
      {{}, "../cfg/calvorex.conf", 0, ""},
      {{"-c", "a.conf"}, "a.conf", 0, ""},
      {{"-c=b.conf"}, "b.conf", 0, ""},
      {{"--c", "c.conf"}, "c.conf", 0, ""},
      {{"--c=d.conf"}, "d.conf", 0, ""},
      {{"-c", "e.conf", "-x"}, "e.conf", 2, "calvorex: unknown option -x\n"},
      {{"-c", "e.conf", "--colour=red"}, "e.conf", 2, "calvorex: unknown option --colour\n"},
      {{"run", "-c", "f.conf"}, "../cfg/calvorex.conf", 0, ""},  // parsing stops at a non-option
      {{"--", "-c", "g.conf"}, "../cfg/calvorex.conf", 0, ""},
      {{"--version", "-c", "h.conf"}, "h.conf", 0, ""},  // the entry's options: passed over here
      {{"-h"}, "", 2, "usage: calvorex [options]\n"},
      {{"-help", "-x"}, "", 2, "usage: calvorex [options]\n"},
      {{"-x", "-h"}, "", 2, "calvorex: unknown option -x\n"},
      {{"-c"}, "", 2, "calvorex: option -c needs a file name after it\n"},
      {{"---c=x"}, "", 2, "calvorex: cannot read \"---c=x\" as an option: a name must follow one or two dashes\n"},
      {{"-version=1"}, "", 2, "calvorex: option -version takes no value, found -version=1\n"},
  };
  for (const auto& c : cases) {
    CommandLine cl = ParseCommandLine(c.args, "calvorex");
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(cl.exit_status, c.status) << label;
    if (c.status == 0) {
      EXPECT_EQ(cl.config_file, c.file) << label;
    } else {
      EXPECT_TRUE(cl.message.starts_with(c.message_start)) << label << ": " << cl.message;
      // The message is the mistake, a line break and the usage, or the usage alone for help, so it
      // ends the same way in both cases.
      EXPECT_TRUE(cl.message.ends_with(Usage("calvorex"))) << label << ": the usage follows";
    }
  }
}

TEST(HttpSettings, Ranges) {
  struct Case {
    int64_t ConfigStruct::*field;
    int64_t value;
    const char* error;  // empty: accepted
  } cases[] = {
      {&ConfigStruct::HttpHeadTimeoutMs, 0, ""},  // the default
      {&ConfigStruct::HttpHeadTimeoutMs, 1, ""},
      {&ConfigStruct::HttpIdleTimeoutMs, 86'400'000, ""},
      {&ConfigStruct::HttpIdleTimeoutMs, 86'400'001,
       "http_idle_timeout_ms: 86400001 is out of range (1 to 86400000, or 0 for the default)"},
      {&ConfigStruct::HttpHandshakeTimeoutMs, -1,
       "http_handshake_timeout_ms: -1 is out of range (1 to 86400000, or 0 for the default)"},
      {&ConfigStruct::HttpMaxConnections, 1'000'000, ""},
      {&ConfigStruct::HttpMaxConnections, 1'000'001,
       "http_max_connections: 1000001 is out of range (1 to 1000000, or 0 for the default)"},
      {&ConfigStruct::RcProbeIntervalMs, 60'000, ""},
      {&ConfigStruct::RcProbeIntervalMs, 60'001,
       "rc_probe_interval_ms: 60001 is out of range (1 to 60000, or 0 for the default)"},
  };
  for (const auto& c : cases) {
    ConfigStruct cfg;
    // The other limits stay 0, which is accepted, so an error can come only from the field under
    // test. Several rows pair the last accepted value with the first refused one, such as 60000
    // and 60001.
    cfg.*c.field = c.value;
    Error e = CheckHttpSettings(cfg);
    EXPECT_EQ(e ? e.Text() : "", c.error) << c.value;
  }
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // reuse the name, which TearDown has removed by then.
    dir_ = fs::temp_directory_path() / ("cfgtest-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "log");
    old_ = fs::current_path();
    fs::current_path(dir_ / "bin");
  }
  void TearDown() override {
    ProcessLog::RedirectToStream(stderr);
    ProcessLog::Release();  // an open file cannot be removed on Windows
    // Moves out before the removal, because Windows does not delete a folder that is the current
    // directory of a process.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& text) {
    std::string path = (dir_ / "c.conf").string();
    // The unnamed stream closes at the end of this statement, so the text is written before the
    // path is returned. Each call replaces the previous c.conf.
    std::ofstream(path) << text;
    return path;
  }
  fs::path dir_, old_;
};

TEST_F(ConfigFileTest, DecodingRules) {
  struct Case {
    const char* label;
    const char* json;
    bool ok;
  } cases[] = {
      {"empty object", "{}", true},
      {"keys in capitals", R"({"LS_SERVER":"db1","Ls_Port":1433})", true},
      {"unknown keys ignored", R"({"whatever":[1,2,{"x":null}],"ls_server":"db1"})", true},
      {"port as text", R"({"ls_port":"1433"})", false},
      {"port with a fraction", R"({"ls_port":1433.5})", false},
      {"number for a text", R"({"ls_server":5})", false},
      {"syntax error", R"({"ls_server":)", false},
      {"not an object", R"([])", false},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so that no value decoded earlier carries over.
    ConfigStruct cfg;
    Error e = LoadConfig(cfg, Write(c.json));
    EXPECT_EQ(!e, c.ok) << c.label << ": " << e.Text();
  }
  ConfigStruct cfg;
  ASSERT_FALSE(LoadConfig(cfg, Write(R"({"LS_SERVER":"db1","ls_port":1433,"mngr_password":"p"})")));
  EXPECT_EQ(cfg.LsServer, "db1");
  EXPECT_EQ(cfg.LsPort, 1433);
  EXPECT_EQ(cfg.MngrPassword, "p");
}

TEST_F(ConfigFileTest, MissingFileIsLoggedAndReturned) {
  ConfigStruct cfg;
  Error e = LoadConfig(cfg, "missing.conf");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "cannot open missing.conf: no such file or directory");
  std::ifstream in(dir_ / "log" / "calvorex.log");
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(
      line.ends_with("ERROR: ERR: Unable to read configuration file, please check your params "
                     "[cannot open missing.conf: no such file or directory]"))
      << line;
}

TEST_F(ConfigFileTest, PlatformDefaultsFillOnlyEmptySettings) {
  ConfigStruct cfg;
  // A value that is already set must survive; the three settings checked below start empty and
  // must be filled.
  cfg.PathPowershell = "/usr/local/bin/fake";
  ApplyPlatformDefaults(cfg);
  EXPECT_EQ(cfg.PathPowershell, "/usr/local/bin/fake");
  EXPECT_FALSE(cfg.LsDriver.empty());
  EXPECT_FALSE(cfg.CxBinDir.empty());
  EXPECT_FALSE(cfg.LsVersionFile.empty());
}

// The start-up sequence returns the status the program ends with; nothing
// in it ends the process.
TEST_F(ConfigFileTest, StartupFailuresReturnTheExitStatus) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* config;  // nullptr: no file written
    int status;
    const char* message_start;
  } cases[] = {
      {"unknown option", {"-x"}, nullptr, 2, "calvorex: unknown option -x\n"},
      {"missing file", {"-c", "missing.conf"}, nullptr, 2, ""},
      {"undecodable", {"-c", "../c.conf"}, R"({"ls_port":"1"})", 2, ""},
      {"limit out of range", {"-c", "../c.conf"}, R"({"http_max_connections":-1})", 2, ""},
  };
  for (const auto& c : cases) {
    // A row without a config leaves the file of an earlier row in place. That has no effect, since
    // those rows stop before c.conf would be read.
    if (c.config) Write(c.config);
    StartupConfig s = StartProject(c.args, "calvorex");
    EXPECT_EQ(s.exit_status, c.status) << c.label;
    EXPECT_TRUE(s.message.starts_with(c.message_start)) << c.label << ": " << s.message;
  }
  // The JSON text holds two backslashes, which decode to one: share\setup.exe.
  Write(R"({"cx_vnc_setup":"share\\setup.exe"})");
  std::string ip;
  // The rows above fail before the address is looked up, so only the successful start needs a
  // route.
  if (GetOutboundIP(ip)) GTEST_SKIP() << "no route on this machine";
  StartupConfig ok = StartProject({"-c", "../c.conf"}, "calvorex");
  ASSERT_EQ(ok.exit_status, 0) << ok.message;
  EXPECT_EQ(ok.config.CxVNCSetup, "\\\\" + ip + "\\share\\setup.exe");
  EXPECT_FALSE(ok.config.PathPowershell.empty()) << "platform defaults applied";
}

TEST(OutboundIP, FindsALocalAddress) {
  std::string ip;
  Error e = GetOutboundIP(ip);
  if (e) GTEST_SKIP() << "no route on this machine: " << e.Text();
  EXPECT_FALSE(ip.empty());
  // The unspecified address would mean that connecting had not chosen a local one.
  EXPECT_NE(ip, "0.0.0.0");
}

TEST_F(ConfigFileTest, VersionMarkers) {
  // The expected set shows the rule: a name goes when it starts with cx_ and ends with ver, both
  // in lower case, and does not contain the version. So cx_1.8ver and cx_ver are deleted,
  // cx_1.9.1ver stays because it contains 1.9, and cx_1.8ver.bak because of its ending.
  fs::path bin = dir_ / "product";
  fs::create_directories(bin);
  // CX_1.7VER rather than CX_1.8VER: beside cx_1.8ver that
  // would be the same file on a case-insensitive file system (Windows).
  const char* names[] = {"cx_1.9ver",  "cx_1.9.1ver", "cx_1.8ver", "CX_1.7VER",
                         "cx_1.8.VER", "cx_ver",      "other.txt", "cx_1.8ver.bak"};
  for (auto n : names) std::ofstream(bin / n) << "x";
  CleanVersionMarkers(bin.string() + "/", "1.9");
  // A set, because a directory is listed in no fixed order.
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(bin)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"cx_1.9ver", "cx_1.9.1ver", "CX_1.7VER", "cx_1.8.VER", "other.txt",
                                         "cx_1.8ver.bak"}));

  std::ofstream(bin / "cx_2.0ver") << "x";
  CleanVersionMarkers(bin.string() + "/", "");
  EXPECT_TRUE(fs::exists(bin / "cx_2.0ver")) << "every name contains the empty version";
}

TEST_F(ConfigFileTest, MissingProductFolderWarnsTwice) {
  const std::string folder = (dir_ / "nope").string() + "/";
  CleanVersionMarkers(folder, "1.9");
  std::ifstream in(dir_ / "log" / "calvorex.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = all.find("WARNING: Unable to open CX folder [cannot open the folder " + folder + ": ");
  auto scan = all.find("WARNING: Unable to scan CX folder [the folder " + folder +
                       " was not opened, so nothing was "
                       "listed]");
  // Both positions are checked before their order, because npos is the largest value: a missing
  // scan warning alone would satisfy the comparison below.
  EXPECT_NE(open, std::string::npos) << all;
  EXPECT_NE(scan, std::string::npos) << all;
  EXPECT_LT(open, scan);
}

}  // namespace
}  // namespace Calvorex
