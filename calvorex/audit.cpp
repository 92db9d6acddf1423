/*
 * Keeps the process's one audit trail, made of an optional file and an optional syslog sender,
 * behind a single mutex. Open prepares both sinks and swaps them in, Record masks an entry,
 * formats it and hands the line to whichever sinks exist, and Reopen replaces only the file
 * handle. Before Open and after Close both sinks are null, and Record then returns without output.
 */
#include "calvorex/audit.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/audit_syslog.hpp"
#include "calvorex/secrets.hpp"
#include "json/writer.hpp"
#include "platform/log_file.hpp"

namespace Calvorex::Audit {
namespace {

struct Trail {
  std::mutex mutex;  // guards every member
  Settings settings;
  std::FILE* file = nullptr;
  std::unique_ptr<SyslogSender> syslog;
};

Trail& TheTrail() {
  static Trail trail;
  return trail;
}

// The caller must hold the mutex. Destroying the sender waits for its thread, so other callers of
// the trail wait too. Clearing the settings makes a later Reopen do nothing.
void CloseLocked(Trail& t) {
  if (t.file) std::fclose(t.file);
  t.file = nullptr;
  t.syslog.reset();
  t.settings = {};
}

}  // namespace

// Empty texts and zero numbers are left out, but params and duration_ms are always written, params
// as {} when there are none. The three client members come together as soon as a common name or a
// fingerprint is known.
std::string FormatLine(const Entry& e, const TimeValue& now) {
  std::string out;
  Json::Writer w(out);
  w.BeginObject();
  w.Key("time");
  w.String(FormatRfc3339(now, 3));
  w.Key("event");
  w.String(e.event);
  if (!e.request_id.empty()) {
    w.Key("request_id");
    w.String(e.request_id);
  }
  if (!e.client.common_name.empty() || !e.client.sha256.empty()) {
    w.Key("client_cn");
    w.String(e.client.common_name);
    w.Key("client_serial");
    w.String(e.client.serial);
    w.Key("client_sha256");
    w.String(e.client.sha256);
  }
  if (!e.peer.empty()) {
    w.Key("peer");
    w.String(e.peer);
  }
  if (!e.route.empty()) {
    w.Key("route");
    w.String(e.route);
  }
  w.Key("params");
  w.BeginObject();
  for (const auto& [k, v] : e.params) {
    w.Key(k);
    w.String(v);
  }
  w.EndObject();
  if (e.status != 0) {
    w.Key("status");
    w.Int(e.status);
  }
  w.Key("duration_ms");
  w.Int(e.duration_ms);
  if (e.local_port != 0) {
    w.Key("local_port");
    w.Int(e.local_port);
  }
  if (!e.target.empty()) {
    w.Key("target");
    w.String(e.target);
  }
  if (!e.reason.empty()) {
    w.Key("reason");
    w.String(e.reason);
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

// Both sinks are made before the lock is taken and the old trail closed, so an error leaves the
// earlier trail working. A file already opened is closed if the syslog address fails.
Error Open(const Settings& settings) {
  std::FILE* file = nullptr;
  if (!settings.file.empty()) {
    std::string why;
    file = Platform::OpenAppendShared(settings.file, &why);
    if (!file) return Error("audit_file: " + why);
  }
  std::unique_ptr<SyslogSender> syslog;
  if (!settings.syslog.empty()) {
    if (Error e = SyslogSender::Make(settings.syslog, settings.syslog_lf_framing, &syslog)) {
      if (file) std::fclose(file);
      return Error("audit_syslog: " + e.Text());
    }
  }
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  CloseLocked(t);
  t.settings = settings;
  t.file = file;
  t.syslog = std::move(syslog);
  return {};
}

bool Enabled() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.file || t.syslog;
}

void Record(const Entry& entry) {
  // Read on the calling thread, because the scopes belong to it.
  std::vector<std::string> secrets = ScopedSecrets();
  secrets.insert(secrets.end(), entry.secrets.begin(), entry.secrets.end());
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.file && !t.syslog) return;
  secrets.insert(secrets.end(), t.settings.secrets.begin(), t.settings.secrets.end());
  // Values are masked, not the line: member names and the route pattern are
  // ours, and a short secret must not mangle them.
  Entry masked = entry;
  for (std::string* v :
       {&masked.request_id, &masked.client.common_name, &masked.peer, &masked.target, &masked.reason, &masked.event}) {
    *v = MaskSecrets(std::move(*v), secrets);
  }
  for (auto& [name, value] : masked.params) value = MaskSecrets(std::move(value), secrets);
  // The time is taken under the lock, so lines reach the file in the order of their time stamps as
  // long as the clock is not set back.
  std::string line = FormatLine(masked, NowLocal());
  if (t.file) {
    if (!Platform::WriteLine(t.file, line))
      ProcessLog::Print("audit: a line could not be written to " + t.settings.file);
  }
  if (t.syslog) {
    // Removes the line feed added by FormatLine; it must stay until the file write above is done.
    line.pop_back();  // the receiver frames messages itself
    t.syslog->Send(std::move(line));
  }
}

// The new handle is opened before the old one is closed, so a failure costs nothing. The syslog
// sender keeps its queue and connection.
void Reopen() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.settings.file.empty()) return;
  std::string why;
  std::FILE* file = Platform::OpenAppendShared(t.settings.file, &why);
  if (!file) {
    // Lines go on to the old handle rather than nowhere.
    ProcessLog::Print("audit: reopen failed, " + why);
    return;
  }
  if (t.file) std::fclose(t.file);
  t.file = file;
}

void Close() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  CloseLocked(t);
}

}  // namespace Calvorex::Audit
