// The directory read routes: one cmdlet each, its ConvertTo-Json output
// decoded into the route's record type and written back.
#include <optional>
#include <string_view>

#include "calvorex/appl_log.hpp"
#include "calvorexAD/ad_commands.hpp"
#include "calvorexAD/ad_handlers.hpp"
#include "calvorexAD/ad_records.hpp"
#include "calvorexAD/ad_request.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// One object on the single-record routes.
template <Json::JsonRecord T>
Json::ReadError Decode(const std::string& output, T& out) {
  return Json::FromJson(output, out);
}

// ConvertTo-Json prints a list of several objects as an array, a single
// object bare and nothing at all for none; the list routes take all three.
template <class T>
Json::ReadError Decode(const std::string& output, std::vector<T>& out) {
  out.clear();
  size_t first = output.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  if (output[first] == '{') {
    out.emplace_back();
    return Json::FromJson(output, out.back());
  }
  return Json::FromJson(output, out);
}

using CommandFn = std::string (*)(const GetInput& in, const std::string& param);
// The 404 text when the output says the object does not exist.
using NotFoundFn = std::optional<std::string> (*)(const std::string& output, const std::string& param);

struct ReadRoute {
  const char* param;  // path parameter, or nullptr
  const char* failure;
  CommandFn command;
  NotFoundFn not_found;  // single-record routes only
};

template <class Out>
Web::Handler MakeRead(ReadRoute route, PsExec exec) {
  return [route, exec = std::move(exec)](const Web::Request& req) -> Web::Response {
    std::vector<std::string> params;
    GetInput in;
    std::optional<Web::Response> rejected = route.param ? AcceptDirectoryRequest(req, {route.param}, params, in)
                                                        : AcceptDirectoryRequest(req, {}, params, in);
    if (rejected) return *rejected;
    const SecretScope secrets({in.adpassword, in.new_password});
    const std::string param = params.empty() ? std::string() : params.front();

    PsResult r = exec(route.command(in, param), {in.adpassword});
    if (r.error) return Web::MessageReply(req, 500, ApplLog(r.error, route.failure, kError));
    if (route.not_found) {
      if (auto text = route.not_found(r.output, param)) return Web::MessageReply(req, 404, ApplLog(*text, kError));
    }
    Out value;
    if (Json::ReadError err = Decode(r.output, value)) {
      return Web::MessageReply(
          req, 500, ApplLog(Error(err.Text()), "Unable to parse json - (" + QuoteOutput(r.output) + ")", kError));
    }
    return Web::JsonReply(req, 200, value);
  };
}

constexpr const char* kGetADComputer = "Get-ADComputer command";
constexpr const char* kGetADUser = "Get-ADUser command";

}  // namespace

Web::Handler GetComputer(PsExec exec) {
  return MakeRead<std::vector<GetADComputerSmallStruct>>(
      {nullptr, kGetADComputer, [](const GetInput& in, const std::string&) { return AdCommand::ListComputers(in); },
       nullptr},
      std::move(exec));
}

Web::Handler GetComputerInfo(PsExec exec) {
  return MakeRead<GetADComputerFullStruct>(
      {"cmpname", kGetADComputer, AdCommand::ComputerInfo,
       [](const std::string& output, const std::string& cmpname) -> std::optional<std::string> {
         if (IsBlank(output) || output.find("Cannot find an object") != std::string::npos) {
           return "Computer " + cmpname + " not found ()";
         }
         return std::nullopt;
       }},
      std::move(exec));
}

Web::Handler GetUser(PsExec exec) {
  return MakeRead<std::vector<GetADUserSmallStruct>>(
      {nullptr, kGetADUser, [](const GetInput& in, const std::string&) { return AdCommand::ListUsers(in); }, nullptr},
      std::move(exec));
}

Web::Handler GetUserInfo(PsExec exec) {
  return MakeRead<GetADUserFullStruct>(
      {"sam", kGetADUser, AdCommand::UserInfo,
       [](const std::string& output, const std::string& sam) -> std::optional<std::string> {
         if (IsBlank(output)) return "User " + sam + " not found ()";
         return std::nullopt;
       }},
      std::move(exec));
}

Web::Handler GetAllGroup(PsExec exec) {
  return MakeRead<std::vector<GetADGroupStruct>>(
      {nullptr, "Get-ADGroup command", [](const GetInput& in, const std::string&) { return AdCommand::ListGroups(in); },
       nullptr},
      std::move(exec));
}

Web::Handler GetGroupMember(PsExec exec) {
  return MakeRead<std::vector<GetADGroupStruct>>(
      {"sam", "Get-ADPrincipalGroupMembership command", AdCommand::GroupMembership, nullptr}, std::move(exec));
}

}  // namespace Calvorex
