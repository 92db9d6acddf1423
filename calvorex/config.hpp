// The configuration record, its file reader and the start-up sequence that
// fills it. The record is written once at start and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/command_line.hpp"
#include "calvorex/error.hpp"
#include "json/record.hpp"

namespace Calvorex {

inline constexpr const char* kConfigReadError = "ERR: Unable to read configuration file, please check your params";

struct ConfigStruct {
  std::string SwVersion;
  std::string ApiVersion;
  std::string ApplListenPort;
  std::string ApplSvcUser;
  std::string MngrListenPort;
  std::string Cert;
  std::string Key;
  std::string ClientCa;
  std::string LsLicenseUrl;
  std::string LsWebUser;
  std::string LsWebPwd;  // secret
  std::string LsServer;
  int64_t LsPort = 0;
  std::string LsUser;
  std::string LsPassword;  // secret
  std::string LsDBName;
  std::string QueryFile;
  int64_t FirstNatPort = 0;
  int64_t VncTavixPort = 0;
  std::string CxJsonFile;
  std::string CxVNCSetup;
  std::string CxVNCUnins;
  std::string CxBinPsexec;
  std::string CxBinPsVnc;
  std::string PathCurl;
  std::string MngrUser;
  std::string MngrPassword;  // secret
  // Settings of this port of the agent; empty means the platform default.
  std::string LsConnectionString;  // secret: holds the password
  std::string LsDriver;
  std::string PathPowershell;
  std::string CxBinDir;
  std::string LsVersionFile;
  // Limits of both HTTP servers; 0 (or absent) means the default (see
  // CheckHttpSettings for the ranges).
  int64_t HttpHandshakeTimeoutMs = 0;
  int64_t HttpHeadTimeoutMs = 0;
  int64_t HttpBodyTimeoutMs = 0;
  int64_t HttpWriteTimeoutMs = 0;
  int64_t HttpIdleTimeoutMs = 0;
  int64_t HttpMaxConnections = 0;
  // Remote-session guardrails (calvorexRC/session_guard.hpp); 0 and empty
  // mean no limit and every source.
  double RcMaxSessionMinutes = 0;
  double RcIdleMinutes = 0;
  std::vector<std::string> RcAllowedSources;
  // The audit trail: its file (empty: kDefaultAuditFile; "off": none), and
  // an optional syslog receiver with the TCP framing ("octet-counting", the
  // default, or "lf").
  std::string AuditFile;
  std::string AuditSyslog;
  std::string AuditSyslogFraming;
  // Pause between two probes of a PC's VNC port while a remote-control start
  // or stop waits for the installation or removal; 0 (or absent): 1 second.
  int64_t RcProbeIntervalMs = 0;
};

inline constexpr const char* kDefaultAuditFile = "../log/audit.log";
inline constexpr const char* kAuditFileOff = "off";

constexpr auto Describe(const ConfigStruct*) {
  using C = ConfigStruct;
  return Json::Record(
      "ConfigStruct", Json::Field("sw_version", &C::SwVersion), Json::Field("apiversion", &C::ApiVersion),
      Json::Field("appl_listen_port", &C::ApplListenPort), Json::Field("appl_svc_user", &C::ApplSvcUser),
      Json::Field("mngr_listen_port", &C::MngrListenPort), Json::Field("cert", &C::Cert), Json::Field("key", &C::Key),
      Json::Field("client_ca", &C::ClientCa), Json::Field("ls_license_url", &C::LsLicenseUrl),
      Json::Field("ls_web_user", &C::LsWebUser), Json::Field("ls_web_pwd", &C::LsWebPwd),
      Json::Field("ls_server", &C::LsServer), Json::Field("ls_port", &C::LsPort), Json::Field("ls_user", &C::LsUser),
      Json::Field("ls_password", &C::LsPassword), Json::Field("ls_dbname", &C::LsDBName),
      Json::Field("query_file", &C::QueryFile), Json::Field("first_nat_port", &C::FirstNatPort),
      Json::Field("vnc_tavix_port", &C::VncTavixPort), Json::Field("cx_json_file", &C::CxJsonFile),
      Json::Field("cx_vnc_setup", &C::CxVNCSetup), Json::Field("cx_vnc_unins", &C::CxVNCUnins),
      Json::Field("cx_bin_psexec", &C::CxBinPsexec), Json::Field("cx_bin_psvnc", &C::CxBinPsVnc),
      Json::Field("path_curl", &C::PathCurl), Json::Field("mngr_user", &C::MngrUser),
      Json::Field("mngr_password", &C::MngrPassword), Json::Field("ls_connection_string", &C::LsConnectionString),
      Json::Field("ls_driver", &C::LsDriver), Json::Field("path_powershell", &C::PathPowershell),
      Json::Field("cx_bin_dir", &C::CxBinDir), Json::Field("ls_version_file", &C::LsVersionFile),
      Json::Field("http_handshake_timeout_ms", &C::HttpHandshakeTimeoutMs),
      Json::Field("http_head_timeout_ms", &C::HttpHeadTimeoutMs),
      Json::Field("http_body_timeout_ms", &C::HttpBodyTimeoutMs),
      Json::Field("http_write_timeout_ms", &C::HttpWriteTimeoutMs),
      Json::Field("http_idle_timeout_ms", &C::HttpIdleTimeoutMs),
      Json::Field("http_max_connections", &C::HttpMaxConnections),
      Json::Field("rc_max_session_minutes", &C::RcMaxSessionMinutes), Json::Field("rc_idle_minutes", &C::RcIdleMinutes),
      Json::Field("rc_allowed_sources", &C::RcAllowedSources), Json::Field("audit_file", &C::AuditFile),
      Json::Field("audit_syslog", &C::AuditSyslog), Json::Field("audit_syslog_framing", &C::AuditSyslogFraming),
      Json::Field("rc_probe_interval_ms", &C::RcProbeIntervalMs));
}

// Reads a whole file; the error text reads "cannot open <path>: <reason>"
// (or "cannot read ...").
Error ReadWholeFile(const std::string& path, std::string& out);

// Reads one JSON file into target (keys matched without regard to case,
// unknown keys ignored, strict types). A file that cannot be read is logged
// here; a decoding error is returned without logging.
template <class T>
Error LoadConfig(T& target, const std::string& file) {
  std::string text;
  if (Error e = ReadWholeFile(file, text)) {
    ApplLog(e, kConfigReadError, kError);
    return e;
  }
  if (auto je = Json::FromJson(text, target)) return Error(je.Text());
  return {};
}

// Fills the settings left empty with the platform defaults.
void ApplyPlatformDefaults(ConfigStruct& cfg);

// The HTTP servers' limits must be 0 (the default) or in range: timeouts 1
// to 86 400 000 ms (a day), the connection cap 1 to 1 000 000. The error
// names the first key out of range.
Error CheckHttpSettings(const ConfigStruct& cfg);

// The local address of the route towards the Internet, in its text form.
// Nothing is sent. Returns an error when there is no route.
Error GetOutboundIP(std::string& address);

// What the start-up sequence found: the configuration, or the status the
// process must end with.
struct StartupConfig {
  ConfigStruct config;
  int exit_status = 0;  // 2 (options, configuration) or 1 (no outbound address); 0: config is usable
  std::string message;  // for a command-line failure: what goes to standard error
};

// Reads the command line and the configuration. A configuration or address
// failure is logged here; the caller prints message and ends the process.
StartupConfig StartProject(const std::vector<std::string>& args, const std::string& program_name);

}  // namespace Calvorex
