// The forwarding session table: the sessions, the cancellation handles of
// the running forwardings, and the state file that keeps the sessions across
// restarts.
//
// Threading: NatTable's mutex guards both lists and every read and write of
// the state file. Each method takes it for one step; NatTable::Lock holds it
// across the steps of one indivisible change (an activation). Probes never
// run under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "json/record.hpp"
#include "json/time_value.hpp"

namespace Calvorex {

// A timestamp written as RFC 3339 text with up to nine fraction digits
// (trailing zeros dropped) and its zone offset; read back only from RFC 3339
// text ("2006-01-02T15:04:05.999999999Z07:00").
struct Rfc3339Time {
  TimeValue Time;
  friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

// Strict RFC 3339 date-time with a zone ('Z' or +hh:mm / -hh:mm).
std::optional<TimeValue> ParseRfc3339(std::string_view text);

namespace Json {
void WriteValue(Writer& w, const Rfc3339Time& v);
void ReadValue(Reader& r, Rfc3339Time& v);
}  // namespace Json

// One forwarding session; persisted, and the reply of the start and stop
// endpoints.
struct InfoNatStruct {
  std::string ItemName;  // the target PC as the request named it
  int64_t ItemPort = 0;  // port on the target
  int64_t BindPort = 0;  // local listening port
  std::string BindIP;    // local listening address; empty: all interfaces
  Rfc3339Time StartRC;   // last activation, local time
  std::string Message;   // empty in the table; replies carry their text here
  std::string UuidCtx;   // links the record to its cancellation handle
  friend bool operator==(const InfoNatStruct&, const InfoNatStruct&) = default;
};

constexpr auto Describe(const InfoNatStruct*) {
  using S = InfoNatStruct;
  return Json::Record("InfoNatStruct", Json::Field("item_name", &S::ItemName), Json::Field("item_port", &S::ItemPort),
                      Json::Field("port", &S::BindPort), Json::Field("bind_ip", &S::BindIP),
                      Json::Field("startrc", &S::StartRC), Json::Field("message", &S::Message),
                      Json::Field("uuid_ctx", &S::UuidCtx));
}

// A cancellable context: becomes done once, on the first Cancel. Actions
// registered with AfterDone run on the cancelling thread, before Cancel
// returns (or at once when already done). Thread-safe.
class CancelContext {
 public:
  void Cancel();
  bool Done() const;
  void Wait() const;
  void AfterDone(std::function<void()> action);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  std::vector<std::function<void()>> actions_;
};

// The cancellation handle of one running forwarding (memory only).
struct InfoCtxStruct {
  std::string UuidCtx;
  std::shared_ptr<CancelContext> Ctx;
  std::function<void()> CtxCancel;  // makes Ctx done; later calls do nothing
};

// The sessions (in activation order) and the handles of their running
// forwardings. The process has one (NatSessions); tests may make others.
class NatTable {
 public:
  // The table held for a change of several steps: the lock is taken by
  // NatTable::Lock and released when this object ends.
  class Locked {
   public:
    // The local port for the pair: the port of its first record, else the
    // lowest port from first_nat_port up that no record uses.
    int64_t NatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) const;
    // Removes the pair's first record; true when one was removed.
    bool Delete(const std::string& itemName, int64_t itemPort);
    // Cancels the running forwarding of the pair's first record, if any (its
    // listener is closed when this returns). True when the pair has a
    // record. Cancelled handles leave the table; the record stays.
    bool Close(const std::string& itemName, int64_t itemPort);
    // Appends a record and the handle of its running forwarding, or a
    // record without one.
    void Add(InfoNatStruct session, InfoCtxStruct context);
    void Add(InfoNatStruct session);
    // Writes the sessions to cx_json_file, replaced atomically; a failure is
    // not reported (the next save tries again).
    void Save(const ConfigStruct& cfg) const;

   private:
    friend class NatTable;
    explicit Locked(NatTable& table) : table_(table), lock_(table.mutex_) {}
    NatTable& table_;
    std::unique_lock<std::mutex> lock_;
  };

  Locked Lock() { return Locked(*this); }

  // One step each, under the lock.
  std::vector<InfoNatStruct> Snapshot() const;
  int64_t NatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg) {
    return Lock().NatPort(itemName, itemPort, cfg);
  }
  bool Delete(const std::string& itemName, int64_t itemPort) { return Lock().Delete(itemName, itemPort); }
  bool Close(const std::string& itemName, int64_t itemPort) { return Lock().Close(itemName, itemPort); }
  void Save(const ConfigStruct& cfg) { Lock().Save(cfg); }
  // Reads cx_json_file into the sessions; an unreadable or invalid file is
  // logged and replaced by "[]" (and the table emptied).
  void Load(const ConfigStruct& cfg);
  // Empties both lists without cancelling anything.
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<InfoNatStruct> sessions_;
  std::vector<InfoCtxStruct> contexts_;
};

// The process's session table.
NatTable& NatSessions();

// The process table's one-step operations, as NatTable's methods above.
std::vector<InfoNatStruct> NatSessionsSnapshot();
int64_t GetNatPort(const std::string& itemName, int64_t itemPort, const ConfigStruct& cfg);
bool DelSessionNat(const std::string& itemName, int64_t itemPort);
bool CloseSessionNat(const std::string& itemName, int64_t itemPort);

// True when value is not in sorted (ascending).
bool MissInArray(int64_t value, const std::vector<int64_t>& sorted);

// The state file: its text for the given table (one blank per level, no
// trailing newline), and reading it back.
std::string EncodeNatFile(const std::vector<InfoNatStruct>& sessions);
Error DecodeNatFile(std::string_view text, std::vector<InfoNatStruct>& sessions);

// "load" and "save" of the process table (NatTable::Load, NatTable::Save).
void LoadNatFile(const ConfigStruct& cfg);
void SaveNatFile(const ConfigStruct& cfg);

}  // namespace Calvorex
