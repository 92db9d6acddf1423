#include "calvorexLS/user_handlers.hpp"

#include <memory>

#include "calvorexLS/list_reply.hpp"
#include "calvorexLS/user_inventory.hpp"

namespace Calvorex {

Web::Handler GetUserSmall(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) {
    UserList list = ReadUserList(cfg);
    ListResult<LsUserSmallStruct> users = std::move(list.Users);
    auto machines = std::make_shared<UserList>(std::move(list));
    return ListReply(req, std::move(users), machines,
                     [](const UserList& l, LsUserSmallStruct& user) { l.Attach(user); });
  };
}

Web::Handler GetUserFull(const ConfigStruct& cfg) {
  return [cfg](const Web::Request& req) {
    UserFullResult r = GetUserFullInfo(cfg, req.Param("item"));
    if (r.Status != 200) return Web::MessageReply(req, r.Status, r.Message);
    return Web::JsonReply(req, 200, r.User);
  };
}

}  // namespace Calvorex
