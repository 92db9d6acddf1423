#include "platform/log_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace Calvorex::Platform {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("logfile-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "calvorex.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

// The service, the HTTP servers' log and each ApplLog call hold handles of
// their own: every write must land at the end, whichever handle makes it,
// byte for byte (no CR LF on Windows).
TEST_F(LogFileTest, EveryHandleAppendsBytesAsGiven) {
  { std::ofstream(path_, std::ios::binary) << "old\n"; }
  std::string error;
  std::FILE* a = OpenAppendShared(path_, &error);
  ASSERT_NE(a, nullptr) << error;
  std::FILE* b = OpenAppendShared(path_, &error);
  ASSERT_NE(b, nullptr) << error;
  std::fputs("a1\n", a);
  std::fflush(a);
  std::fputs("b1\n", b);
  std::fflush(b);
  std::fputs("a2\n", a);
  std::fflush(a);
  std::fclose(a);
  std::fclose(b);
  EXPECT_EQ(Content(), "old\na1\nb1\na2\n");
}

TEST_F(LogFileTest, MissingFolderGivesTheOpenError) {
  std::string missing = (dir_ / "no-such-folder" / "calvorex.log").string();
  std::string error;
  EXPECT_EQ(OpenAppendShared(missing, &error), nullptr);
  EXPECT_EQ(error.rfind("cannot open " + missing + ": ", 0), 0u) << error;
  EXPECT_GT(error.size(), ("cannot open " + missing + ": ").size()) << "the reason follows";
}

}  // namespace
}  // namespace Calvorex::Platform
