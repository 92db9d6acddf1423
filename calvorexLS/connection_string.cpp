/*
 * Turns the database settings into the text handed to the ODBC driver manager. An explicit
 * connection string passes through untouched; otherwise the settings are checked and written as
 * keyword and value pairs. FreeTDS and other drivers differ in quoting, in how the port is given
 * and in extra keywords, so the driver name picks the branch. Errors name the setting and leave
 * out its value, which may be the password.
 */
#include "calvorexLS/connection_string.hpp"

#include <algorithm>
#include <cctype>

namespace Calvorex {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool NeedsBraces(std::string_view v) {
  // Must come first, since front and back need at least one character.
  if (v.empty()) return false;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(";{}=") != std::string_view::npos;
}

Error CheckNoNul(std::string_view setting, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return Error("the setting " + std::string(setting) + " holds a NUL character");
  }
  return {};
}

}  // namespace

bool IsFreeTdsDriver(std::string_view driver) {
  // Matching a part of the name, in any case, also recognises a full library path.
  std::string d = Lower(driver);
  return d.find("freetds") != std::string::npos || d.find("libtdsodbc") != std::string::npos;
}

Error QuoteFreeTdsValue(std::string_view setting, std::string_view value, std::string& out) {
  if (Error e = CheckNoNul(setting, value)) return e;
  // A leading '{' needs wrapping even without a semicolon, or the driver would take it for the
  // start of a braced value.
  if (value.find(';') == std::string_view::npos && (value.empty() || value.front() != '{')) {
    out.assign(value);
    return {};
  }
  // Inside braces this pair would end the value early and the rest would be read as further
  // settings. It contains a semicolon, so such a value never leaves by the raw branch above.
  if (value.find("};") != std::string_view::npos) {
    return Error("the setting " + std::string(setting) + " holds \"};\", which the FreeTDS driver cannot read");
  }
  out = "{";
  out.append(value);
  out += '}';
  return {};
}

std::string QuoteOdbcValue(std::string_view value) {
  if (!NeedsBraces(value)) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out += c;
    // For example, x} becomes {x}}}: the doubled brace is data and the last one closes.
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

Error BuildConnectionString(const ConfigStruct& cfg, std::string& out) {
  if (!cfg.LsConnectionString.empty()) {
    out = cfg.LsConnectionString;
    return {};
  }
  if (cfg.LsDriver.empty()) return Error("no ODBC driver is set (ls_driver)");
  if (cfg.LsServer.empty()) return Error("no database server is set (ls_server)");
  // Port 0 is accepted and means that no port is written.
  if (cfg.LsPort < 0 || cfg.LsPort > 65535) return Error("the database port is out of range (ls_port)");
  struct Setting {
    const char* name;
    const char* keyword;
    const std::string* value;
  };
  const Setting settings[] = {
      {"ls_dbname", "Database", &cfg.LsDBName},
      {"ls_user", "UID", &cfg.LsUser},
      {"ls_password", "PWD", &cfg.LsPassword},
  };
  // Checked ahead of both branches, because QuoteOdbcValue has no way to report an error.
  for (const Setting& s : settings) {
    if (Error e = CheckNoNul(s.name, *s.value)) return e;
  }
  if (Error e = CheckNoNul("ls_server", cfg.LsServer)) return e;
  if (Error e = CheckNoNul("ls_driver", cfg.LsDriver)) return e;

  // The driver manager reads the Driver value in the standard form.
  std::string cs = "Driver=" + QuoteOdbcValue(cfg.LsDriver) + ";";
  if (IsFreeTdsDriver(cfg.LsDriver)) {
    std::string v;
    if (Error e = QuoteFreeTdsValue("ls_server", cfg.LsServer, v)) return e;
    cs += "Server=" + v + ";";
    if (cfg.LsPort > 0) cs += "Port=" + std::to_string(cfg.LsPort) + ";";
    for (const Setting& s : settings) {
      if (Error e = QuoteFreeTdsValue(s.name, *s.value, v)) return e;
      cs += std::string(s.keyword) + "=" + v + ";";
    }
    cs += std::string("TDS_Version=") + kTdsVersion + ";ClientCharset=UTF-8;";
  } else {
    std::string server = cfg.LsServer;
    // The port becomes part of the server value, so it is added before quoting.
    if (cfg.LsPort > 0) server += "," + std::to_string(cfg.LsPort);
    cs += "Server=" + QuoteOdbcValue(server) + ";";
    for (const Setting& s : settings) cs += std::string(s.keyword) + "=" + QuoteOdbcValue(*s.value) + ";";
  }
  // Assigned only at the end, so a failure leaves out unchanged.
  out = std::move(cs);
  return {};
}

}  // namespace Calvorex
