/*
 * Writes files to the temporary folder and compares what ReadLines makes of them, lines and error
 * text alike; NotContains is tried on lists in memory. The fixture picks a path before a test and
 * removes the file after it, and its helper writes a case's content and reads it back at once. The
 * cases of one test reuse the path, each replacing the content of the one before.
 */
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
    // The process id keeps test processes that run at the same time from sharing a file.
    path_ = std::filesystem::temp_directory_path() / ("userfilter-" + std::to_string(::getpid()) + ".conf");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::vector<std::string> Read(const std::string& content, Error& err) {
    // The unnamed stream is closed at the end of this statement, so the content is written out
    // before ReadLines opens the file. Binary mode keeps CR and LF as given.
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
  using Lines = std::vector<std::string>;
  // The limit is 65536 bytes. With CR LF the longest line takes 65537 bytes until its carriage
  // return goes, and still passes; 65537 times x does not.
  const std::string longest(kMaxLineLength, 'x'), over(kMaxLineLength + 1, 'x');
  struct Case {
    const char* name;
    std::string content;
    bool fails;
    Lines lines;
  } cases[] = {
      {"64 KiB line", "OU=A\n" + longest + "\n", false, {"OU=A", longest}},
      {"64 KiB line with CR LF", "OU=A\r\n" + longest + "\r\nOU=B\r\n", false, {"OU=A", longest, "OU=B"}},
      {"64 KiB last line without line feed", longest, false, {longest}},
      {"one byte more", "OU=A\n" + over + "\nOU=B\n", true, {"OU=A"}},
      {"one byte more with CR LF", "OU=A\r\n" + over + "\r\nOU=B\r\n", true, {"OU=A"}},
      {"one byte more at the end", "OU=A\n" + over, true, {"OU=A"}},
      {"far longer", "OU=A\n" + std::string(3 * kMaxLineLength, 'x') + "\n", true, {"OU=A"}},
  };
  for (const Case& c : cases) {
    Error err;
    EXPECT_EQ(Read(c.content, err), c.lines) << c.name;
    EXPECT_EQ(err.Text(), c.fails ? "cannot read " + path_.string() + ": line 2 is longer than 64 KiB" : "") << c.name;
  }
}

TEST_F(UserFilterTest, MissingFileIsAnError) {
  Error err;
  EXPECT_TRUE(ReadLines(path_.string() + ".missing", err).empty());
  EXPECT_EQ(err.Text(), "cannot open " + path_.string() + ".missing: no such file or directory");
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
