// Guardrails of remote-control sessions:
//  - rc_max_session_minutes: a session ends that long after its forwarding
//    opened (a later start of the same pair does not extend it);
//  - rc_idle_minutes: a session ends when no byte has moved either way on
//    any of its connections for that long (the time since it opened counts
//    while nothing has moved yet);
//  - rc_allowed_sources: who may connect to a forwarded port.
// 0 and empty (the defaults) leave sessions as they always were.
//
// A session that reaches a limit is stopped as the stop endpoint stops it:
// its forwarding closed (its connections too, or the limit would mean
// nothing), its record removed and the state file saved, and for a VNC
// session the VNC server removed with the credentials of its start request,
// on a thread of its own. The end is logged and reported to the observer.
//
// Threading: ConfigureSessionGuard runs once at start, before any forwarding
// opens; a single watcher thread (started only when a time limit is set, and
// living as long as the process) checks the running sessions a few times per
// shortest limit. Everything else is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "calvorexRC/forwarder.hpp"
#include "calvorexRC/rc_session_record.hpp"

namespace Calvorex {

// Minutes accepted by the two time limits (about two years).
inline constexpr double kMaxLimitMinutes = 1'000'000;

// Checks the three settings' values: each time limit from 0 to
// kMaxLimitMinutes, each source an address or a CIDR block. The error names
// the setting, or the first bad source entry. The start and --check-config
// both refuse a configuration with this error.
Error CheckSessionGuardSettings(const ConfigStruct& cfg);

// Checks the settings as CheckSessionGuardSettings does and keeps them;
// starts the watcher when a time limit is set.
Error ConfigureSessionGuard(const ConfigStruct& cfg);

// The options of every forwarding opened from now on (the source filter).
ForwardOptions SessionForwardOptions();

// The running sessions with their counters and limits, oldest first.
std::vector<RcSessionStruct> DescribeLiveSessions();

// What is reported when a limit ends a session.
struct SessionEnd {
  std::string item;
  int64_t item_port = 0;
  int64_t bind_port = 0;
  std::string uuid;
  std::string reason;  // "max_session" or "idle"
  std::string logged;  // the log line of the end, as ApplLog returned it
};

// Called on the watcher thread after each such end (e.g. to audit it);
// nothing is called until one is set. Set once, at start.
void SetSessionEndObserver(std::function<void(const SessionEnd&)> observer);

}  // namespace Calvorex
