// Child processes: an argument list (never a shell), standard input written,
// both output streams captured in full without deadlock, a deadline that
// kills the whole process tree, the child always reaped and every handle
// closed on every path. POSIX and Windows implementations live in
// platform/posix and platform/windows. Thread-safe: each call is independent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

struct ProcessSpec {
  std::string program;             // path, or a name looked up on the search path
  std::vector<std::string> args;   // without the program name
  std::string stdin_data;          // written, then standard input is closed
  std::chrono::milliseconds deadline{0};  // 0: no deadline
};

struct ProcessResult {
  Error start_error;     // set when the program could not be started
  int exit_code = -1;    // valid when started and not killed
  bool timed_out = false;  // killed at the deadline
  std::string out;       // standard output bytes
  std::string err;       // standard error bytes
};

ProcessResult RunProcess(const ProcessSpec& spec);

// Quotes one argument for a Windows command line (CommandLineToArgvW rules),
// shared by the Windows runner and the run-as tool's command argument.
std::string QuoteWindowsArg(std::string_view arg);

}  // namespace Calvorex::Platform
