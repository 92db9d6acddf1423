/*
 * Checks that a requested range is clipped to the file's size, reads back byte for byte in small
 * pieces, and that a missing or shortened file reports failure. Each test gets its own 1000-byte
 * file whose byte at position p is p % 251, so the bytes read show which offset they came from.
 */
#include "web/file_body.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Calvorex::Web {
namespace {

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("file_body_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
    std::ofstream f(path_, std::ios::binary);
    for (int i = 0; i < 1000; ++i) f.put(static_cast<char>(i % 251));
  }
  void TearDown() override { std::filesystem::remove(path_); }

  std::filesystem::path path_;
};

TEST_F(FileBodyTest, RangesAreClippedToTheFile) {
  // Length -1 runs to the end of the file. From 990, a length of 20 is cut to 1000 - 990 = 10;
  // offset 5000 is clipped to 1000, which leaves 0.
  struct Case {
    uint64_t offset;
    int64_t length;
    uint64_t sent;
  } cases[] = {{0, -1, 1000}, {10, -1, 990}, {10, 20, 20}, {990, 20, 10}, {1000, -1, 0}, {5000, 10, 0}};
  for (const auto& c : cases) {
    Response r;
    r.file_path = path_.string();
    r.file_offset = c.offset;
    r.file_length = c.length;
    FileBody body;
    ASSERT_TRUE(body.Open(r));
    EXPECT_EQ(body.length(), c.sent) << c.offset << "+" << c.length;
    std::string out = "head";
    boost::beast::error_code ec;
    // One read comes before the loop because an empty range starts with remaining() at 0, and only
    // a ReadInto call closes its file.
    body.ReadInto(out, 7, ec);  // in small pieces, as a large file goes
    while (!ec && body.remaining() > 0) {
      EXPECT_TRUE(body.holds_file());
      body.ReadInto(out, 7, ec);
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(body.holds_file()) << "the file stays open after its last byte";
    ASSERT_EQ(out.size(), 4 + c.sent);
    for (uint64_t i = 0; i < c.sent; ++i) {
      ASSERT_EQ(static_cast<unsigned char>(out[4 + i]), (c.offset + i) % 251) << c.offset << "+" << c.length;
    }
  }
}

TEST_F(FileBodyTest, MissingFileAndShrunkFile) {
  Response missing;
  missing.file_path = path_.string() + ".none";
  FileBody none;
  EXPECT_FALSE(none.Open(missing));

  Response r;
  r.file_path = path_.string();
  FileBody body;
  ASSERT_TRUE(body.Open(r));
  std::error_code resized;
  // Open has already settled on 1000 bytes, so the read runs out after 100.
  std::filesystem::resize_file(path_, 100, resized);  // shrinks while being sent
  if (resized) GTEST_SKIP() << "this system does not let an open file shrink: " << resized.message();
  std::string out;
  boost::beast::error_code ec;
  body.ReadInto(out, 1000, ec);
  EXPECT_TRUE(ec) << "a reply that cannot be made whole must fail";
}

}  // namespace
}  // namespace Calvorex::Web
