// The forwardings running now, one entry per activated session: what the
// sessions endpoint lists and what the session limits watch. An entry is
// added when a session's forwarder listens and removed when its context is
// cancelled (a stop, a re-activation, a limit). Memory only.
//
// Thread-safe: one mutex of its own. Callers may hold the session table's
// lock (NatTablesMutex) when they call in, never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calvorex/common_records.hpp"
#include "json/time_value.hpp"

namespace Calvorex {

class Forwarder;

struct LiveSession {
  std::string uuid;  // the session record's UuidCtx
  std::string item;
  int64_t item_port = 0;
  int64_t bind_port = 0;
  std::string bind_ip;
  TimeValue started;       // wall clock, local zone
  int64_t started_ns = 0;  // steady clock (ForwardStats::SteadyNowNs)
  std::shared_ptr<Forwarder> forwarder;
};

void AddLiveSession(LiveSession session);
void RemoveLiveSession(const std::string& uuid);

// True while the session's forwarding runs (its context not cancelled).
bool IsLiveSession(const std::string& uuid);

// A copy of the entries, oldest first.
std::vector<LiveSession> LiveSessionsSnapshot();

// The credentials of the start request of the pair's running session, kept
// (in memory only) so that a session ended by a limit can have its VNC
// server removed as a stop would. A later start of the same pair replaces
// them; they go with the entry.
void KeepRemovalCredentials(const std::string& item, int64_t item_port, const GetInput& in);
// Takes them out of the entry; nullopt when none were kept (a session
// restored at start-up has none).
std::optional<GetInput> TakeRemovalCredentials(const std::string& uuid);

}  // namespace Calvorex
