// What one look at a file tells: its kind, size and modification time. The
// static files of both servers ask for all three per request; one system
// call gives them where the platform has one. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace Calvorex::Platform {

struct FileStat {
  bool directory = false;
  bool regular = false;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // whole seconds
};

// Follows symbolic links. False when path does not exist or cannot be read
// (out is left as it was).
bool StatFile(const std::string& path, FileStat* out);

}  // namespace Calvorex::Platform
