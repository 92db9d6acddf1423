/*
 * Fills user records with the account state held in the directory. A Get-ADUser command is built,
 * run through the PsExec passed in, and its JSON is decoded and copied into the matching users.
 * Lists cost one command for the whole directory, while a full record asks for its own account.
 * When the command or the decoding fails, the failure is logged and the records keep the state
 * they had.
 */
#include "calvorexAD/user_integration.hpp"

#include <unordered_map>
#include <unordered_set>

#include "calvorex/appl_log.hpp"

namespace Calvorex {
namespace {

constexpr const char* kProperties =
    "SamAccountName,Enabled,SID,DistinguishedName,ObjectClass,ObjectGuid,BadLogonCount,badPwdCount,"
    "CannotChangePassword";

// One body serves the small and the full user record, so both must keep these field names.
template <class User>
void CopyState(const GetADUserIntegratedStruct& ad, User& user) {
  user.Enabled = ad.Enabled;
  user.SIDValue = ad.SID.Value;
  user.DistinguishedName = ad.DistinguishedName;
  user.ObjectClass = ad.ObjectClass;
  user.ObjectGuid = ad.ObjectGuid;
  user.BadLogonCount = ad.BadLogonCount;
  user.BadPwdCount = ad.BadPwdCount;
  user.CannotChangePassword = ad.CannotChangePassword;
}

std::string ParseFailure(const Json::ReadError& err, const std::string& output) {
  return ApplLog(Error(err.Text()), "Unable to parse json - (" + QuoteOutput(output) + ")", kError);
}

// ConvertTo-Json prints several accounts as an array, one account as a bare
// object and none as nothing at all.
Json::ReadError DecodeAccounts(const std::string& output, std::vector<GetADUserIntegratedStruct>& out) {
  out.clear();
  size_t first = output.find_first_not_of(" \t\r\n");
  // No output is no error: out stays empty and no user is changed.
  if (first == std::string::npos) return {};
  if (output[first] == '{') {
    out.emplace_back();
    return Json::FromJson(output, out.back());
  }
  return Json::FromJson(output, out);
}

}  // namespace

std::string UserIntegrationListCommand() {
  return std::string("Get-ADUser -Filter *|Select-Object ") + kProperties + "|ConvertTo-Json";
}

// Two layers of quoting: a"b becomes "a""b" for the filter, then PsLiteral wraps the whole filter
// and doubles any single quotes.
std::string UserIntegrationOneCommand(const std::string& name) {
  // The name stands inside double quotes in the directory's filter language;
  // a double quote inside it is doubled so that it cannot end that string.
  std::string quoted;
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return "Get-ADUser -Filter " + PsLiteral("SamAccountName -eq \"" + quoted + "\"") + "|Select-Object " + kProperties +
         "|ConvertTo-Json";
}

namespace {

template <class Users>
void MergeAccounts(Users& list, const PsExec& exec) {
  PsResult r = exec(UserIntegrationListCommand(), {});
  if (r.error) {
    ApplLog(r.error, "Get-ADUser command", kError);
    return;
  }
  std::vector<GetADUserIntegratedStruct> accounts;
  if (Json::ReadError err = DecodeAccounts(r.output, accounts)) {
    ParseFailure(err, r.output);
    return;
  }
  // The first user of each name, found once instead of per account.
  std::unordered_map<std::string, LsUserSmallStruct*> first;
  // emplace keeps the first entry, so a later user with the same name is left as it was. The
  // pointers stay valid because list is not resized here.
  for (LsUserSmallStruct& u : list) first.emplace(u.Username.String, &u);
  for (const GetADUserIntegratedStruct& ad : accounts) {
    if (auto it = first.find(ad.SamAccountName); it != first.end()) CopyState(ad, *it->second);
  }
}

}  // namespace

std::vector<LsUserSmallStruct> IntegrateUserInfoSmall(std::vector<LsUserSmallStruct> list, const PsExec& exec) {
  MergeAccounts(list, exec);
  return list;
}

void IntegrateUserInfoSmall(std::deque<LsUserSmallStruct>& list, const PsExec& exec) { MergeAccounts(list, exec); }

LsUserFullStruct IntegrateUserInfoFull(LsUserFullStruct record, const PsExec& exec) {
  PsResult r = exec(UserIntegrationOneCommand(record.TblADusersUsername.String), {});
  if (r.error) {
    ApplLog(r.error, "Get-ADUser command", kError);
    return record;
  }
  // Decoded into a separate struct, so a failure part way leaves record untouched.
  GetADUserIntegratedStruct ad;
  if (Json::ReadError err = Json::FromJson(r.output, ad)) {
    ParseFailure(err, r.output);
    return record;
  }
  CopyState(ad, record);
  return record;
}

}  // namespace Calvorex
