// Helpers shared by the fuzz targets: a file in memory for the readers that
// take a path, log lines kept in memory instead of written to the log file,
// and a check that aborts with a message (a finding for libFuzzer).
// Single-threaded, like libFuzzer's runs.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calvorex/appl_log.hpp"

namespace Calvorex::Fuzz {

// An invariant of the code under test; a broken one is a finding.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// A file that lives in memory (memfd) and is named by a path the readers
// open like any other ("/proc/self/fd/N"). Nothing touches the disk. Each
// Write gives the file a new modification time, so readers that cache by
// size and time read it again.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("calvorex-fuzz", 0)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  const std::string& Path() const { return path_; }

  void Write(std::string_view content) {
    FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    ++stamp_;
    struct timespec times[2] = {{stamp_, 0}, {stamp_, 0}};
    FUZZ_CHECK(::futimens(fd_, times) == 0);
  }

  // Sets the modification time (seconds since the epoch).
  void SetModified(time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    FUZZ_CHECK(::futimens(fd_, times) == 0);
  }

 private:
  int fd_;
  std::string path_;
  time_t stamp_ = 1'000'000'000;
};

// While it lives, ApplLog lines of this thread stay in memory (the log file
// and standard output are left alone); they are dropped with it.
class QuietLog {
 public:
  QuietLog() : hold_(lines_) {}
  const HeldLogLines& Lines() const { return lines_; }

 private:
  HeldLogLines lines_;
  HoldLogLines hold_;
};

}  // namespace Calvorex::Fuzz
