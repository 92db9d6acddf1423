// What the entry does with the command line before the service starts:
// --version, --check-config and -h/--help are answered here. Everything else
// (the -c option, or a mistake in the options) is left to the service, which
// reads the options again when Start reads the configuration.
#pragma once

#include <string>
#include <vector>

#include "calvorex/command_line.hpp"

namespace Calvorex {

struct EntryOptions {
  enum class Action {
    kRun,          // start the service
    kHelp,         // print Usage, exit 2
    kVersion,      // print the build's version lines, exit 0
    kCheckConfig,  // check config_file, exit 0 or 2
    kBadOptions,   // --version/--check-config with a mistake: print message, exit 2
  };
  Action action = Action::kRun;
  std::string config_file;  // the -c value, or the default
  std::string message;      // kBadOptions: the mistake, then the usage text
};

// args without the program name, read by ReadOptions.
EntryOptions ParseEntryOptions(const std::vector<std::string>& args, const std::string& program_name);

}  // namespace Calvorex
