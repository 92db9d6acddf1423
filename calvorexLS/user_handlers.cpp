/*
 * Turns the results of the user inventory reads into web replies. A read whose status is not 200
 * becomes a message reply with that status; otherwise the full list goes out one user per callback
 * call, and a single user as one JSON record.
 */
#include "calvorexLS/user_handlers.hpp"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calvorexLS/list_reply.hpp"
#include "calvorexLS/user_inventory.hpp"
#include "platform/memory.hpp"

namespace Calvorex {

Web::Response UserListReply(const Web::Request& req, UserList read) {
  if (read.Users.Status != 200) return Web::MessageReply(req, read.Users.Status, read.Users.Message);
  auto list = std::make_shared<UserList>(std::move(read));
  // Each user is dropped once written.
  return CompactTextListReply(req, [list, scratch = std::string()](std::string& out) mutable {
    std::deque<LsUserSmallStruct>& users = list->Kept;
    // Also ends an empty list on the first call. The list is cleared before ReleaseFreeMemory, so
    // that its memory is already free when that runs.
    if (users.empty()) {
      *list = {};  // the users, their logons and machines
      Platform::ReleaseFreeMemory();
      return false;
    }
    list->AppendUser(users.front(), out, scratch);
    users.pop_front();
    return true;
  });
}

Web::Handler GetUserSmall(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) { return UserListReply(req, ReadUserList(cfg)); };
}

Web::Handler GetUserFull(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) {
    UserFullResult r = GetUserFullInfo(cfg, req.Param("item"));
    if (r.Status != 200) return Web::MessageReply(req, r.Status, r.Message);
    return Web::JsonReply(req, 200, r.User);
  };
}

}  // namespace Calvorex
