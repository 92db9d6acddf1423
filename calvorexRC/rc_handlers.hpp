// The remote-control endpoints: start and stop a session (VNC installation
// or removal through the run-as tool, then the forwarding), list the
// sessions (as stored, or running with their counters), and tell whether a
// PC answers. Each handler blocks its request's
// task for its whole run (probes, one-second waits); handlers of different
// requests run side by side and share only the session table.
#pragma once

#include "calvorex/config.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// POST /rc/start/:item (body GetInput).
Web::Handler StartRC(const ConfigStruct& cfg);
// POST /rc/stop/:item (body GetInput).
Web::Handler StopRC(const ConfigStruct& cfg);
// GET /rc/state
Web::Handler StateRC();
// GET /rc/state/:item
Web::Handler StateItemRC();
// GET /rc/sessions: the running forwardings with their counters and limits.
Web::Handler SessionsRC();
// GET /rc/reachability/:item
Web::Handler ItemReachability();

}  // namespace Calvorex
