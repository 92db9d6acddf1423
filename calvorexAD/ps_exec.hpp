// The PowerShell runner: one command text per fresh PowerShell host process,
// what the host printed returned and its failures reported with every
// secret masked, its output capped. Also the helpers that put request values
// into command texts (the PowerShell literal, the credential clause, the
// test for characters no value may bring in) and that quote the host's
// output in messages. Thread-safe: calls share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/common_records.hpp"
#include "calvorex/error.hpp"
#include "calvorex/secrets.hpp"

namespace Calvorex {

inline constexpr const char* kPsStartFailure = "ERR: Unable to start powershell";
// The run-as tool prints this banner on its error stream even when it works.
inline constexpr const char* kRunAsBanner = "CPAU V01.11.00";
// A hung host (an unreachable directory server, a prompt nobody answers)
// must not hold a request for ever; the longest listing of a large
// directory takes well under this.
inline constexpr std::chrono::minutes kPowerShellDeadline{10};
// What a host may print on each stream before it is stopped and the command
// fails. A listing of the whole directory (Get-AD* -Filter *) prints every
// account: about 0.7 KB each as ConvertTo-Json writes them, so 128 MiB holds
// some 150 000; any other command prints one object or a few hundred.
inline constexpr size_t kPsOutputCap = size_t{16} << 20;
inline constexpr size_t kPsListingOutputCap = size_t{128} << 20;
// How much of a host's output a log line or reply quotes.
inline constexpr size_t kQuotedOutputLimit = 4096;

struct PsResult {
  std::string output;  // standard output as printed, secrets masked; empty on failure
  Error error;         // none on success; else the masked message
};

// The runner's signature, so handlers can be given a host other than the
// configured one (tests drive a stand-in host through it).
using PsExec = std::function<PsResult(const std::string& command, const std::vector<std::string>& secrets)>;

// What MsPsCmdExec needs of the configuration, given by the program.
struct PsHostOptions {
  std::string program;               // the host program; empty: the platform's default
  std::vector<std::string> secrets;  // masked in every output and message besides the caller's
};

// Sets the options MsPsCmdExec runs with. The program calls it once at
// start, before any request can run a command; until then the platform's
// default host runs with no configured secrets.
void SetPsHostOptions(PsHostOptions options);

// Runs command in the host program of the options set by SetPsHostOptions,
// masking also the secrets given there (the program passes ls_password,
// ls_web_pwd, mngr_password and ls_connection_string).
PsResult MsPsCmdExec(const std::string& command, const std::vector<std::string>& secrets);

// Runs command in the given host program: started with -NoExit -Command -,
// fed the command, a line feed, "exit" and a line feed, its input closed,
// both outputs read to the end (up to PowerShellOutputCap(command) each).
// Non-empty standard error is a failure. The secrets, and those of the
// calling thread's SecretScopes, are masked in the output and in the error.
// A command holding a control character (ControlCharacterIn) fails without
// starting the host: it would end the statement the host reads.
PsResult RunPowerShell(const std::string& program, const std::string& command, const std::vector<std::string>& secrets,
                       std::chrono::milliseconds deadline = kPowerShellDeadline);

// kPsListingOutputCap for a command that lists the whole directory (it says
// "-Filter *" outside its literals), kPsOutputCap for any other.
size_t PowerShellOutputCap(std::string_view command);

// The first character of value that must not enter a command text, or
// none: C0 controls (line feed, carriage return, NUL, tab, ...), DEL, the C1
// controls U+0080..U+009F (U+0085 is a line break to PowerShell; a byte
// 0x80..0x9F outside a UTF-8 sequence counts as one of them) and the line
// and paragraph separators U+2028, U+2029. PowerShell reads its command
// statement by statement, so a line break inside a literal could end it.
std::optional<char32_t> ControlCharacterIn(std::string_view value);

// Output of a host (or any child) as a message quotes it, with secrets
// masked: whole up to kQuotedOutputLimit bytes, else that much (cut at a
// character boundary) followed by "… (cut; N bytes in all)", N the size of
// text, or "… (cut; more than N bytes in all)" when text already stopped at
// a cap (capped). Only the quoted part is masked, and a secret cut in two
// by the limit is masked before the cut.
std::string QuoteOutput(std::string_view text, const std::vector<std::string>& secrets = {}, bool capped = false);

// A PowerShell single-quoted literal of value: each single quote, and each
// of the typographic single quotes U+2018..U+201B that PowerShell also ends
// literals with, doubled; nothing else changed.
std::string PsLiteral(std::string_view value);

// " -Server '<adserver>'" when adserver is set, then " -Credential ..." with
// a PSCredential made from aduser and adpassword when both are set.
std::string CredentialClause(const GetInput& in);

}  // namespace Calvorex
