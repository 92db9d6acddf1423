// The directory account actions: one to three cmdlets run one after another,
// each in its own host process. The steps are not a transaction: what an
// earlier step changed stays changed when a later one fails.
#include "calvorex/appl_log.hpp"
#include "calvorexAD/ad_commands.hpp"
#include "calvorexAD/ad_handlers.hpp"
#include "calvorexAD/ad_request.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

constexpr const char* kSetPasswordFailure = "Set-ADAccountPassword command";
constexpr const char* kUnlockFailure = "Unlock-ADAccount command";
constexpr const char* kSetUserFailure = "Set-ADUser command";

// The password routes also need a new password; an empty one is refused
// before anything runs, and so is one that could not enter the command
// (sets: the route puts it into its command).
std::optional<Web::Response> AcceptPasswordRequest(const Web::Request& req, std::string& sam, GetInput& in, bool sets) {
  std::vector<std::string> params;
  if (auto rejected = AcceptDirectoryRequest(req, {"sam"}, params, in)) return rejected;
  if (in.new_password.empty()) return Web::MessageReply(req, 406, ApplLog(kNotAcceptable, kError));
  if (sets) {
    if (auto refused = RefuseControlCharacters(req, {{"new_password", &in.new_password}})) return refused;
  }
  sam = params[0];
  return std::nullopt;
}

// Sets the password, then unlocks the account (its failure at warning
// level: the new password is already set), then, for the reset route,
// asks for a change at the next logon (its failure only logged).
Web::Handler PasswordHandler(bool flag_on, PsExec exec) {
  return [flag_on, exec = std::move(exec)](const Web::Request& req) -> Web::Response {
    std::string sam;
    GetInput in;
    if (auto rejected = AcceptPasswordRequest(req, sam, in, true)) return *rejected;
    const SecretScope secrets({in.adpassword, in.new_password});

    PsResult set = exec(AdCommand::SetPassword(in, sam), {in.adpassword, in.new_password});
    if (set.error) return Web::MessageReply(req, 500, ApplLog(set.error, kSetPasswordFailure, kError));
    PsResult unlock = exec(AdCommand::Unlock(in, sam), {in.adpassword});
    if (unlock.error) return Web::MessageReply(req, 500, ApplLog(unlock.error, kUnlockFailure, kWarning));
    std::string outputs = set.output + unlock.output;
    if (flag_on) {
      PsResult flag = exec(AdCommand::ChangePasswordAtLogon(in, sam, true), {in.adpassword});
      if (flag.error)
        ApplLog(flag.error, kSetUserFailure, kWarning);
      else
        outputs += flag.output;
    }
    return Web::MessageReply(req, 200, ApplLog("Password reset completed. " + QuoteOutput(outputs), kInfo));
  };
}

}  // namespace

Web::Handler ResetPassword(PsExec exec) { return PasswordHandler(true, std::move(exec)); }

Web::Handler ForcePassword(PsExec exec) { return PasswordHandler(false, std::move(exec)); }

Web::Handler UnlockAccount(PsExec exec) {
  return [exec = std::move(exec)](const Web::Request& req) -> Web::Response {
    std::string sam;
    GetInput in;
    if (auto rejected = AcceptPasswordRequest(req, sam, in, false)) return *rejected;
    const SecretScope secrets({in.adpassword, in.new_password});
    struct Step {
      std::string command;
      const char* failure;
    } steps[] = {
        {AdCommand::Unlock(in, sam), kUnlockFailure},
        {AdCommand::ChangePasswordAtLogon(in, sam, true), kSetUserFailure},
        {AdCommand::ChangePasswordAtLogon(in, sam, false), kSetUserFailure},
    };
    std::string outputs;
    for (const auto& step : steps) {
      PsResult r = exec(step.command, {in.adpassword});
      if (r.error) return Web::MessageReply(req, 500, ApplLog(r.error, step.failure, kError));
      outputs += r.output;
    }
    return Web::MessageReply(req, 200, ApplLog("Unlock Account completed. " + QuoteOutput(outputs), kInfo));
  };
}

Web::Handler AddGroupMember(PsExec exec) {
  return [exec = std::move(exec)](const Web::Request& req) -> Web::Response {
    std::vector<std::string> params;
    GetInput in;
    if (auto rejected = AcceptDirectoryRequest(req, {"grp", "sam"}, params, in)) return *rejected;
    const SecretScope secrets({in.adpassword, in.new_password});
    const std::string& grp = params[0];
    const std::string& sam = params[1];
    PsResult r = exec(AdCommand::AddMember(in, grp, sam), {in.adpassword});
    if (r.error) return Web::MessageReply(req, 500, ApplLog(r.error, "Add-ADGroupMember command", kError));
    return Web::MessageReply(
        req, 200,
        ApplLog("Add Group Member compleated. " + sam + " is added on " + grp + ". " + QuoteOutput(r.output), kInfo));
  };
}

Web::Handler RemoveGroupMember(PsExec exec) {
  return [exec = std::move(exec)](const Web::Request& req) -> Web::Response {
    std::vector<std::string> params;
    GetInput in;
    if (auto rejected = AcceptDirectoryRequest(req, {"grp", "sam"}, params, in)) return *rejected;
    const SecretScope secrets({in.adpassword, in.new_password});
    const std::string& grp = params[0];
    const std::string& sam = params[1];
    PsResult r = exec(AdCommand::RemoveMember(in, grp, sam), {in.adpassword});
    if (r.error) return Web::MessageReply(req, 500, ApplLog(r.error, "Remove-ADGroupMember command", kError));
    return Web::MessageReply(
        req, 200,
        ApplLog("Remove Group Member compleated. " + sam + " is removed from " + grp + ". " + QuoteOutput(r.output),
                kInfo));
  };
}

}  // namespace Calvorex
