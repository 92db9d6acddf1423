// libFuzzer target: request bodies bound into a GetInput the way the
// directory and remote-control routes take them (path parameter, content
// type, chunked or not), with the 406 reply that a bad body gets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/common_records.hpp"
#include "calvorexAD/ad_request.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/record.hpp"
#include "web/bind.hpp"

using Calvorex::GetInput;
using Calvorex::OutputMessage;
using Calvorex::Fuzz::QuietLog;
namespace Json = Calvorex::Json;
namespace Web = Calvorex::Web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietLog quiet;
  // First byte: content type, chunked flag and whether the path parameter
  // is there; the rest is the body.
  uint8_t how = data[0];
  static const char* kTypes[] = {"application/json", "application/json; charset=UTF-8", "text/plain", ""};
  Web::Request req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", kTypes[how & 3]);
  req.chunked = how & 4;
  if (how & 8) req.params["sam"] = "jdoe";
  req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> values;
  GetInput in;
  auto rejected = Calvorex::AcceptDirectoryRequest(req, {"sam"}, values, in);
  if (rejected) {
    FUZZ_CHECK(rejected->status == 406);
    OutputMessage msg;
    FUZZ_CHECK(!Json::FromJson(rejected->body, msg));
    FUZZ_CHECK(msg.Message.rfind("ERROR: Message not acceptable", 0) == 0);
    // Bounded: the binding error quotes at most a number of the body, twice.
    FUZZ_CHECK(msg.Message.size() < 400 + 2 * req.body.size());
    return 0;
  }
  FUZZ_CHECK(!(how & 8) || values.size() == 1);
  FUZZ_CHECK(!req.body.empty() || req.chunked || (in.adserver.empty() && in.remote_port == 0));
  // What was bound writes as JSON that binds again; invalid UTF-8 becomes
  // U+FFFD on the first pass, from then on the text is stable.
  GetInput back, third;
  FUZZ_CHECK(!Json::FromJson(Json::ToJson(in), back));
  FUZZ_CHECK(!Json::FromJson(Json::ToJson(back), third));
  FUZZ_CHECK(Json::ToJson(third) == Json::ToJson(back));
  FUZZ_CHECK(back.remote_port == in.remote_port);
  return 0;
}
