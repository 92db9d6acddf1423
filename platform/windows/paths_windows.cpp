/*
 * Fixed Windows defaults: an ODBC driver name, a PowerShell program name without a folder, a
 * folder and a file path.
 */
#include "platform/paths.hpp"

namespace Calvorex::Platform {

std::string DefaultLsDriver() { return "ODBC Driver 18 for SQL Server"; }
std::string DefaultPowershell() { return "powershell.exe"; }
std::string DefaultCxBinDir() { return "C:\\Calvorex\\bin\\"; }
std::string DefaultLsVersionFile() { return "C:\\Program Files (x86)\\Lansweeper\\Website\\web.ver"; }

}  // namespace Calvorex::Platform
