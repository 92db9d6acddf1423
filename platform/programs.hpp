// Finding a program the way the process runner starts it: a name with a
// directory part is taken as given, a bare name is looked up on the search
// path (PATH; on Windows with the extensions of PATHEXT too).
#pragma once

#include <optional>
#include <string>

namespace Calvorex::Platform {

// The full path of an existing, executable program; nullopt when none.
std::optional<std::string> FindProgram(const std::string& name);

}  // namespace Calvorex::Platform
