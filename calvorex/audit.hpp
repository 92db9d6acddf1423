// The audit trail: one JSON line per privileged or sensitive action (who,
// from where, on what, with which outcome), appended to the audit file with
// one write per line, and optionally sent on to a syslog receiver. Lines
// never carry a password or another secret: the secrets named at Open, the
// secrets of the caller's SecretScopes and those in Entry::secrets are
// masked in every value of every line.
//
// Thread-safe: Record, Reopen and Close may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "SSLMutualAuth/peer_certificate.hpp"
#include "calvorex/error.hpp"
#include "json/time_value.hpp"

namespace Calvorex::Audit {

// The client certificate's identity as the audit names it (read by
// SSLMutualAuth::IdentifyCertificate).
using ClientId = SSLMutualAuth::CertificateIdentity;

struct Entry {
  std::string event = "request";  // "request", or what else happened (e.g. a session ended by a limit)
  std::string request_id;         // empty for an event without a request
  ClientId client;
  std::string peer;                                         // "ip:port" of the caller
  std::string route;                                        // "POST /api/v1/ad/user/:sam/resetpassword"
  std::vector<std::pair<std::string, std::string>> params;  // the target: path parameters
  int status = 0;                                           // the reply's status; 0 for an event without a reply
  int64_t duration_ms = 0;
  // Remote control: the local forwarding port and the target "pc:port";
  // 0 and empty elsewhere (left out of the line).
  int64_t local_port = 0;
  std::string target;
  std::string reason;                // why the event happened, when it says more than the status
  std::vector<std::string> secrets;  // masked in the line besides the usual ones
};

// The JSON line of entry (with its line feed), at time now; secrets not yet
// masked.
std::string FormatLine(const Entry& entry, const TimeValue& now);

struct Settings {
  std::string file;                  // the audit file; empty: no file
  std::string syslog;                // "unix:/dev/log", "udp://host:port" or "tcp://host:port"; empty: none
  bool syslog_lf_framing = false;    // TCP: a line feed ends each message instead of a length prefix
  std::vector<std::string> secrets;  // masked in every line (the configuration's passwords)
};

// Opens the process's trail (closing one open before). An error names the
// file or the syslog address that could not be used; nothing is opened then.
Error Open(const Settings& settings);

// Whether a trail is open (an audit file or a syslog receiver).
bool Enabled();

// Writes one line to the audit file (returning after its write) and queues
// it for the syslog receiver. Without an open trail it does nothing. A line
// that cannot be written is reported on the process log.
void Record(const Entry& entry);

// Opens the audit file again under its name (after log rotation).
void Reopen();

// Closes the trail; the syslog queue is delivered first, within a second.
void Close();

}  // namespace Calvorex::Audit
