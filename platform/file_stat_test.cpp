/*
 * Checks StatFile on real files in a temporary folder: kind and size for each case in a table,
 * then the modification time of one file.
 */
#include "platform/file_stat.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace Calvorex::Platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStatTest, KindSizeAndDate) {
  fs::path dir = fs::temp_directory_path() / ("file-stat-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "five.txt", std::ios::binary) << "12345";
  // Opening the stream creates the file; nothing is written, so its size is 0.
  std::ofstream(dir / "empty.txt", std::ios::binary).flush();
  // A date well in the past, whole seconds: what Last-Modified carries.
  const auto stamp = std::chrono::sys_seconds(std::chrono::seconds(1600000000));
  // The file clock may count from another epoch than the system clock, so the stamp is converted.
  fs::last_write_time(dir / "five.txt", std::chrono::file_clock::from_sys(stamp));

  struct Case {
    const char* label;
    fs::path path;
    bool found, directory, regular;
    uint64_t size;
  } cases[] = {
      {"file", dir / "five.txt", true, false, true, 5},
      {"empty file", dir / "empty.txt", true, false, true, 0},
      {"folder", dir / "sub", true, true, false, 0},
      {"missing", dir / "none.txt", false, false, false, 0},
      {"below a file", dir / "five.txt" / "x", false, false, false, 0},
  };
  for (const auto& c : cases) {
    FileStat st;
    st.size = 99;  // left as it was when nothing is found
    // A wrong result ends the test here, before fields that may not have been filled are compared.
    ASSERT_EQ(StatFile(c.path.string(), &st), c.found) << c.label;
    if (!c.found) {
      EXPECT_EQ(st.size, 99u) << c.label;
      continue;
    }
    EXPECT_EQ(st.directory, c.directory) << c.label;
    EXPECT_EQ(st.regular, c.regular) << c.label;
    EXPECT_EQ(st.size, c.size) << c.label;
  }
  FileStat st;
  ASSERT_TRUE(StatFile((dir / "five.txt").string(), &st));
  // The stamp has no fraction, so exact equality holds at whole-second precision.
  EXPECT_EQ(st.modified, stamp);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace Calvorex::Platform
