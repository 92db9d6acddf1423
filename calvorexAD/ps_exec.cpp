#include "calvorexAD/ps_exec.hpp"

#include <algorithm>

#include "calvorex/appl_log.hpp"
#include "cmd/program.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace Calvorex {
namespace {

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// What the host reports for a command that did not run to its end, before
// ": " and the command.
std::string FailureText(const Platform::ProcessResult& r, std::chrono::milliseconds deadline) {
  if (r.timed_out) {
    return deadline.count() % 1000 == 0
               ? "killed at the deadline of " + std::to_string(deadline.count() / 1000) + " seconds"
               : "killed at the deadline of " + std::to_string(deadline.count()) + " milliseconds";
  }
  if (!r.err.empty()) return r.err;
  if (r.input_error) return r.input_error.Text();
  return {};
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
    // U+2018..U+201B in UTF-8: E2 80 98..9B.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < value.size() &&
        static_cast<unsigned char>(value[i + 1]) == 0x80 && static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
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

std::string MaskSecrets(std::string message, const std::vector<std::string>& secrets) {
  // Longer texts first, so that a secret holding another one is masked
  // whole instead of leaving its remainder readable.
  std::vector<std::string> texts;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    texts.push_back(s);
    std::string lit = PsLiteral(s);
    texts.push_back(lit.substr(1, lit.size() - 2));
  }
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& t : texts) ReplaceAll(message, t, kPsMask);
  return message;
}

PsResult RunPowerShell(const std::string& program, const std::string& command,
                       const std::vector<std::string>& secrets, std::chrono::milliseconds deadline) {
  Platform::ProcessSpec spec;
  spec.program = program;
  spec.args = {"-NoExit", "-Command", "-"};
  spec.stdin_data = command + "\nexit\n";
  spec.deadline = deadline;
  Platform::ProcessResult r = Platform::RunProcess(spec);
  if (r.start_error) {
    ApplLog(r.start_error, kPsStartFailure, kError);
    return {"", Error(kPsStartFailure)};
  }
  std::string failure = FailureText(r, deadline);
  if (!failure.empty()) {
    std::string message =
        MaskSecrets("Unable to execute powershell cmd [" + failure + ": " + command + "]", secrets);
    ApplLog(message, kWarning);
    if (failure.find(kRunAsBanner) == std::string::npos) return {"", Error(message)};
  }
  ApplLog("OK: Command executed", kInfo);
  return {std::move(r.out), Error()};
}

PsResult MsPsCmdExec(const std::string& command, const std::vector<std::string>& secrets) {
  const std::string& configured = ProcessConfig().PathPowershell;
  return RunPowerShell(configured.empty() ? Platform::DefaultPowershell() : configured, command, secrets);
}

}  // namespace Calvorex
