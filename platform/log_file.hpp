// Opening the shared log file: read-write, every write appended, created when
// missing and readable and writable by every account (mode 0666 on POSIX,
// the folder's inherited access on Windows), other handles appending to it
// at the same time. Bytes are written as given (no CR LF translation).
// Thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace Calvorex::Platform {

// Returns an owned stream (close with fclose) or nullptr with *error set to
// "cannot open <path>: <reason>".
std::FILE* OpenAppendShared(const std::string& path, std::string* error);

// Whether out is still the file that path names: false once the file was
// moved away or removed (a new open is then needed to write at path).
// Windows cannot tell cheaply and always answers false.
bool NamesSameFile(std::FILE* out, const std::string& path);

// Writes one whole line to out, unbuffered, in as few system calls as the
// platform allows: a line of up to 4 KiB is never interleaved with lines
// other threads write at the same time. Errors lose the line (or its
// rest); the result tells whether all of it was written.
bool WriteLine(std::FILE* out, std::string_view line);

}  // namespace Calvorex::Platform
