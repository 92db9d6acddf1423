// Handler constructors of the directory routes: six reads and five account
// actions. Each is called once while the routes are built and returns the
// request handler; the handlers keep no state and may run in parallel.
//
// exec is the PowerShell runner; the routes use the default (MsPsCmdExec
// with the configured host), tests give a runner bound to a stand-in host.
#pragma once

#include "calvorexAD/ps_exec.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// POST /ad/computer, /ad/computer/:cmpname, /ad/user, /ad/user/:sam,
// /ad/group, /ad/user/:sam/groupmember
Web::Handler GetComputer(PsExec exec = MsPsCmdExec);
Web::Handler GetComputerInfo(PsExec exec = MsPsCmdExec);
Web::Handler GetUser(PsExec exec = MsPsCmdExec);
Web::Handler GetUserInfo(PsExec exec = MsPsCmdExec);
Web::Handler GetAllGroup(PsExec exec = MsPsCmdExec);
Web::Handler GetGroupMember(PsExec exec = MsPsCmdExec);

// POST /ad/user/:sam/resetpassword, /ad/user/:sam/forcepassword,
// /ad/user/:sam/unlock, /ad/group/:grp/addmember/:sam,
// /ad/group/:grp/delmember/:sam
Web::Handler ResetPassword(PsExec exec = MsPsCmdExec);
Web::Handler ForcePassword(PsExec exec = MsPsCmdExec);
Web::Handler UnlockAccount(PsExec exec = MsPsCmdExec);
Web::Handler AddGroupMember(PsExec exec = MsPsCmdExec);
Web::Handler RemoveGroupMember(PsExec exec = MsPsCmdExec);

}  // namespace Calvorex
