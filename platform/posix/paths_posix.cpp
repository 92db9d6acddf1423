/*
 * Gives fixed POSIX defaults: a driver name, the PowerShell command and two paths under
 * /opt/calvorex.
 */
#include "platform/paths.hpp"

namespace Calvorex::Platform {

std::string DefaultLsDriver() { return "FreeTDS"; }
std::string DefaultPowershell() { return "pwsh"; }
std::string DefaultCxBinDir() { return "/opt/calvorex/bin/"; }
std::string DefaultLsVersionFile() { return "/opt/calvorex/web.ver"; }

}  // namespace Calvorex::Platform
