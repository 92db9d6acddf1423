// The user filter file ("../log/userFilter.conf"): one OU per line; users of
// those OUs are left out of the user list. Read anew at each use.
// Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

inline constexpr const char* kUserFilterFile = "../log/userFilter.conf";
// A longer line makes the file unreadable.
inline constexpr size_t kMaxLineLength = 64 * 1024;

// The lines of a text file, split at line feeds with one carriage return
// before each removed and nothing else trimmed; a last line without a line
// feed counts, an empty file has none. An open failure returns no lines and
// the error; a read failure (a line longer than kMaxLineLength among them)
// the lines read before it and the error.
std::vector<std::string> ReadLines(const std::string& path, Error& err);

// False when some line equals text byte for byte, true otherwise.
bool NotContains(const std::vector<std::string>& lines, std::string_view text);

}  // namespace Calvorex
