/*
 * Holds the forwarding sessions and the cancellation handles of the running ones, and moves the
 * sessions to and from a JSON file. A session and its handle are joined only by UuidCtx: Close
 * finds the session by item name and port, then cancels the handles that carry its id. Changes go
 * through a Locked object, which keeps the mutex for its whole life, and the free functions at the
 * end forward to the one process-wide table. The start time of a session passes through the strict
 * parser here when the file is read.
 */
#include "calvorex/nat_sessions.hpp"

#include <algorithm>

#include "calvorex/appl_log.hpp"
#include "calvorex/text.hpp"
#include "platform/atomic_file.hpp"

namespace Calvorex {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs a month from 1 to 12, as it indexes the array with m - 1; the caller checks the month
// first.
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A template so that a const list gives a const iterator and a mutable one gives an iterator that
// erase accepts. Of duplicate pairs the first in list order is found.
template <class Sessions>
auto FindPair(Sessions& sessions, const std::string& itemName, int64_t itemPort) {
  return std::find_if(sessions.begin(), sessions.end(),
                      [&](const InfoNatStruct& s) { return s.ItemName == itemName && s.ItemPort == itemPort; });
}

}  // namespace

std::optional<TimeValue> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The shortest accepted text has 20 characters: 19 for date and time, then 'Z'. The size is
  // tested before any character is indexed, which keeps s[4] to s[16] here and s[19] below in
  // range.
  if (!Digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
      !Digits(s, 8, 2, &d) || s[10] != 'T' || !Digits(s, 11, 2, &h) || s[13] != ':' || !Digits(s, 14, 2, &mi) ||
      s[16] != ':' || !Digits(s, 17, 2, &sec)) {
    return std::nullopt;
  }
  // The month test must stand before DaysIn. A leap second (60) is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t at = 19;
  int32_t nanos = 0;
  if (s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    size_t n = at - start;
    // Nine digits at most keep the value within an int (999999999).
    if (n == 0 || n > 9) return std::nullopt;
    int v = 0;
    Digits(s, start, n, &v);
    // Scales to nanoseconds: ".12" gives v = 12 with n = 2, and seven multiplications make
    // 120000000.
    for (size_t i = n; i < 9; ++i) v *= 10;
    nanos = v;
  }
  int32_t offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!Digits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != ':' || !Digits(s, at + 4, 2, &om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The sign is still at s[at] here, so at moves on only afterwards. "-05:30" gives -(5 * 3600 +
    // 30 * 60) = -19800.
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  TimeValue t;
  int64_t local =
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec;
  // The clock fields were counted as if they were UTC, so the offset comes off: 14:03:07+02:00 is
  // stored as 12:03:07 UTC. The offset is kept beside it so that the text can be written back in
  // its own zone.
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
    // The string is already consumed, so nothing is skipped here, and the offset is the one after
    // it. As in every failing branch, v keeps its old value.
    r.TypeMismatch("RFC 3339 date-time string", "string", static_cast<int64_t>(r.Offset()));
    return;
  }
  v.Time = *t;
}

}  // namespace Json

// Setting done_ and taking the actions happen under one lock, so an action is either in this list
// or finds the context done in AfterDone, and runs once either way. The actions run after the lock
// is released, so they may use this context themselves. A second Cancel returns at once, even
// while the first is still running them.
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

// Waiters are woken before the actions run, so a return from here does not mean that the actions
// have finished.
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

// Stops at the first larger element, which is correct only for ascending input: 2 in {1, 3} is
// settled at 3.
bool MissInArray(int64_t value, const std::vector<int64_t>& sorted) {
  for (int64_t e : sorted) {
    if (e == value) return false;
    if (e > value) return true;
  }
  return true;
}

std::string EncodeNatFile(const std::vector<InfoNatStruct>& sessions) { return Json::ToJson(sessions, 1); }

Error DecodeNatFile(std::string_view text, std::vector<InfoNatStruct>& sessions) {
  // Parsed into a list of its own, so a failure leaves the caller's sessions untouched.
  std::vector<InfoNatStruct> read;
  if (auto err = Json::FromJson(text, read)) return Error(err.Text());
  sessions = std::move(read);
  return {};
}

