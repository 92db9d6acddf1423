// The deployment command that installs or removes the VNC server on a PC:
// the run-as tool (cx_bin_dir + "cpau.exe") runs PsExec under the caller's
// credentials. The password travels only in the tool's argument list, never
// into a log line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "calvorex/common_records.hpp"
#include "calvorex/config.hpp"
#include "calvorex/error.hpp"

namespace Calvorex {

inline constexpr auto kInstallDeadline = std::chrono::seconds(90);
inline constexpr auto kRemoveDeadline = std::chrono::seconds(60);

enum class DeploymentKind { kInstall, kRemove };

// The command line the run-as tool runs as the user (argument 6): PsExec
// with the target \\item quoted by the Windows command-line rules, so that an
// item with blanks, quotes or trailing backslashes stays one argument.
std::string DeploymentCommandLine(const std::string& item, const ConfigStruct& cfg, DeploymentKind kind);

// The run-as tool's ten arguments, in order.
std::vector<std::string> DeploymentArguments(const GetInput& in, const std::string& item, const ConfigStruct& cfg,
                                             DeploymentKind kind);

std::string RunAsToolPath(const ConfigStruct& cfg);

// One running deployment: the tool runs on a thread of its own under its
// deadline; the request goes on probing meanwhile. The tool (with its
// children) is killed when the deadline passes or when the Deployment is
// released at the end of the request, whichever comes first. Not copyable;
// one per request.
class Deployment {
 public:
  static std::unique_ptr<Deployment> Start(const GetInput& in, const std::string& item, const ConfigStruct& cfg,
                                           DeploymentKind kind);
  // Releases the deployment: kills the tool if it still runs.
  ~Deployment();

  // The start failure of the tool, if it could not be started. Waits a short
  // moment for the runner to report (a start failure is immediate).
  Error StartError();

 private:
  struct State;
  explicit Deployment(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace Calvorex
