// Records shared by every part of the API: the request body of the directory
// and remote-control routes, and the one-member message reply.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.hpp"

namespace Calvorex {

struct GetInput {
  std::string adserver;
  std::string aduser;
  std::string adpassword;    // secret
  std::string new_password;  // secret
  int remote_port = 0;
  std::string ip_bind;
};

constexpr auto Describe(const GetInput*) {
  return Json::Record("GetInput", Json::Field("adserver", &GetInput::adserver),
                      Json::Field("aduser", &GetInput::aduser), Json::Field("adpassword", &GetInput::adpassword),
                      Json::Field("new_password", &GetInput::new_password),
                      Json::Field("remote_port", &GetInput::remote_port), Json::Field("ip_bind", &GetInput::ip_bind));
}

struct OutputMessage {
  std::string Message;
};

constexpr auto Describe(const OutputMessage*) {
  return Json::Record("OutputMessage", Json::Field("message", &OutputMessage::Message));
}

}  // namespace Calvorex
