// Handler constructors of the manager server's monitoring routes: the agent
// self-test, the inventory product's version and the scan statistics. Each
// is called once while the routes are built and keeps what it needs (a copy
// of the configuration, a path); the handlers keep no state and may run in
// parallel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calvorex/config.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// GET /agentstatus: the VNC setup program exists (424 when not), the API
// server accepts a connection on 127.0.0.1 within 3 s, "whoami" through the
// PowerShell runner names the configured service account. Each answer is
// the logged line, its text beginning with "[v<sw_version>] ". exec runs the
// command (tests give a stand-in host).
Web::Handler GetAgentStatus(const ConfigStruct& cfg, PsExec exec = MsPsCmdExec);

// GET /lsversion: "INFO: LS Version <version>" read from version_file
// (ls_version_file), or 500 "ERROR: Unable to read lansweeperfile file".
Web::Handler GetLsVersion(std::string version_file);

// GET /lsstats?item=<maximum error percentage>: the monitoraggioStruct, or
// the status and message of GetStatistics.
Web::Handler Statistics(const ConfigStruct& cfg);

// The version in a version file's text: the piece after the first "=" up to
// the next "=", within the text before the first "Schema", with everything
// but ASCII letters, digits and full stops removed. nullopt without "=".
std::optional<std::string> ExtractLsVersion(std::string_view text);

}  // namespace Calvorex
