// The name of the host the service runs on. Thread-safe.
#pragma once

#include <string>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

// The computer name (Windows: GetComputerNameW, the NetBIOS name; POSIX:
// gethostname). On failure returns the error and leaves name untouched.
Error HostName(std::string& name);

}  // namespace Calvorex::Platform
