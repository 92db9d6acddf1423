#include "calvorex/process_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace Calvorex {
namespace {

namespace fs = std::filesystem;

class ProcessLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "an open log file cannot be moved or removed on Windows";
#endif
    dir_ = fs::temp_directory_path() / ("processlog-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "calvorex.log").string();
  }
  void TearDown() override {
    ProcessLog::RedirectToStream(stderr);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

// Each ApplLog line redirects to the log file: a file removed or moved away
// since the last line is created anew, and the process log and the servers'
// lines (one handle) follow it.
TEST_F(ProcessLogFileTest, RedirectFollowsAMovedOrRemovedFile) {
  ASSERT_TRUE(ProcessLog::RedirectToFile(path_));
  ProcessLog::Print("one");
  fs::rename(path_, path_ + ".1");
  ASSERT_TRUE(ProcessLog::RedirectToFile(path_));
  ProcessLog::Print("two");
  LogFile::Print("server two");
  fs::remove(path_);
  ASSERT_TRUE(ProcessLog::RedirectToFile(path_));
  ProcessLog::Print("three");
  EXPECT_NE(Read(path_ + ".1").find(" one\n"), std::string::npos);
  EXPECT_EQ(Read(path_ + ".1").find("two"), std::string::npos);
  std::string now = Read(path_);
  EXPECT_EQ(now.find("two"), std::string::npos) << "the removed file had them";
  EXPECT_NE(now.find(" three\n"), std::string::npos) << now;

  std::string error;
  EXPECT_FALSE(ProcessLog::RedirectToFile((dir_ / "no" / "such.log").string(), &error));
  EXPECT_NE(error.find("no/such.log"), std::string::npos) << error;
  ProcessLog::Print("lost");  // neither written anywhere nor a crash
  EXPECT_EQ(Read(path_).find("lost"), std::string::npos);
}

// SIGHUP's work: after a rotation moved the file, the servers' lines go to
// a new file at the same path although the process log writes elsewhere,
// and every registered hook runs.
TEST_F(ProcessLogFileTest, ReopenMovesTheServersLinesAndRunsHooks) {
  auto runs = std::make_shared<std::atomic<int>>(0);
  RegisterReopenOnHangup([runs] { ++*runs; });
  std::string error;
  ASSERT_TRUE(LogFile::Open(path_, &error)) << error;
  ProcessLog::RedirectToStream(stderr);
  LogFile::Print("before\x1b[0m");
  fs::rename(path_, path_ + ".1");
  LogFile::Print("still old");
  ReopenLogFiles();
  LogFile::Print("after");
  EXPECT_EQ(runs->load(), 1);
  std::string old = Read(path_ + ".1");
  EXPECT_NE(old.find(" before\\x1b[0m\n"), std::string::npos) << old;
  EXPECT_NE(old.find(" still old\n"), std::string::npos) << old;
  std::string now = Read(path_);
  EXPECT_EQ(now.find("before"), std::string::npos);
  EXPECT_NE(now.find(" after\n"), std::string::npos) << now;
}

}  // namespace
}  // namespace Calvorex
