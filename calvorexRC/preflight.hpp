// The remote-control preflight: the checks a forwarding start depends on,
// run side by side under short time-outs, so that the portal can tell why a
// start would fail before trying it. Nothing is installed, started or
// changed: the local port is only bound for a moment to see it is free.
// Thread-safe; each call has its own threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "json/record.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

struct PreflightCheck {
  std::string check;  // "resolve", "echo", "tcp_445", "vnc_port", "setup_program", "runas_tool", "local_port"
  bool ok = false;
  std::string detail;  // what was found, or why the check failed
  int64_t ms = 0;      // how long the check took
};

constexpr auto Describe(const PreflightCheck*) {
  using C = PreflightCheck;
  return Json::Record("PreflightCheck", Json::Field("check", &C::check), Json::Field("ok", &C::ok),
                      Json::Field("detail", &C::detail), Json::Field("ms", &C::ms));
}

struct PreflightReply {
  std::string item;
  bool ok = false;  // every check passed
  std::vector<PreflightCheck> checks;
};

constexpr auto Describe(const PreflightReply*) {
  using R = PreflightReply;
  return Json::Record("PreflightReply", Json::Field("item", &R::item), Json::Field("ok", &R::ok),
                      Json::Field("checks", &R::checks));
}

// All checks for item, in the order listed above, within about 2.5 s.
PreflightReply RunPreflight(const std::string& item, const ConfigStruct& cfg);

// GET /rc/preflight/:item: 200 with the PreflightReply (whatever the checks
// found), 406 for an empty item.
Web::Handler PreflightRC(const ConfigStruct& cfg);

}  // namespace Calvorex
