#include "cmd/audited_routes.hpp"

#include <chrono>

#include "SSLMutualAuth/peer_certificate.hpp"
#include "calvorex/audit.hpp"
#include "calvorex/common_records.hpp"
#include "calvorex/nat_sessions.hpp"
#include "json/record.hpp"

namespace Calvorex {
namespace {

// The passwords of the request body, so that the entry never carries them
// even where a caller put one into the path.
std::vector<std::string> BodySecrets(const Web::Request& req) {
  GetInput in;
  if (req.body.empty() || Json::FromJson(req.body, in, Json::Mode::kFirstValue)) return {};
  return {in.adpassword, in.new_password};
}

// A forwarding's local port and target, as the start and stop replies state
// them; on a failure the target is the PC named in the path.
void RemoteControlFields(const Web::Request& req, const Web::Response& r, Audit::Entry& e) {
  InfoNatStruct info;
  if (r.status == 200 && !Json::FromJson(r.body, info)) {
    e.local_port = info.BindPort;
    e.target = info.ItemName + ":" + std::to_string(info.ItemPort);
    return;
  }
  e.target = req.Param("item");
}

}  // namespace

Error OpenAuditTrail(const ConfigStruct& config) {
  Audit::Settings s;
  s.file = config.AuditFile.empty() ? kDefaultAuditFile : config.AuditFile;
  if (s.file == kAuditFileOff) s.file.clear();
  s.syslog = config.AuditSyslog;
  if (config.AuditSyslogFraming == "lf") {
    s.syslog_lf_framing = true;
  } else if (!config.AuditSyslogFraming.empty() && config.AuditSyslogFraming != "octet-counting") {
    return Error("audit_syslog_framing: \"" + config.AuditSyslogFraming + "\" is neither octet-counting nor lf");
  }
  s.secrets = {config.LsPassword, config.MngrPassword, config.LsWebPwd, config.LsConnectionString};
  return Audit::Open(s);
}

Web::Handler Audited(std::string route, Web::Handler handler, AuditKind kind) {
  return [route = std::move(route), handler = std::move(handler), kind](const Web::Request& req) {
    if (!Audit::Enabled()) return handler(req);
    const auto start = std::chrono::steady_clock::now();
    Audit::Entry e;
    e.request_id = req.request_id;
    if (req.peer_certificate_pem) e.client = SSLMutualAuth::IdentifyCertificate(*req.peer_certificate_pem);
    if (e.client.common_name.empty()) e.client.common_name = req.peer_common_name;
    e.peer = req.remote_address;
    e.route = route;
    e.params.assign(req.params.begin(), req.params.end());
    e.secrets = BodySecrets(req);
    auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    Web::Response r;
    try {
      r = handler(req);
    } catch (...) {
      // The server answers 500; the attempt is audited all the same.
      e.status = 500;
      e.duration_ms = elapsed();
      Audit::Record(e);
      throw;
    }
    e.status = r.status;
    e.duration_ms = elapsed();
    if (kind == AuditKind::kRemoteControl) RemoteControlFields(req, r, e);
    Audit::Record(e);
    return r;
  };
}

void AuditedGroup::Post(std::string_view path, Web::Handler handler, AuditKind kind) {
  group_.Post(path, Audited("POST " + prefix_ + std::string(path), std::move(handler), kind));
}

}  // namespace Calvorex
