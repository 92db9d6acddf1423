// The account actions against the stand-in host: which steps ran, in which
// order, with which texts, and what the reply says when one fails.
#include <gtest/gtest.h>

#include "calvorexAD/ad_handlers.hpp"
#include "tests/support/standin_host_fixture.hpp"

namespace Calvorex {
namespace {

using Testing::StandInHost;

// Builds the request by hand, with no router between: params holds what the handler looks up by
// name, such as sam or grp. An empty body goes without a Content-Type header, so type counts only
// for cases that send a body.
Web::Request Post(std::map<std::string, std::string> params, std::string body, std::string type = "application/json") {
  Web::Request req;
  req.method = "POST";
  req.params = std::move(params);
  if (!body.empty()) req.headers.emplace_back("Content-Type", type);
  req.body = std::move(body);
  return req;
}

// The text of the reply, taken out of its JSON body, so that the tests compare line breaks and
// quotes as plain characters. FromJson returns an error that tests true on failure, hence
// EXPECT_FALSE; a body that does not parse fails the test but does not stop it.
std::string Message(const Web::Response& r) {
  OutputMessage m;
  EXPECT_FALSE(Json::FromJson(r.body, m)) << r.body;
  return m.Message;
}

// Each step prints a marker; a step named in fail writes to standard error
// instead (echoing the command as PowerShell's error records do).
std::string Rules(const std::string& fail = "") {
  std::string rules = "[";
  // Both forms of the Set-ADUser step use the same cmdlet, so their rules go by the value of the
  // flag.
  for (auto [match, marker] :
       {std::pair{"Set-ADAccountPassword", "set;"}, std::pair{"Unlock-ADAccount", "unlock;"},
        std::pair{"-ChangePasswordAtLogon $true", "on;"}, std::pair{"-ChangePasswordAtLogon $false", "off;"},
        std::pair{"Add-ADGroupMember", "add;"}, std::pair{"Remove-ADGroupMember", "rm;"}}) {
    // More than the opening bracket means that a rule already stands before this one.
    if (rules.size() > 1) rules += ",";
    rules += std::string(R"({"match": ")") + match + R"(", )" +
             (fail == match ? R"("stderr": "denied\r\n+ {command}")" : std::string(R"("stdout": ")") + marker + "\"") +
             "}";
  }
  return rules + "]";
}

// Both passwords hold a single quote, so the expected commands below show it doubled: Adm'n
// becomes 'Adm''n'. In this raw string the two backslashes are a JSON escape for one.
const std::string kBody = R"({"aduser":"CORP\\admin","adpassword":"Adm'n","new_password":"N3w'pass"})";
// The part that the commands of all the routes share. The C++ escape leaves one backslash in the
// user name, which a PowerShell single-quoted literal takes as it is.
const std::string kCred =
    " -Credential $(New-Object -TypeName System.Management.Automation.PSCredential -ArgumentList 'CORP\\admin',"
    "(ConvertTo-SecureString -String 'Adm''n' -AsPlainText -Force))";
// Of the expected commands this one alone holds the new password too, so its masked form has two
// masks.
const std::string kSet =
    "Set-ADAccountPassword" + kCred +
    " -Identity 'jdoe' -Reset -NewPassword (ConvertTo-SecureString -AsPlainText 'N3w''pass' -Force)";
const std::string kUnlock = "Unlock-ADAccount" + kCred + " -Identity 'jdoe'";
const std::string kOn = "Set-ADUser" + kCred + " -Identity 'jdoe' -ChangePasswordAtLogon $true";
const std::string kOff = "Set-ADUser" + kCred + " -Identity 'jdoe' -ChangePasswordAtLogon $false";
// kCred as a reply may show it: the doubled form of the password is replaced between its quotes,
// which stay, and the user name is left readable.
const std::string kMasked =
    " -Credential $(New-Object -TypeName System.Management.Automation.PSCredential "
    "-ArgumentList 'CORP\\admin',(ConvertTo-SecureString -String '*****' -AsPlainText -Force))";

// Runs each route with all steps succeeding and with single steps failing. The markers in the
// message tell which outputs were collected, the command list which steps were started: a failing
// step is the last one in the list, and only the flag step of the reset route fails without
// changing the status, its marker "on;" then missing from the text.
TEST(DirectoryActions, StepsInOrderAndFailureHandling) {
  const std::map<std::string, std::string> sam = {{"sam", "jdoe"}};
  // The $ in the group name has to reach the host unchanged; inside single quotes PowerShell does
  // not expand it.
  const std::map<std::string, std::string> grp_sam = {{"grp", "Fin$Share"}, {"sam", "jdoe"}};
  const std::string add = "Add-ADGroupMember" + kCred + " -Identity 'Fin$Share' -Members 'jdoe'";
  const std::string rm = "Remove-ADGroupMember -Confirm:$false" + kCred + " -Identity 'Fin$Share' -Members 'jdoe'";
  const std::string set_masked = "Set-ADAccountPassword" + kMasked +
                                 " -Identity 'jdoe' -Reset -NewPassword (ConvertTo-SecureString -AsPlainText '*****' "
                                 "-Force)";
  struct Case {
    const char* label;
    Web::Handler (*route)(PsExec);
    std::map<std::string, std::string> params;
    std::string fail;
    int status;
    // A text ending in "[" is only the start of the expected message, any other the whole of it.
    // It must not be empty, since the check below reads its last character.
    std::string message;
    std::vector<std::string> commands;
  } cases[] = {
      {"reset", ResetPassword, sam, "", 200, "INFO: Password reset completed. set;unlock;on;", {kSet, kUnlock, kOn}},
      {"reset, set-password fails",
       ResetPassword,
       sam,
       "Set-ADAccountPassword",
       500,
       "ERROR: Set-ADAccountPassword command [Unable to execute powershell cmd [denied\r\n+ " + set_masked + ": " +
           set_masked + "]]",
       {kSet}},
      {"reset, unlock fails",
       ResetPassword,
       sam,
       "Unlock-ADAccount",
       500,
       "WARNING: Unlock-ADAccount command [Unable to execute powershell cmd [denied\r\n+ Unlock-ADAccount" + kMasked +
           " -Identity 'jdoe': Unlock-ADAccount" + kMasked + " -Identity 'jdoe']]",
       {kSet, kUnlock}},
      {"reset, flag-on fails",
       ResetPassword,
       sam,
       "-ChangePasswordAtLogon $true",
       200,
       "INFO: Password reset completed. set;unlock;",
       {kSet, kUnlock, kOn}},
      {"force", ForcePassword, sam, "", 200, "INFO: Password reset completed. set;unlock;", {kSet, kUnlock}},
      {"force, unlock fails",
       ForcePassword,
       sam,
       "Unlock-ADAccount",
       500,
       "WARNING: Unlock-ADAccount command [",
       {kSet, kUnlock}},
      {"unlock", UnlockAccount, sam, "", 200, "INFO: Unlock Account completed. unlock;on;off;", {kUnlock, kOn, kOff}},
      {"unlock, unlock fails",
       UnlockAccount,
       sam,
       "Unlock-ADAccount",
       500,
       "ERROR: Unlock-ADAccount command [",
       {kUnlock}},
      {"unlock, flag-on fails",
       UnlockAccount,
       sam,
       "-ChangePasswordAtLogon $true",
       500,
       "ERROR: Set-ADUser command [",
       {kUnlock, kOn}},
      {"unlock, flag-off fails",
       UnlockAccount,
       sam,
       "-ChangePasswordAtLogon $false",
       500,
       "ERROR: Set-ADUser command [",
       {kUnlock, kOn, kOff}},
      {"add member",
       AddGroupMember,
       grp_sam,
       "",
       200,
       "INFO: Add Group Member compleated. jdoe is added on Fin$Share. add;",
       {add}},
      {"add member fails",
       AddGroupMember,
       grp_sam,
       "Add-ADGroupMember",
       500,
       "ERROR: Add-ADGroupMember command [",
       {add}},
      {"remove member",
       RemoveGroupMember,
       grp_sam,
       "",
       200,
       "INFO: Remove Group Member compleated. jdoe is removed from Fin$Share. rm;",
       {rm}},
      {"remove member fails",
       RemoveGroupMember,
       grp_sam,
       "Remove-ADGroupMember",
       500,
       "ERROR: Remove-ADGroupMember command [",
       {rm}},
  };
  for (const auto& c : cases) {
    // A new host for each case, with that case's failing step, so that Commands holds the steps of
    // this case alone.
    StandInHost host(Rules(c.fail));
    auto r = c.route(host.Exec())(Post(c.params, kBody));
    EXPECT_EQ(r.status, c.status) << c.label;
    std::string message = Message(r);
    if (c.message.back() == '[') {
      // rfind with position 0 can match at the start only, so this asks whether message begins
      // with the expected text.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.label << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.label;
    }
    EXPECT_EQ(message.find("Adm'n"), std::string::npos) << c.label;
    // N3w comes before the quote, so this finds the new password both as given and with its quote
    // doubled.
    EXPECT_EQ(message.find("N3w"), std::string::npos) << c.label;
    // Compared with the real passwords in place: the masking is for logs and replies, while the
    // host must get the commands in clear.
    EXPECT_EQ(host.Commands(), c.commands) << c.label;
  }
}

// Requests refused before a command is run: a missing or empty parameter, a body that cannot be
// bound, or no new password on a password route. The unlock route is among the last, though its
// commands do not carry the new password.
TEST(DirectoryHandlers, NotAcceptable) {
  struct Case {
    const char* label;
    Web::Handler (*route)(PsExec);
    std::map<std::string, std::string> params;
    std::string body;
    std::string type;
    // Refusals over parameters or the new password give the bare text; a body that cannot be bound
    // adds its reason in brackets. The offsets count from 1: in {x the x is byte 2, and in
    // {"new_password":1} the number is byte 17, after 1 brace, 14 bytes of quoted name and 1
    // colon.
    std::string message;
  } cases[] = {
      {"empty sam", GetUserInfo, {{"sam", ""}}, "", "", "ERROR: Message not acceptable"},
      {"missing cmpname", GetComputerInfo, {}, "", "", "ERROR: Message not acceptable"},
      {"empty sam of a membership", GetGroupMember, {}, "", "", "ERROR: Message not acceptable"},
      {"empty grp, sam given", AddGroupMember, {{"grp", ""}, {"sam", "jdoe"}}, "", "", "ERROR: Message not acceptable"},
      {"empty sam, grp given", RemoveGroupMember, {{"grp", "g"}}, "", "", "ERROR: Message not acceptable"},
      {"text body",
       GetUser,
       {},
       "x",
       "text/plain",
       "ERROR: Message not acceptable [code=415, message=Unsupported Media Type, internal=<nil>]"},
      {"malformed body",
       GetAllGroup,
       {},
       "{x",
       "application/json",
       "ERROR: Message not acceptable [code=400, message=Syntax error: offset=2, error=expected a member name in "
       "double quotes or '}', found 'x', internal=expected a member name in double quotes or '}', found 'x' at "
       "offset 2]"},
      {"reset without new password",
       ResetPassword,
       {{"sam", "jdoe"}},
       R"({"new_password":""})",
       "application/json",
       "ERROR: Message not acceptable"},
      {"force without body", ForcePassword, {{"sam", "jdoe"}}, "", "", "ERROR: Message not acceptable"},
      {"unlock without new password",
       UnlockAccount,
       {{"sam", "jdoe"}},
       R"({"aduser":"a","adpassword":"b"})",
       "application/json",
       "ERROR: Message not acceptable"},
      {"unlock with a mistyped body",
       UnlockAccount,
       {{"sam", "jdoe"}},
       R"({"new_password":1})",
       "application/json",
       "ERROR: Message not acceptable [code=400, message=Unmarshal type error: expected=string, got=number, "
       "field=new_password, offset=17, internal=expected string for new_password in GetInput, found number at "
       "offset 17]"},
  };
  for (const auto& c : cases) {
    // No rules are given, as no command should arrive.
    StandInHost host;
    auto r = c.route(host.Exec())(Post(c.params, c.body, c.type));
    // The status is 406 even where the message quotes 415 or 400 as the reason.
    EXPECT_EQ(r.status, 406) << c.label;
    EXPECT_EQ(Message(r), c.message) << c.label;
    EXPECT_TRUE(host.Commands().empty()) << c.label;
  }
}

}  // namespace
}  // namespace Calvorex
