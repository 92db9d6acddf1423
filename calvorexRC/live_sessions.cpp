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

std::mutex g_mutex;
std::vector<Entry> g_entries;

}  // namespace

void AddLiveSession(LiveSession session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_entries.push_back({std::move(session), std::nullopt});
}

void RemoveLiveSession(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::erase_if(g_entries, [&](const Entry& e) { return e.session.uuid == uuid; });
}

std::vector<LiveSession> LiveSessionsSnapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<LiveSession> out;
  out.reserve(g_entries.size());
  for (const auto& e : g_entries) out.push_back(e.session);
  return out;
}

void KeepRemovalCredentials(const std::string& item, int64_t item_port, const GetInput& in) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& e : g_entries) {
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
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& e : g_entries) {
    if (e.session.uuid == uuid) return std::exchange(e.credentials, std::nullopt);
  }
  return std::nullopt;
}

}  // namespace Calvorex