// Only proposes a port and reserves nothing: to use it, Add must follow under the same Locked
// object. It looks at the records alone, not at ports that other programs hold.
int64_t NatTable::Locked::NatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) const {
  const std::vector<InfoNatStruct>& sessions = table_.sessions_;
  if (auto it = FindPair(sessions, itemName, itemPort); it != sessions.end()) return it->BindPort;
  if (sessions.empty()) return cfg.FirstNatPort;
  std::vector<int64_t> used;
  used.reserve(sessions.size());
  for (const auto& s : sessions) used.push_back(s.BindPort);
  std::sort(used.begin(), used.end());
  const int64_t count = static_cast<int64_t>(sessions.size());
  // With n records, n candidates are enough: if all are taken, the records are used up and first +
  // n is free. From 6000, used ports {6000, 6002} give 6001, and {6000, 6001} give 6002.
  for (int64_t i = 0; i < count; ++i) {
    if (MissInArray(cfg.FirstNatPort + i, used)) return cfg.FirstNatPort + i;
  }
  return cfg.FirstNatPort + count;
}

// Leaves the handles alone. To stop a running forwarding, call Close first, since it needs the
// record to find the id.
bool NatTable::Locked::Delete(const std::string& itemName, int64_t itemPort) {
  auto it = FindPair(table_.sessions_, itemName, itemPort);
  if (it == table_.sessions_.end()) return false;
  table_.sessions_.erase(it);
  return true;
}

bool NatTable::Locked::Close(const std::string& itemName, int64_t itemPort) {
  auto it = FindPair(table_.sessions_, itemName, itemPort);
  if (it == table_.sessions_.end()) return false;
  const std::string uuid = it->UuidCtx;
  // Nothing reads a cancelled handle again, so it leaves the table here.
  std::vector<InfoCtxStruct>& contexts = table_.contexts_;
  std::vector<InfoCtxStruct> cancelled;
  // Moves the handles to cancel to the end and keeps the order of the others.
  auto keep = std::stable_partition(contexts.begin(), contexts.end(),
                                    [&](const InfoCtxStruct& c) { return c.UuidCtx != uuid; });
  std::move(keep, contexts.end(), std::back_inserter(cancelled));
  contexts.erase(keep, contexts.end());
  for (auto& c : cancelled) {
    ApplLog("Context " + c.UuidCtx + " terminated", kInfo);
    // Runs with the table's mutex held, so an action on the context must not call back into the
    // table: the mutex is not recursive and would deadlock.
    if (c.CtxCancel) c.CtxCancel();
  }
  return true;
}

// Both arguments must carry the same UuidCtx, or Close will not find the handle.
void NatTable::Locked::Add(InfoNatStruct session, InfoCtxStruct context) {
  table_.sessions_.push_back(std::move(session));
  table_.contexts_.push_back(std::move(context));
}

void NatTable::Locked::Add(InfoNatStruct session) { table_.sessions_.push_back(std::move(session)); }

void NatTable::Locked::Save(const ConfigStruct& cfg) const {
  // Written under the lock, so an older list cannot overwrite a newer one.
  Platform::ReplaceFileAtomically(cfg.CxJsonFile, EncodeNatFile(table_.sessions_));
}

std::vector<InfoNatStruct> NatTable::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

void NatTable::Load(const ConfigStruct& cfg) {
  // Holds the mutex to the end of the function. That is why sessions_ is used directly and saving
  // goes through table: the Save of NatTable itself would lock again and deadlock.
  Locked table = Lock();
  std::string text;
  if (Error e = ReadWholeFile(cfg.CxJsonFile, text)) {
    ApplLog(e, "ERR: Unable to read Nat file, please check it", kError);
    sessions_.clear();
    table.Save(cfg);
    return;
  }
  if (Error e = DecodeNatFile(text, sessions_)) {
    ApplLog(e, "ERR: Unable to parse Nat file, please check it", kError);
    // A failed decode leaves the previous sessions in place; clearing them makes the table agree
    // with the "[]" written next.
    sessions_.clear();
    table.Save(cfg);
  }
}

void NatTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.clear();
  contexts_.clear();
}

NatTable& NatSessions() {
  static NatTable table;
  return table;
}

std::vector<InfoNatStruct> NatSessionsSnapshot() { return NatSessions().Snapshot(); }
int64_t GetNatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) {
  return NatSessions().NatPort(itemName, itemPort, cfg);
}
bool DelSessionNat(const std::string& itemName, int64_t itemPort) { return NatSessions().Delete(itemName, itemPort); }
bool CloseSessionNat(const std::string& itemName, int64_t itemPort) { return NatSessions().Close(itemName, itemPort); }
void LoadNatFile(const ConfigStruct& cfg) { NatSessions().Load(cfg); }
void SaveNatFile(const ConfigStruct& cfg) { NatSessions().Save(cfg); }

}  // namespace Calvorex
