// Platform defaults of the settings this port adds to the configuration.
#pragma once

#include <string>

namespace Calvorex::Platform {

std::string DefaultLsDriver();
std::string DefaultPowershell();
std::string DefaultCxBinDir();  // with the closing separator
std::string DefaultLsVersionFile();

}  // namespace Calvorex::Platform
