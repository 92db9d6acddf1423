// The directory integration of the user inventory: the account state of the
// inventory's users (enabled, SID, distinguished name, bad logon counts, ...)
// read with Get-ADUser under the service's own account, against the
// directory the host belongs to. A failure is logged and leaves the users as
// they were. Blocking (one PowerShell run per call); thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "calvorexAD/ps_exec.hpp"
#include "calvorexLS/user_records.hpp"
#include "json/record.hpp"

namespace Calvorex {

// The account's SID; of its members only the text form is used.
struct IntegratedSidStruct {
  std::string Value;
};

constexpr auto Describe(const IntegratedSidStruct*) {
  return Json::Record("IntegratedSidStruct", Json::Field("Value", &IntegratedSidStruct::Value));
}

// One account of the directory's output; keys missing from it leave false,
// empty texts and 0.
struct GetADUserIntegratedStruct {
  bool Enabled = false;
  std::string SamAccountName;
  IntegratedSidStruct SID;
  std::string DistinguishedName;
  std::string ObjectClass;
  std::string ObjectGuid;
  int64_t BadLogonCount = 0;
  int64_t BadPwdCount = 0;
  bool CannotChangePassword = false;
};

constexpr auto Describe(const GetADUserIntegratedStruct*) {
  using C = GetADUserIntegratedStruct;
  return Json::Record("GetADUserIntegratedStruct", Json::Field("Enabled", &C::Enabled),
                      Json::Field("SamAccountName", &C::SamAccountName), Json::Field("SID", &C::SID),
                      Json::Field("DistinguishedName", &C::DistinguishedName),
                      Json::Field("ObjectClass", &C::ObjectClass), Json::Field("ObjectGuid", &C::ObjectGuid),
                      Json::Field("BadLogonCount", &C::BadLogonCount), Json::Field("badPwdCount", &C::BadPwdCount),
                      Json::Field("CannotChangePassword", &C::CannotChangePassword));
}

// The commands: every account of the directory, or the one account whose
// SamAccountName equals name (put into the filter as a PowerShell literal).
std::string UserIntegrationListCommand();
std::string UserIntegrationOneCommand(const std::string& name);

// For each account of the directory, the first user of the list whose
// Username equals its SamAccountName gets its state. One account alone
// (printed as a bare object) counts as a list of one; no output as none.
std::vector<LsUserSmallStruct> IntegrateUserInfoSmall(std::vector<LsUserSmallStruct> list,
                                                      const PsExec& exec = MsPsCmdExec);
// The same for a list held in a deque, changed where it is.
void IntegrateUserInfoSmall(std::deque<LsUserSmallStruct>& list, const PsExec& exec);

// The state of the user's own account (TblADusersUsername).
LsUserFullStruct IntegrateUserInfoFull(LsUserFullStruct record, const PsExec& exec = MsPsCmdExec);

}  // namespace Calvorex
