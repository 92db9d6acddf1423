// libFuzzer target: what the directory cmdlets print through ConvertTo-Json,
// decoded by the real handlers and the user integration. The first byte
// picks the reader; the rest is the PowerShell output, handed over by a
// stand-in runner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/common_records.hpp"
#include "calvorexAD/ad_handlers.hpp"
#include "calvorexAD/ad_records.hpp"
#include "calvorexAD/user_integration.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/record.hpp"

using Calvorex::Fuzz::QuietLog;
namespace Json = Calvorex::Json;
namespace Web = Calvorex::Web;

namespace {

std::string g_output;

Calvorex::PsResult StandIn(const std::string&, const std::vector<std::string>&) { return {g_output, {}}; }

// A 200 reply is JSON of the route's record that reads back and writes as
// itself (invalid UTF-8 of the output was replaced by U+FFFD in the reply;
// from then on the text is stable).
template <class Out>
void CheckReply(const Web::Response& r) {
  if (r.status == 200) {
    Out back, third;
    FUZZ_CHECK(!Json::FromJson(r.body, back));
    std::string again = Json::ToJson(back);
    FUZZ_CHECK(!Json::FromJson(again, third));
    FUZZ_CHECK(Json::ToJson(third) == again);
    return;
  }
  Calvorex::OutputMessage msg;
  FUZZ_CHECK(!Json::FromJson(r.body, msg));
  if (r.status == 404) {
    FUZZ_CHECK(msg.Message.find(" not found ()") != std::string::npos);
    return;
  }
  FUZZ_CHECK(r.status == 500);
  FUZZ_CHECK(msg.Message.rfind("ERROR: Unable to parse json - (", 0) == 0);
  // The output is quoted once (an invalid byte becomes the three bytes of
  // U+FFFD), plus the decoder's error (which may quote a number of it).
  FUZZ_CHECK(msg.Message.size() <= 4 * g_output.size() + 600);
}

template <class Out>
void Read(const Web::Handler& handler, const char* param) {
  Web::Request req;
  req.method = "POST";
  if (param) req.params[param] = "PC01";
  CheckReply<Out>(handler(req));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietLog quiet;
  g_output.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace Calvorex;
  static const Web::Handler computers = GetComputer(StandIn), computer = GetComputerInfo(StandIn),
                            users = GetUser(StandIn), user = GetUserInfo(StandIn), groups = GetAllGroup(StandIn),
                            member_of = GetGroupMember(StandIn);
  switch (data[0] % 8) {
    case 0:
      Read<std::vector<GetADComputerSmallStruct>>(computers, nullptr);
      break;
    case 1:
      Read<GetADComputerFullStruct>(computer, "cmpname");
      break;
    case 2:
      Read<std::vector<GetADUserSmallStruct>>(users, nullptr);
      break;
    case 3:
      Read<GetADUserFullStruct>(user, "sam");
      break;
    case 4:
      Read<std::vector<GetADGroupStruct>>(groups, nullptr);
      break;
    case 5:
      Read<std::vector<GetADGroupStruct>>(member_of, "sam");
      break;
    case 6: {
      std::vector<LsUserSmallStruct> users(2);
      users[0].Username = NullString{"jdoe", true};
      users[1].Username = NullString{"asmith", true};
      auto out = IntegrateUserInfoSmall(users, StandIn);
      FUZZ_CHECK(out.size() == 2 && out[0].Username.String == "jdoe" && out[1].Username.String == "asmith");
      break;
    }
    default: {
      LsUserFullStruct user;
      user.TblADusersUsername = NullString{"jdoe", true};
      auto out = IntegrateUserInfoFull(user, StandIn);
      FUZZ_CHECK(out.TblADusersUsername.String == "jdoe");
      break;
    }
  }
  return 0;
}
