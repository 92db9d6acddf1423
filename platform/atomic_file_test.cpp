/*
 * Checks that ReplaceFileAtomically stores exact bytes, leaves no ".tmp" file behind and keeps the
 * old content when it fails. The fixture gives each test a folder of its own and removes it
 * afterwards.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace Calvorex::Platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test runs from meeting in one folder.
    dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "state.json").string();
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

TEST_F(AtomicFileTest, CreatesAndReplacesWholeContent) {
  // Larger than one write call on Windows (1 MiB), with bytes text mode would change.
  std::string big(3 << 20, '\0');
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(3);
  for (auto& c : big) c = static_cast<char>(rng());
  big += "\r\n\n\x1a";
  struct Step {
    const char* label;
    std::string content;
  } steps[] = {{"new file", "[1,2,3]"}, {"large binary content", big}, {"shorter content", "[]"}, {"empty", ""}};
  // The steps share one path, so order matters: "[]" after the large content would reveal a
  // leftover tail.
  for (const auto& s : steps) {
    Error e = ReplaceFileAtomically(path_, s.content);
    ASSERT_FALSE(e) << s.label << ": " << e.Text();
    // Compared inside EXPECT_TRUE so that a mismatch prints the size, not megabytes of binary
    // data.
    EXPECT_TRUE(Content() == s.content) << s.label << ": " << Content().size() << " bytes";
    EXPECT_FALSE(fs::exists(path_ + ".tmp")) << s.label;
  }
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileWhole) {
  ASSERT_FALSE(ReplaceFileAtomically(path_, "old"));
  // A folder already holding the temporary name forces the failure.
  fs::create_directory(path_ + ".tmp");  // the temporary file cannot be created
  Error e = ReplaceFileAtomically(path_, "new");
  ASSERT_TRUE(e);
  // rfind from position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(e.Text().rfind("cannot create " + path_ + ".tmp: ", 0), 0u) << e.Text();
  EXPECT_EQ(Content(), "old");

  const std::string elsewhere = (dir_ / "missing-folder" / "state.json").string();
  e = ReplaceFileAtomically(elsewhere, "new");
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("missing-folder"), std::string::npos) << e.Text();
  EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
}

}  // namespace
}  // namespace Calvorex::Platform
