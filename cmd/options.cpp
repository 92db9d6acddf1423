#include "cmd/options.hpp"

#include "calvorex/config.hpp"

namespace Calvorex {

std::string Usage(const std::string& program_name) {
  // The service's parser words the -c option; asking it for help gives it.
  std::string text = ParseCommandLine({"-h"}, program_name).message;
  text +=
      "  -check-config\n"
      "    \tCheck the configuration file (-c), its certificates, catalogue, programs and folders, then exit\n"
      "  -version\n"
      "    \tPrint the version, source commit, build date and OpenSSL version, then exit\n";
  return text;
}

EntryOptions ParseEntryOptions(const std::vector<std::string>& args, const std::string& program_name) {
  using Action = EntryOptions::Action;
  EntryOptions out;
  out.config_file = kDefaultConfigFile;
  bool version = false, check = false;
  std::string mistake;  // first option the entry cannot make sense of
  for (size_t i = 0; i < args.size() && mistake.empty(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;
    std::string name = a.substr(dashes);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      out.action = Action::kHelp;
      return out;
    }
    if (name == "version" || name == "check-config") {
      (name == "version" ? version : check) = true;
      if (has_value) {
        mistake = "-" + name + " takes no value: " + a;
        break;
      }
    } else if (name == "c") {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          mistake = "-c needs a file name";
          break;
        }
        value = args[++i];
      }
      out.config_file = value;
    } else {
      mistake = "unknown option " + a;
    }
  }
  if (!version && !check) return out;  // the service's parser reports any mistake, as before
  if (!mistake.empty()) {
    out.action = Action::kBadOptions;
    out.message = mistake + "\n" + Usage(program_name);
  } else {
    out.action = version ? Action::kVersion : Action::kCheckConfig;
  }
  return out;
}

}  // namespace Calvorex
