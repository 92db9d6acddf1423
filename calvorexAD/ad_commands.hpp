// The command texts of the directory routes. Each is the cmdlet name, the
// credential clause, then its parameters; every request value enters as a
// PowerShell literal.
#pragma once

#include <string>

#include "calvorex/common_records.hpp"

namespace Calvorex::AdCommand {

// Reads.
std::string ListComputers(const GetInput& in);
std::string ComputerInfo(const GetInput& in, const std::string& cmpname);
std::string ListUsers(const GetInput& in);
std::string UserInfo(const GetInput& in, const std::string& sam);
std::string ListGroups(const GetInput& in);
std::string GroupMembership(const GetInput& in, const std::string& sam);

// Account actions.
std::string SetPassword(const GetInput& in, const std::string& sam);  // holds new_password
std::string Unlock(const GetInput& in, const std::string& sam);
std::string ChangePasswordAtLogon(const GetInput& in, const std::string& sam, bool on);
std::string AddMember(const GetInput& in, const std::string& grp, const std::string& sam);
std::string RemoveMember(const GetInput& in, const std::string& grp, const std::string& sam);

}  // namespace Calvorex::AdCommand
