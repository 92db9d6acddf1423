// The build's identity, fixed when CMake configures (cmake/build-info.cmake).
#pragma once

#include <string>

namespace Calvorex {

extern const char kBuildVersion[];  // the project's version, e.g. 1.0.0
extern const char kBuildCommit[];   // abbreviated source commit, or "unknown" outside a git checkout
extern const char kBuildDate[];     // YYYY-MM-DD (UTC; from SOURCE_DATE_EPOCH when set)

// The lines `calvorex --version` prints: version, commit, build date and the
// OpenSSL library the process runs with.
std::string VersionText(const std::string& program_name);

}  // namespace Calvorex
