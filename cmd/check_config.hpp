// `calvorex --check-config [-c FILE]`: checks a configuration without
// starting anything (no log line, no listener kept, no database session):
// the file decodes, the required settings are there and no key is unknown,
// the ports are valid and free, the HTTP limits and the remote-session
// guardrails hold values the start accepts, the TLS files load and fit
// together and how long their certificates last, the query catalogue holds
// every key the routes use, the ODBC driver is registered, the PowerShell
// host and the run-as tool exist, the log and state folders are writable.
// Relative paths resolve against the working directory, as in the agent.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace Calvorex {

struct CheckResult {
  enum class Status { kOk, kWarning, kFailed };
  Status status;
  std::string check;  // what was checked: "keys", "cert", "catalogue", ...
  std::string text;
};

// Certificates with fewer days than this left are reported as warnings.
inline constexpr int kCertificateWarningDays = 30;

// The catalogue keys that the routes' readers look up.
const std::vector<std::string>& CatalogueKeysInUse();

// The key closest to an unknown one (at most two edits away), or empty.
std::string LikelyKey(const std::string& unknown);

std::vector<CheckResult> CheckConfig(const std::string& file);

// Prints one line per check and a summary; true when nothing failed
// (warnings pass).
bool CheckConfigFile(const std::string& file, std::ostream& out);

}  // namespace Calvorex
