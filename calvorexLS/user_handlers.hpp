// Handler constructors of the user inventory. Each is called once while the
// routes are built, keeps its own copy of the configuration and returns the
// route's handler. Handlers block on the database and one PowerShell run.
#pragma once

#include "calvorex/config.hpp"
#include "calvorexLS/user_inventory.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// GET /ls/user: every user (LsUserSmallStruct), written piece by piece.
Web::Handler GetUserSmall(const ConfigStruct& cfg);

// The reply of GET /ls/user for a list read with ReadUserList.
Web::Response UserListReply(const Web::Request& req, UserList list);

// GET /ls/user/:item: one user in full (LsUserFullStruct).
Web::Handler GetUserFull(const ConfigStruct& cfg);

}  // namespace Calvorex
