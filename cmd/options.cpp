/*
 * Turns the options read by ReadOptions into one action for the entry: help wins over everything
 * else, and a mistake counts only when --version or --check-config was read as well.
 */
#include "cmd/options.hpp"

namespace Calvorex {

EntryOptions ParseEntryOptions(const std::vector<std::string>& args, const std::string& program_name) {
  using Action = EntryOptions::Action;
  Options o = ReadOptions(args, program_name);
  EntryOptions out;
  out.config_file = o.config_file;
  if (o.help) {
    out.action = Action::kHelp;
  } else if (!o.version && !o.check_config) {
    out.action = Action::kRun;  // the service reports a mistake, after its first lines as always
  } else if (!o.mistake.empty()) {
    out.action = Action::kBadOptions;
    out.message = o.mistake + "\n" + Usage(program_name);
  } else {
    // With both flags given, --version wins.
    out.action = o.version ? Action::kVersion : Action::kCheckConfig;
  }
  return out;
}

}  // namespace Calvorex
