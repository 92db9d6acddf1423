// The agent's command line: one reader of the options for the entry (which
// answers --version, --check-config and --help before the service starts)
// and for the service (which reads -c when it starts), and the usage text
// both print. Pure functions; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace Calvorex {

inline constexpr const char* kDefaultConfigFile = "../cfg/calvorex.conf";

// What the options say. Reading stops at the first argument that is not an
// option, at "--", at -h/--help and at the first mistake.
struct Options {
  std::string config_file = kDefaultConfigFile;  // the last -c value, or the default
  bool help = false;
  bool version = false;
  bool check_config = false;
  std::string mistake;  // the first mistake ("<program>: unknown option -x"), or empty
};

// Reads args (without the program name): one or two dashes, a value after
// '=' or as the next argument.
Options ReadOptions(const std::vector<std::string>& args, const std::string& program_name);

// Every option with what it does, headed "usage: <program> [options]".
std::string Usage(const std::string& program_name);

// The service's reading of the command line: the configuration file, or the
// exit status (2) and what goes to standard error (the mistake and the
// usage, or the usage alone for -h). --version and --check-config are the
// entry's: the service passes over them.
struct CommandLine {
  std::string config_file = kDefaultConfigFile;
  int exit_status = 0;  // non-zero: the process must end with it
  std::string message;
};
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& program_name);

}  // namespace Calvorex
