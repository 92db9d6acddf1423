/*
 * Creates a log file under a strict umask in a temporary folder of its own and checks that the
 * resulting permissions are still 0666.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "platform/log_file.hpp"

namespace Calvorex::Platform {
namespace {

namespace fs = std::filesystem;

// Other accounts write the same log file: the umask must not narrow 0666.
TEST(LogFilePosix, CreatedWithMode0666WhateverTheUmask) {
  fs::path dir = fs::temp_directory_path() / ("logmode-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string path = (dir / "calvorex.log").string();
  // With this mask a plain open would yield 0600. The umask belongs to the whole process, so it is
  // restored before the first assertion, which could leave the test early.
  mode_t old = ::umask(077);
  std::string error;
  std::FILE* f = OpenAppendShared(path, &error);
  ::umask(old);
  ASSERT_NE(f, nullptr) << error;
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace Calvorex::Platform
