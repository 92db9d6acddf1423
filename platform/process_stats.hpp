// Figures of the running process for its metrics: resident memory, open
// descriptors (handles on Windows) and threads. Each is -1 when the system
// does not tell. Thread-safe; reads the system's process tables each call.
#pragma once

#include <cstdint>

namespace Calvorex::Platform {

struct ProcessStats {
  int64_t resident_bytes = -1;
  int64_t open_descriptors = -1;
  int64_t threads = -1;
};

ProcessStats ReadProcessStats();

}  // namespace Calvorex::Platform
