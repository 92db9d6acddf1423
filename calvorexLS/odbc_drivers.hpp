// The ODBC drivers registered with the driver manager (unixODBC's
// odbcinst.ini, the Windows registry), and the driver a connection string
// names.
#pragma once

#include <string>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex {

// The registered drivers' names, in the driver manager's order.
Error RegisteredOdbcDrivers(std::vector<std::string>& names);

// The value of the connection string's DRIVER attribute (braces removed),
// empty when it names none (a DSN string, for instance).
std::string DriverOfConnectionString(const std::string& connection_string);

}  // namespace Calvorex
