#include "calvorexAD/ad_commands.hpp"

#include "calvorexAD/ps_exec.hpp"

namespace Calvorex::AdCommand {

std::string ListComputers(const GetInput& in) {
  return "Get-ADComputer" + CredentialClause(in) +
         " -Filter * | Select-Object "
         "DistinguishedName,DNSHostName,Enabled,Name,SamAccountName,UserPrincipalName,ManagedBy | ConvertTo-Json";
}

std::string ComputerInfo(const GetInput& in, const std::string& cmpname) {
  return "Get-ADComputer" + CredentialClause(in) + " -Identity " + PsLiteral(cmpname) +
         " -Properties * | ConvertTo-Json";
}

std::string ListUsers(const GetInput& in) {
  return "Get-ADUser" + CredentialClause(in) +
         " -Filter * | Select-Object DistinguishedName,GivenName,Surname,UserPrincipalName,Enabled,SamAccountName"
         " | ConvertTo-Json";
}

std::string UserInfo(const GetInput& in, const std::string& sam) {
  return "Get-ADUser" + CredentialClause(in) + " -Filter {SamAccountName -eq " + PsLiteral(sam) +
         "} -Properties * | ConvertTo-Json";
}

std::string ListGroups(const GetInput& in) {
  return "Get-ADGroup" + CredentialClause(in) +
         " -Filter * | Select-Object Name,SamAccountName,objectGUID | ConvertTo-Json";
}

std::string GroupMembership(const GetInput& in, const std::string& sam) {
  return "Get-ADPrincipalGroupMembership" + CredentialClause(in) + " -Identity " + PsLiteral(sam) +
         " | Select-Object Name,SamAccountName,objectGUID | ConvertTo-Json";
}

std::string SetPassword(const GetInput& in, const std::string& sam) {
  return "Set-ADAccountPassword" + CredentialClause(in) + " -Identity " + PsLiteral(sam) +
         " -Reset -NewPassword (ConvertTo-SecureString -AsPlainText " + PsLiteral(in.new_password) + " -Force)";
}

std::string Unlock(const GetInput& in, const std::string& sam) {
  return "Unlock-ADAccount" + CredentialClause(in) + " -Identity " + PsLiteral(sam);
}

std::string ChangePasswordAtLogon(const GetInput& in, const std::string& sam, bool on) {
  return "Set-ADUser" + CredentialClause(in) + " -Identity " + PsLiteral(sam) + " -ChangePasswordAtLogon " +
         (on ? "$true" : "$false");
}

std::string AddMember(const GetInput& in, const std::string& grp, const std::string& sam) {
  return "Add-ADGroupMember" + CredentialClause(in) + " -Identity " + PsLiteral(grp) + " -Members " + PsLiteral(sam);
}

std::string RemoveMember(const GetInput& in, const std::string& grp, const std::string& sam) {
  return "Remove-ADGroupMember -Confirm:$false" + CredentialClause(in) + " -Identity " + PsLiteral(grp) + " -Members " +
         PsLiteral(sam);
}

}  // namespace Calvorex::AdCommand
