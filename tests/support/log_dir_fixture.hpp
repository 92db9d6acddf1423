// Test support (header only, tests only): each test runs in <tmp>/bin of a
// folder of its own, so that the application log ("../log/calvorex.log")
// lands in <tmp>/log, with <tmp>/cfg for its files, and the JSON logger
// writes to a temporary file with no logger left from an earlier test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"

namespace Calvorex::Testing {

namespace fs = std::filesystem;

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path names the suite and the test: pooled database connections
    // of an earlier test (same process) must not reach this one's files.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("cx-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    for (const char* d : {"bin", "log", "cfg"}) fs::create_directories(root_ / d);
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "bin");
    json_out_ = std::tmpfile();
    TavixLogging::SetOutputForTesting(json_out_);
    // Loggers registered by an earlier test write to that test's closed file.
    TavixLogging::ResetRegistryForTesting();
  }
  void TearDown() override {
    ProcessLog::RedirectToStream(stderr);
    ProcessLog::Release();  // an open file cannot be removed on Windows
    TavixLogging::ResetRegistryForTesting();
    TavixLogging::SetOutputForTesting(nullptr);
    std::fclose(json_out_);
    fs::current_path(old_cwd_);
    // Windows refuses to delete a log file another thread has just written
    // and not yet let go of; a temporary folder left behind is no failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Log() const { return ReadFile(root_ / "log" / "calvorex.log"); }

  fs::path root_;

 private:
  fs::path old_cwd_;
  std::FILE* json_out_ = nullptr;
};

}  // namespace Calvorex::Testing
