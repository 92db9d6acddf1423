#include "calvorex/user_filter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace Calvorex {
namespace {

class UserFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("userfilter-" + std::to_string(::getpid()) + ".conf");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::vector<std::string> Read(const std::string& content, Error& err) {
    std::ofstream(path_, std::ios::binary) << content;
    return ReadLines(path_.string(), err);
  }
  std::filesystem::path path_;
};

TEST_F(UserFilterTest, SplitsLinesLikeTheFilterNeeds) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string content;
    Lines lines;
  } cases[] = {
      {"empty file", "", {}},
      {"last line without line feed", "OU=A\nOU=B", {"OU=A", "OU=B"}},
      {"CR LF like LF", "OU=A\r\nOU=B\r\n", {"OU=A", "OU=B"}},
      {"only one CR removed", "OU=A\r\r\n", {"OU=A\r"}},
      {"empty line is a value", "OU=A\n\nOU=B\n", {"OU=A", "", "OU=B"}},
      {"blanks kept", " OU=A \n", {" OU=A "}},
      {"lone CR inside kept", "OU=A\rB\n", {"OU=A\rB"}},
  };
  for (const Case& c : cases) {
    Error err;
    EXPECT_EQ(Read(c.content, err), c.lines) << c.name;
    EXPECT_FALSE(err) << c.name;
  }
}

TEST_F(UserFilterTest, OverlongLineMakesTheFileUnreadable) {
  Error err;
  using Lines = std::vector<std::string>;
  Lines ok = Read("OU=A\n" + std::string(kMaxLineLength, 'x') + "\n", err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ok.size(), 2u);
  Lines partial = Read("OU=A\n" + std::string(kMaxLineLength + 1, 'x') + "\nOU=B\n", err);
  EXPECT_TRUE(err);
  EXPECT_EQ(partial, Lines{"OU=A"});
}

TEST_F(UserFilterTest, MissingFileIsAnError) {
  Error err;
  EXPECT_TRUE(ReadLines(path_.string() + ".missing", err).empty());
  EXPECT_TRUE(err);
}

TEST(NotContains, WholeLinesByteForByte) {
  const std::vector<std::string> lines = {"OU=Service Accounts,DC=corp", ""};
  EXPECT_FALSE(NotContains(lines, "OU=Service Accounts,DC=corp"));
  EXPECT_FALSE(NotContains(lines, ""));
  EXPECT_TRUE(NotContains(lines, "ou=service accounts,dc=corp"));
  EXPECT_TRUE(NotContains(lines, "OU=Service Accounts"));
  EXPECT_TRUE(NotContains({}, "anything"));
}

}  // namespace
}  // namespace Calvorex
