// Opening the shared log file: read-write, every write appended, created when
// missing and readable and writable by every account (mode 0666 on POSIX,
// the folder's inherited access on Windows), other handles appending to it
// at the same time. Bytes are written as given (no CR LF translation).
// Thread-safe.
#pragma once

#include <cstdio>
#include <string>

namespace Calvorex::Platform {

// Returns an owned stream (close with fclose) or nullptr with *error set to
// "open <path>: <reason>".
std::FILE* OpenAppendShared(const std::string& path, std::string* error);

}  // namespace Calvorex::Platform
