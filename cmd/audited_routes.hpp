// Routes whose every call is written to the audit trail: the handler runs,
// then one audit entry (caller, target, status, duration) is recorded before
// the reply goes out. Built with the route tables; no state of its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "web/http_types.hpp"
#include "web/router.hpp"

namespace Calvorex {

// Opens the process's audit trail as the configuration says (audit_file,
// audit_syslog, audit_syslog_framing); the configuration's passwords are
// masked in every line. The error names the setting at fault.
Error OpenAuditTrail(const ConfigStruct& config);

enum class AuditKind {
  kAction,         // a directory read or account action
  kRemoteControl,  // a forwarding start or stop: the entry names the local port and the target
};

// handler wrapped so that each call is audited under route ("POST
// /api/v1/ad/user/:sam/unlock"). When no trail is open the wrapper only
// passes the call on.
Web::Handler Audited(std::string route, Web::Handler handler, AuditKind kind = AuditKind::kAction);

// A route group whose routes are all audited, each under its method and
// full path pattern.
class AuditedGroup {
 public:
  AuditedGroup(Web::Group& group, std::string prefix) : group_(group), prefix_(std::move(prefix)) {}
  void Post(std::string_view path, Web::Handler handler, AuditKind kind = AuditKind::kAction);

 private:
  Web::Group& group_;
  std::string prefix_;
};

}  // namespace Calvorex
