/*
 * Takes a snapshot of this process's resident memory, thread count and open descriptors from
 * /proc/self. Each source is read on its own, so one that cannot be opened leaves its field at the
 * ProcessStats default without affecting the others.
 */
#include "platform/process_stats.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Calvorex::Platform {

ProcessStats ReadProcessStats() {
  ProcessStats s;
  // statm: size resident shared ... in pages.
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    long long size = 0, resident = 0;
    // Pages become bytes: 1000 resident pages of 4096 bytes give 4096000.
    if (std::fscanf(f, "%lld %lld", &size, &resident) == 2)
      s.resident_bytes = resident * static_cast<long long>(sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long long n = 0;
      if (std::strncmp(line, "Threads:", 8) == 0 && std::sscanf(line + 8, "%lld", &n) == 1) s.threads = n;
    }
    std::fclose(f);
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    int64_t n = 0;
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    s.open_descriptors = n - 1;  // the directory's own descriptor
  }
  return s;
}

}  // namespace Calvorex::Platform
