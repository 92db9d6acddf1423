// The reply record of GET /rc/sessions: one running forwarding with its
// counters and the limits that apply to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/nat_sessions.hpp"
#include "json/record.hpp"

namespace Calvorex {

struct RcSessionLimitsStruct {
  double MaxSessionMinutes = 0;             // 0: no limit
  double IdleMinutes = 0;                   // 0: no limit
  std::vector<std::string> AllowedSources;  // empty: every source
};

constexpr auto Describe(const RcSessionLimitsStruct*) {
  using S = RcSessionLimitsStruct;
  return Json::Record("RcSessionLimitsStruct", Json::Field("max_session_minutes", &S::MaxSessionMinutes),
                      Json::Field("idle_minutes", &S::IdleMinutes), Json::Field("allowed_sources", &S::AllowedSources));
}

struct RcSessionStruct {
  std::string ItemName;  // the target PC as the start request named it
  int64_t ItemPort = 0;  // port on the target
  int64_t BindPort = 0;  // local listening port
  std::string BindIP;    // local listening address; empty: all interfaces
  std::string UuidCtx;   // the session record's
  Rfc3339Time Started;   // when the forwarding opened, local time
  int64_t ConnectionsOpen = 0;
  int64_t ConnectionsTotal = 0;    // accepted and relayed since the start
  int64_t ConnectionsRefused = 0;  // closed at accept: source not allowed
  int64_t BytesToTarget = 0;       // delivered to the target
  int64_t BytesFromTarget = 0;     // delivered to the clients
  Rfc3339Time LastActivity;        // last byte either way; the start before that
  RcSessionLimitsStruct Limits;
};

constexpr auto Describe(const RcSessionStruct*) {
  using S = RcSessionStruct;
  return Json::Record(
      "RcSessionStruct", Json::Field("item_name", &S::ItemName), Json::Field("item_port", &S::ItemPort),
      Json::Field("port", &S::BindPort), Json::Field("bind_ip", &S::BindIP), Json::Field("uuid_ctx", &S::UuidCtx),
      Json::Field("started", &S::Started), Json::Field("connections_open", &S::ConnectionsOpen),
      Json::Field("connections_total", &S::ConnectionsTotal),
      Json::Field("connections_refused", &S::ConnectionsRefused), Json::Field("bytes_to_target", &S::BytesToTarget),
      Json::Field("bytes_from_target", &S::BytesFromTarget), Json::Field("last_activity", &S::LastActivity),
      Json::Field("limits", &S::Limits));
}

}  // namespace Calvorex
