// The service wrapper: runs the service object under the platform's service
// manager (Windows service control manager; systemd on Linux) or as a console
// program that stops on Ctrl+C (SIGINT/SIGTERM on POSIX; SIGHUP asks the
// service to reopen its log files).
#pragma once

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

struct ServiceEnvironment {
  bool is_service = false;
};

// The three operations the wrapper calls, in this order, each once.
class ServiceObject {
 public:
  virtual ~ServiceObject() = default;
  virtual Error Init(const ServiceEnvironment& env) = 0;
  virtual Error Start() = 0;  // returns once the service's tasks are started
  virtual Error Stop() = 0;
  // Between Start and Stop, on the wrapper's thread, for each hang-up signal
  // (SIGHUP on POSIX; Windows has none and never calls it).
  virtual void Hangup() {}
};

// Decided before Init: whether the process runs under the service manager.
bool RunsAsService();

// Blocks until the service has ended. In service mode the working directory
// becomes the executable's folder before Init. Returns the error of Init,
// Start or Stop when one failed.
Error RunService(ServiceObject& service);

}  // namespace Calvorex::Platform
