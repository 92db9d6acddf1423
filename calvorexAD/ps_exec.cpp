/*
 * Quotes request values for a command text and runs a finished text in a host process. The text is
 * first scanned for control characters, then its output cap is chosen, the process runs, and its
 * result becomes either masked output or an error. PsLiteral writes quotes by the same rule by
 * which PowerShellOutputCap skips them, so a change to one must be made in the other. MsPsCmdExec
 * reads the shared options without a lock.
 */
#include "calvorexAD/ps_exec.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "calvorex/appl_log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace Calvorex {
namespace {

// A sequence cut off by the end of s is no quote. The casts matter where char is signed: the byte
// E2 would then be negative and never equal 0xE2.
bool IsTypographicQuote(std::string_view s, size_t i) {
  // U+2018..U+201B in UTF-8: E2 80 98..9B.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B;
}

std::string CodePointText(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// What the host reports for a command that did not run to its end, before
// ": " and the command; the host's own text masked and quoted.
std::string FailureText(const Platform::ProcessResult& r, const Platform::ProcessSpec& spec,
                        const std::vector<std::string>& secrets) {
  if (r.timed_out) {
    // The default ten minutes read as 600 seconds; 500 ms, not a whole second, stay in
    // milliseconds.
    return spec.deadline.count() % 1000 == 0
               ? "killed at the deadline of " + std::to_string(spec.deadline.count() / 1000) + " seconds"
               : "killed at the deadline of " + std::to_string(spec.deadline.count()) + " milliseconds";
  }
  if (r.output_overflow == 1) {
    return "the host printed more than " + std::to_string(spec.max_output) +
           " bytes on its standard output and was stopped";
  }
  if (!r.err.empty()) return QuoteOutput(r.err, secrets, r.output_overflow == 2);
  if (r.input_error) return r.input_error.Text();
  return {};
}

// Written once by the program before any request runs, read-only afterwards.
PsHostOptions& HostOptions() {
  static PsHostOptions options;
  return options;
}

}  // namespace

std::string PsLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\'') {
      out += "''";
      continue;
    }
    // All three bytes are written twice; i += 2 and the loop's own step then pass them. Stepping
    // by one would copy the last two bytes again.
    if (IsTypographicQuote(value, i)) {
      out.append(value.substr(i, 3));
      out.append(value.substr(i, 3));
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string CredentialClause(const GetInput& in) {
  std::string clause;
  if (!in.adserver.empty()) clause += " -Server " + PsLiteral(in.adserver);
  if (!in.aduser.empty() && !in.adpassword.empty()) {
    clause += " -Credential $(New-Object -TypeName System.Management.Automation.PSCredential -ArgumentList " +
              PsLiteral(in.aduser) + ",(ConvertTo-SecureString -String " + PsLiteral(in.adpassword) +
              " -AsPlainText -Force))";
  }
  return clause;
}

// Scans the command and steps over each literal, so only text outside quotes can raise the cap. An
// unclosed literal runs to the end of the command and leaves the smaller cap.
size_t PowerShellOutputCap(std::string_view command) {
  constexpr std::string_view kListing = "-Filter *";
  for (size_t i = 0; i < command.size(); ++i) {
    const bool quote = command[i] == '\'' || IsTypographicQuote(command, i);
    if (!quote) {
      if (command.compare(i, kListing.size(), kListing) == 0) return kPsListingOutputCap;
      continue;
    }
    // Skip the literal: it ends at a quote that is not doubled.
    i += command[i] == '\'' ? 1 : 3;
    for (; i < command.size(); ++i) {
      size_t n = command[i] == '\'' ? 1 : IsTypographicQuote(command, i) ? 3 : 0;
      if (n == 0) continue;
      size_t next = i + n;
      bool doubled = next < command.size() && (command[next] == '\'' || IsTypographicQuote(command, next));
      if (!doubled) {
        // The outer loop's step then lands just past the literal. In 'a''b' the quote at 0 opens,
        // 2 and 3 pair up, 5 closes, and the scan goes on at 6.
        i = next - 1;
        break;
      }
      i = next + (command[next] == '\'' ? 1 : 3) - 1;
    }
  }
  return kPsOutputCap;
}

std::optional<char32_t> ControlCharacterIn(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return c;
      ++i;
      continue;
    }
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = n != 0 && i + n <= value.size();
    for (size_t k = 1; valid && k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(value[i + k]);
      valid = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!valid) {
      // A byte outside any UTF-8 sequence, as a host reading Latin-1 sees it.
      if (c <= 0x9F) return c;
      // Only one byte is passed, not n, so the bytes after a false lead are tested themselves: in
      // E2 0A the line feed is still found.
      ++i;
      continue;
    }
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return cp;
    i += n;
  }
  return std::nullopt;
}

