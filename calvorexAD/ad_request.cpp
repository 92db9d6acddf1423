#include "calvorexAD/ad_request.hpp"

#include "calvorex/appl_log.hpp"
#include "web/bind.hpp"
#include "web/reply.hpp"

namespace Calvorex {

std::optional<Web::Response> AcceptDirectoryRequest(const Web::Request& req,
                                                    std::initializer_list<const char*> params,
                                                    std::vector<std::string>& values, GetInput& in) {
  values.clear();
  for (const char* name : params) {
    values.push_back(req.Param(name));
    if (values.back().empty()) return Web::MessageReply(req, 406, ApplLog(kNotAcceptable, kError));
  }
  if (auto bindErr = Web::Bind(req, in)) {
    return Web::MessageReply(req, 406, ApplLog(Error(bindErr->Text()), kNotAcceptable, kError));
  }
  return std::nullopt;
}

}  // namespace Calvorex
