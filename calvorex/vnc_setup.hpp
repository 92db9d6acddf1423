// Whether the VNC setup program is where the run-as tool will look for it:
// the remote-control start and the agent's self-test check it first.
// Thread-safe.
#pragma once

#include <optional>
#include <string>

#include "calvorex/error.hpp"

namespace Calvorex {

// The setup program's absence at path as the error "checking <path>: <reason>",
// or nullopt when it is there or its existence cannot be told: only a
// missing file stops a request or the self-test. Logs nothing.
std::optional<Error> SetupMissing(const std::string& path);

}  // namespace Calvorex
