// Start-up and stop notices to the service manager. On Linux a unit of
// Type=notify names a datagram socket in NOTIFY_SOCKET (a path, or an
// abstract name written with a leading '@') and waits for "READY=1" before
// it counts the service as started. Without NOTIFY_SOCKET, and on Windows
// (whose wrapper reports its states itself), these do nothing.
#pragma once

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

// Both servers listen: the service is ready.
Error NotifyReady();
// The service has begun to stop.
Error NotifyStopping();

}  // namespace Calvorex::Platform
