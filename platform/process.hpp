// Child processes: an argument list (never a shell), standard input written,
// both output streams captured up to a cap without deadlock, a deadline that
// kills the whole process tree, the child always reaped and every handle
// closed on every path. POSIX and Windows implementations live in
// platform/posix and platform/windows. Thread-safe: each call is independent.
//
// The program runs in a process group (POSIX) or job object (Windows) of its
// own. At the deadline the whole group/job is killed. When the program ends
// before it, its output is read to the end (a descendant that keeps the pipes
// open gets a short grace) and whatever it left running in its group/job is
// killed: a program that must leave a process behind detaches it (setsid, or
// CREATE_BREAKAWAY_FROM_JOB) and closes the inherited standard streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

// How much of each output stream a run keeps unless its caller says
// otherwise: a program that writes more is killed (see ProcessSpec).
inline constexpr size_t kDefaultMaxOutput = size_t{16} << 20;

struct ProcessSpec {
  std::string program;                    // path, or a name looked up on the search path
  std::vector<std::string> args;          // without the program name
  std::string stdin_data;                 // written, then standard input is closed
  std::chrono::milliseconds deadline{0};  // 0: no deadline
  // Optional: once it reads true, the program (with its group/job) is killed
  // as at the deadline, within a poll tick; lets a caller that no longer
  // needs a long-running program end it early. Null: never.
  std::shared_ptr<const std::atomic<bool>> stop;
  // Bytes kept of each output stream. A program that writes more on either
  // one is killed (with its group/job) as soon as that is seen, and the
  // result says so; out and err then hold the first max_output bytes.
  size_t max_output = kDefaultMaxOutput;
};

struct ProcessResult {
  // Set when the program could not be started, e.g.
  // cannot start "pwsh": no program of that name in the folders of PATH
  Error start_error;
  // Standard input could not be written in full, e.g. the program stopped
  // reading it: see InputNotTaken.
  Error input_error;
  int exit_code = -1;      // valid when started and not killed
  bool timed_out = false;  // killed at the deadline
  bool stopped = false;    // killed because spec.stop turned true
  // Killed because standard output (1) or standard error (2) passed
  // spec.max_output; 0 when neither did.
  int output_overflow = 0;
  std::string out;  // standard output bytes
  std::string err;  // standard error bytes
};

ProcessResult RunProcess(const ProcessSpec& spec);

// Quotes one argument for a Windows command line (CommandLineToArgvW rules),
// shared by the Windows runner and the run-as tool's command argument.
std::string QuoteWindowsArg(std::string_view arg);

// Appends n bytes (n fits under max) to a child's kept output without letting
// the buffer's capacity pass max; shared by both runners.
void AppendKept(std::string& out, const char* data, size_t n, size_t max);

// The runners' error texts, the same on every platform.
Error ProgramNotFound(const std::string& program);                   // not on the search path
Error StartFailed(const std::string& path, const std::string& why);  // found, but not started
Error InputNotTaken(size_t written, size_t total);                   // ended or closed its input early

}  // namespace Calvorex::Platform