std::string QuoteOutput(std::string_view text, const std::vector<std::string>& secrets, bool capped) {
  // Capped text takes the longer path even when short, as its note must say that more was printed.
  if (text.size() <= kQuotedOutputLimit && !capped) return MaskSecrets(std::string(text), secrets);
  // Masked with a margin of the longest secret form past the limit, so a
  // secret that the limit would cut in two is masked whole first.
  size_t margin = 0;
  // With a longest form of 10 bytes, 4096 + 10 + 4 = 4110 bytes are masked rather than the whole
  // output.
  for (const auto& s : secrets) {
    for (const auto& f : SecretForms(s)) margin = std::max(margin, f.size());
  }
  // (A few bytes more show where the next character starts.)
  std::string head = MaskSecrets(std::string(text.substr(0, kQuotedOutputLimit + margin + 4)), secrets);
  size_t keep = std::min(head.size(), kQuotedOutputLimit);
  // Back to the start of a character: never half a UTF-8 sequence.
  if (keep < head.size()) {
    while (keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xC0) == 0x80) --keep;
  }
  head.resize(keep);
  return head + "\xE2\x80\xA6 (cut; " + (capped ? "more than " : "") + std::to_string(text.size()) + " bytes in all)";
}

PsResult RunPowerShell(const std::string& program, const std::string& command, const std::vector<std::string>& given,
                       std::chrono::milliseconds deadline) {
  std::vector<std::string> secrets = given;
  // Joined before the first message is built, so the refusal below is masked with them too.
  for (std::string& s : ScopedSecrets()) secrets.push_back(std::move(s));
  if (std::optional<char32_t> c = ControlCharacterIn(command)) {
    std::string message = MaskSecrets("Unable to execute powershell cmd [the command holds the control character " +
                                          CodePointText(*c) + ", so no host was started: " + command + "]",
                                      secrets);
    ApplLog(message, kWarning);
    return {"", Error(message)};
  }
  Platform::ProcessSpec spec;
  spec.program = program;
  spec.args = {"-NoExit", "-Command", "-"};
  // The line feed ends the command before exit, which closes a host that -NoExit would keep open.
  spec.stdin_data = command + "\nexit\n";
  spec.deadline = deadline;
  spec.max_output = PowerShellOutputCap(command);
  Platform::ProcessResult r = Platform::RunProcess(spec);
  // The caller gets only the fixed text; the cause goes to the log.
  if (r.start_error) {
    ApplLog(r.start_error, kPsStartFailure, kError);
    return {"", Error(kPsStartFailure)};
  }
  std::string failure = FailureText(r, spec, secrets);
  if (!failure.empty()) {
    // The command may hold secrets too, so the joined message is masked as a whole.
    std::string message = MaskSecrets("Unable to execute powershell cmd [" + failure + ": " + command + "]", secrets);
    ApplLog(message, kWarning);
    // The run-as tool's banner alone on the error stream is no failure; a
    // host stopped early is one whatever it printed.
    const bool banner_only = !r.timed_out && !r.output_overflow && r.err.find(kRunAsBanner) != std::string::npos;
    // A banner run has been logged as a warning and goes on to return its output; any other
    // failure drops what was printed on standard output.
    if (!banner_only) return {"", Error(message)};
  }
  ApplLog("OK: Command executed", kInfo);
  return {MaskSecrets(std::move(r.out), secrets), Error()};
}

void SetPsHostOptions(PsHostOptions options) { HostOptions() = std::move(options); }

PsResult MsPsCmdExec(const std::string& command, const std::vector<std::string>& secrets) {
  const PsHostOptions& options = HostOptions();
  std::vector<std::string> all = secrets;
  all.insert(all.end(), options.secrets.begin(), options.secrets.end());
  return RunPowerShell(options.program.empty() ? Platform::DefaultPowershell() : options.program, command, all);
}

}  // namespace Calvorex
