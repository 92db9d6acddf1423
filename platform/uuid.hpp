// Time-based (version 1) UUIDs in their canonical text form: 36 characters,
// lower-case hexadecimal in groups of 8-4-4-4-12. Thread-safe.
#pragma once

#include <string>

namespace Calvorex::Platform {

std::string NewTimeUuid();

}  // namespace Calvorex::Platform
