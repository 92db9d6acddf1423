// The ODBC connection string of the inventory database, from the settings:
// `ls_connection_string` as it is when set, otherwise one built for
// `ls_driver` from `ls_server`, `ls_port`, `ls_user`, `ls_password` and
// `ls_dbname`, each value quoted the way that driver reads it. The result
// holds the password: it must never be logged or shown.
#pragma once

#include <string>
#include <string_view>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"

namespace Calvorex {

// The login wait set on every connection (the FreeTDS default is forever).
inline constexpr int kLoginTimeoutSeconds = 10;
// The TDS protocol version requested from SQL Server through FreeTDS; without
// it a silent server keeps the login waiting.
inline constexpr const char* kTdsVersion = "7.4";

// Whether the driver name designates FreeTDS (by name or library file).
bool IsFreeTdsDriver(std::string_view driver);

// FreeTDS reads a value raw up to the next ';' unless it starts with '{';
// then it reads up to the first "};" (no doubling of '}'). A value holding
// "};" cannot be written: an error names the setting, never the value.
Error QuoteFreeTdsValue(std::string_view setting, std::string_view value, std::string& out);

// The ODBC standard form (Microsoft's drivers, the driver manager): braces
// when needed, '}' doubled inside them.
std::string QuoteOdbcValue(std::string_view value);

// Fails with a text naming the setting when a value cannot be passed.
Error BuildConnectionString(const ConfigStruct& cfg, std::string& out);

}  // namespace Calvorex
