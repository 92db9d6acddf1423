// The PowerShell runner: one command text per fresh PowerShell host process,
// its failures reported with every secret masked. Also the two helpers that
// put request values into command texts: the PowerShell literal and the
// credential clause. Thread-safe: calls share nothing.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/common_records.hpp"
#include "calvorex/error.hpp"

namespace Calvorex {

inline constexpr const char* kPsStartFailure = "ERR: Unable to start powershell";
inline constexpr const char* kPsMask = "*****";
// The run-as tool prints this banner on its error stream even when it works.
inline constexpr const char* kRunAsBanner = "CPAU V01.11.00";
// A hung host (an unreachable directory server, a prompt nobody answers)
// must not hold a request for ever; the longest listing of a large
// directory takes well under this.
inline constexpr std::chrono::minutes kPowerShellDeadline{10};

struct PsResult {
  std::string output;  // standard output as printed; empty on failure
  Error error;         // none on success; else the masked message
};

// The runner's signature, so handlers can be given a host other than the
// configured one (tests drive a stand-in host through it).
using PsExec = std::function<PsResult(const std::string& command, const std::vector<std::string>& secrets)>;

// Runs command in the configured host program (path_powershell).
PsResult MsPsCmdExec(const std::string& command, const std::vector<std::string>& secrets);

// Runs command in the given host program: started with -NoExit -Command -,
// fed the command, a line feed, "exit" and a line feed, its input closed,
// both outputs read to the end. Non-empty standard error is a failure.
PsResult RunPowerShell(const std::string& program, const std::string& command,
                       const std::vector<std::string>& secrets,
                       std::chrono::milliseconds deadline = kPowerShellDeadline);

// A PowerShell single-quoted literal of value: each single quote, and each
// of the typographic single quotes U+2018..U+201B that PowerShell also ends
// literals with, doubled; nothing else changed.
std::string PsLiteral(std::string_view value);

// " -Server '<adserver>'" when adserver is set, then " -Credential ..." with
// a PSCredential made from aduser and adpassword when both are set.
std::string CredentialClause(const GetInput& in);

// Replaces every occurrence of each non-empty secret, as given and as it
// stands inside a PowerShell literal, by "*****".
std::string MaskSecrets(std::string message, const std::vector<std::string>& secrets);

}  // namespace Calvorex
