/*
 * Keeps the running forwardings in one mutex-guarded vector, which each function here locks for
 * its whole call. Credentials sit beside the session in its entry, so snapshots leave them out,
 * and they can be attached only after the session was added.
 */
#include "calvorexRC/live_sessions.hpp"

#include <algorithm>
#include <mutex>

#include "calvorexRC/forwarder.hpp"

namespace Calvorex {
namespace {

struct Entry {
  LiveSession session;
  std::optional<GetInput> credentials;
};

// Never destroyed: the watcher thread of session_guard.cpp may still read
// the table while the process ends.
struct Table {
  std::mutex mutex;
  std::vector<Entry> entries;
};
Table& T() {
  static auto* table = new Table();
  return *table;
}

}  // namespace

void AddLiveSession(LiveSession session) {
  std::lock_guard<std::mutex> lock(T().mutex);
  // Appending keeps the vector oldest first, the order snapshots promise; a repeated uuid is not
  // checked for.
  T().entries.push_back({std::move(session), std::nullopt});
}

void RemoveLiveSession(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(T().mutex);
  std::erase_if(T().entries, [&](const Entry& e) { return e.session.uuid == uuid; });
}

bool IsLiveSession(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(T().mutex);
  return std::any_of(T().entries.begin(), T().entries.end(), [&](const Entry& e) { return e.session.uuid == uuid; });
}

std::vector<LiveSession> LiveSessionsSnapshot() {
  std::lock_guard<std::mutex> lock(T().mutex);
  std::vector<LiveSession> out;
  out.reserve(T().entries.size());
  // Each copy shares ownership of the forwarder, which therefore outlives the entry's removal
  // while a snapshot holds it.
  for (const auto& e : T().entries) out.push_back(e.session);
  return out;
}

void KeepRemovalCredentials(const std::string& item, int64_t item_port, const GetInput& in) {
  std::lock_guard<std::mutex> lock(T().mutex);
  for (auto& e : T().entries) {
    // Matched by pair, not uuid; with no such entry nothing is kept.
    if (e.session.item == item && e.session.item_port == item_port) {
      GetInput kept;
      kept.adserver = in.adserver;
      kept.aduser = in.aduser;
      kept.adpassword = in.adpassword;
      e.credentials = std::move(kept);
    }
  }
}

std::optional<GetInput> TakeRemovalCredentials(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(T().mutex);
  for (auto& e : T().entries) {
    // A plain move would leave the optional engaged; the exchange empties it, so a second call
    // yields nullopt while the entry stays listed.
    if (e.session.uuid == uuid) return std::exchange(e.credentials, std::nullopt);
  }
  return std::nullopt;
}

}  // namespace Calvorex
