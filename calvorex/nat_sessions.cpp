#include "calvorex/nat_sessions.hpp"

#include <algorithm>

#include "calvorex/appl_log.hpp"
#include "platform/atomic_file.hpp"

namespace Calvorex {
namespace {

std::mutex g_mutex;
std::vector<InfoNatStruct> g_sessions;
std::vector<InfoCtxStruct> g_contexts;

bool Digits(std::string_view s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::vector<InfoNatStruct>::iterator FindPair(const std::string& itemName, int64_t itemPort) {
  return std::find_if(g_sessions.begin(), g_sessions.end(),
                      [&](const InfoNatStruct& s) { return s.ItemName == itemName && s.ItemPort == itemPort; });
}

}  // namespace

std::optional<TimeValue> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || s[10] != 'T' || !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) ||
      s[16] != ':' || !Digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t at = 19;
  int32_t nanos = 0;
  if (s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    size_t n = at - start;
    if (n == 0 || n > 9) return std::nullopt;
    int v = 0;
    Digits(s, start, n, &v);
    for (size_t i = n; i < 9; ++i) v *= 10;
    nanos = v;
  }
  int32_t offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!Digits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  TimeValue t;
  int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                  mi * 60 + sec;
  t.seconds = local - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

namespace Json {

void WriteValue(Writer& w, const Rfc3339Time& v) { w.String(FormatRfc3339(v.Time, -1)); }

void ReadValue(Reader& r, Rfc3339Time& v) {
  char k = r.Peek();
  if (k == 0) return;
  if (k == 'n') {  // null leaves the time as it is
    r.ReadLiteral();
    return;
  }
  int64_t offset = static_cast<int64_t>(r.Offset());
  if (k != '"') {
    r.TypeMismatch("RFC 3339 date-time string", r.KindName(k), offset);
    r.SkipValue();
    return;
  }
  std::string text;
  if (!r.ReadString(text)) return;
  auto t = ParseRfc3339(text);
  if (!t) {
    r.TypeMismatch("RFC 3339 date-time string", "string", static_cast<int64_t>(r.Offset()));
    return;
  }
  v.Time = *t;
}

}  // namespace Json

void CancelContext::Cancel() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    done_ = true;
    actions.swap(actions_);
    cv_.notify_all();
  }
  for (auto& a : actions) a();
}

bool CancelContext::Done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

void CancelContext::Wait() const {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return done_; });
}

void CancelContext::AfterDone(std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) {
      actions_.push_back(std::move(action));
      return;
    }
  }
  action();
}

std::mutex& NatTablesMutex() { return g_mutex; }
std::vector<InfoNatStruct>& NatSessionsLocked() { return g_sessions; }
std::vector<InfoCtxStruct>& NatContextsLocked() { return g_contexts; }

std::vector<InfoNatStruct> NatSessionsSnapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sessions;
}

bool MissInArray(int64_t value, const std::vector<int64_t>& sorted) {
  for (int64_t e : sorted) {
    if (e == value) return false;
    if (e > value) return true;
  }
  return true;
}

int64_t GetNatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return GetNatPortLocked(itemName, itemPort, cfg);
}

int64_t GetNatPortLocked(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) {
  if (auto it = FindPair(itemName, itemPort); it != g_sessions.end()) return it->BindPort;
  if (g_sessions.empty()) return cfg.FirstNatPort;
  std::vector<int64_t> used;
  used.reserve(g_sessions.size());
  for (const auto& s : g_sessions) used.push_back(s.BindPort);
  std::sort(used.begin(), used.end());
  const int64_t count = static_cast<int64_t>(g_sessions.size());
  for (int64_t i = 0; i < count; ++i) {
    if (MissInArray(cfg.FirstNatPort + i, used)) return cfg.FirstNatPort + i;
  }
  return cfg.FirstNatPort + count;
}

bool DelSessionNatLocked(const std::string& itemName, int64_t itemPort) {
  auto it = FindPair(itemName, itemPort);
  if (it == g_sessions.end()) return false;
  g_sessions.erase(it);
  return true;
}

bool DelSessionNat(const std::string& itemName, int64_t itemPort) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return DelSessionNatLocked(itemName, itemPort);
}

bool CloseSessionNatLocked(const std::string& itemName, int64_t itemPort) {
  auto it = FindPair(itemName, itemPort);
  if (it == g_sessions.end()) return false;
  const std::string uuid = it->UuidCtx;
  // Nothing reads a cancelled handle again, so it leaves the table here.
  std::vector<InfoCtxStruct> cancelled;
  auto keep = std::stable_partition(g_contexts.begin(), g_contexts.end(),
                                    [&](const InfoCtxStruct& c) { return c.UuidCtx != uuid; });
  std::move(keep, g_contexts.end(), std::back_inserter(cancelled));
  g_contexts.erase(keep, g_contexts.end());
  for (auto& c : cancelled) {
    ApplLog("Context " + c.UuidCtx + " terminated", kInfo);
    if (c.CtxCancel) c.CtxCancel();
  }
  return true;
}

bool CloseSessionNat(const std::string& itemName, int64_t itemPort) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CloseSessionNatLocked(itemName, itemPort);
}

std::string EncodeNatFile(const std::vector<InfoNatStruct>& sessions) { return Json::ToJson(sessions, 1); }

Error DecodeNatFile(std::string_view text, std::vector<InfoNatStruct>& sessions) {
  std::vector<InfoNatStruct> read;
  if (auto err = Json::FromJson(text, read)) return Error(err.Text());
  sessions = std::move(read);
  return {};
}

void SaveNatFileLocked(const ConfigStruct& cfg) {
  // A failed save is not reported: the table in memory stays as it is and
  // the next save tries again.
  Platform::ReplaceFileAtomically(cfg.CxJsonFile, EncodeNatFile(g_sessions));
}

void SaveNatFile(const ConfigStruct& cfg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SaveNatFileLocked(cfg);
}

void LoadNatFile(const ConfigStruct& cfg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string text;
  if (Error e = ReadWholeFile(cfg.CxJsonFile, text)) {
    ApplLog(e, "ERR: Unable to read Nat file, please check it", kError);
    g_sessions.clear();
    SaveNatFileLocked(cfg);
    return;
  }
  if (Error e = DecodeNatFile(text, g_sessions)) {
    ApplLog(e, "ERR: Unable to parse Nat file, please check it", kError);
    g_sessions.clear();
    SaveNatFileLocked(cfg);
  }
}

}  // namespace Calvorex
