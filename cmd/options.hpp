// The options handled before the service starts: --version, --check-config
// and -h/--help. Everything else (the -c option, or a mistake in it) goes to
// the service's own parser when Start reads the configuration, as before.
#pragma once

#include <string>
#include <vector>

namespace Calvorex {

struct EntryOptions {
  enum class Action {
    kRun,          // start the service (its parser reads the arguments again)
    kHelp,         // print Usage, exit 2
    kVersion,      // print the build's version lines, exit 0
    kCheckConfig,  // check config_file, exit 0 or 2
    kBadOptions,   // --version/--check-config with a mistake: print message, exit 2
  };
  Action action = Action::kRun;
  std::string config_file;  // the -c value, or the default
  std::string message;      // kBadOptions: what is wrong, then the usage text
};

// Reads args (without the program name) the way the service's parser does:
// one or two dashes, a value after '=' or as the next argument, options end
// at the first argument that is not one or at "--".
EntryOptions ParseEntryOptions(const std::vector<std::string>& args, const std::string& program_name);

// The usage text: the service's -c option, then the two entry options.
std::string Usage(const std::string& program_name);

}  // namespace Calvorex
