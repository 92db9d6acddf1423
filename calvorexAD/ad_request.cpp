/*
 * Turns a request into path values and a bound body, or into the first 406 reply that applies.
 * Control characters are looked for only once no parameter is empty and the body has been bound,
 * so those two failures are reported ahead of them. A handler must stop and send the reply it
 * gets; nullopt lets it go on.
 */
#include "calvorexAD/ad_request.hpp"

#include "calvorex/appl_log.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "web/bind.hpp"
#include "web/reply.hpp"

namespace Calvorex {

std::optional<Web::Response> RefuseControlCharacters(
    const Web::Request& req, std::initializer_list<std::pair<const char*, const std::string*>> values) {
  for (const auto& [name, value] : values) {
    // The character itself is not named: the value may be a password.
    if (ControlCharacterIn(*value)) {
      return Web::MessageReply(
          req, 406, ApplLog(Error(std::string(name) + " holds a control character"), kNotAcceptable, kError));
    }
  }
  return std::nullopt;
}

std::optional<Web::Response> AcceptDirectoryRequest(const Web::Request& req, std::initializer_list<const char*> params,
                                                    std::vector<std::string>& values, GetInput& in) {
  values.clear();
  for (const char* name : params) {
    values.push_back(req.Param(name));
    if (values.back().empty()) return Web::MessageReply(req, 406, ApplLog(kNotAcceptable, kError));
  }
  if (auto bindErr = Web::Bind(req, in)) {
    return Web::MessageReply(req, 406, ApplLog(Error(bindErr->Text()), kNotAcceptable, kError));
  }
  size_t i = 0;
  // i walks values beside params; the loop above pushed one entry for each name.
  for (const char* name : params) {
    if (auto refused = RefuseControlCharacters(req, {{name, &values[i++]}})) return refused;
  }
  return RefuseControlCharacters(req,
                                 {{"adserver", &in.adserver}, {"aduser", &in.aduser}, {"adpassword", &in.adpassword}});
}

}  // namespace Calvorex
