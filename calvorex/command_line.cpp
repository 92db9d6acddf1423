/*
 * Turns the argument list into settings in one pass from left to right. ReadOptions records what
 * was asked for and stops at the first mistake; ParseCommandLine builds on it and reduces the
 * result to a configuration file, or to an exit status with a text to print. Nothing here prints
 * or ends the process.
 */
#include "calvorex/command_line.hpp"

namespace Calvorex {

Options ReadOptions(const std::vector<std::string>& args, const std::string& program_name) {
  Options out;
  // Returns a copy of out, so options read before the mistake stay set beside the message.
  auto mistake = [&](const std::string& text) {
    out.mistake = program_name + ": " + text;
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first argument that is no option ends them
    const size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // so does "--"
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return mistake("cannot read \"" + a + "\" as an option: a name must follow one or two dashes");
    }
    std::string value;
    bool has_value = false;
    // Splits at the first "=", so -c=a=b names the file a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const std::string as_typed = a.substr(0, dashes) + name;
    if (name == "h" || name == "help") {
      out.help = true;
      return out;
    }
    if (name == "version" || name == "check-config") {
      (name == "version" ? out.version : out.check_config) = true;  // asked for, even when mistaken
      if (has_value) return mistake("option " + as_typed + " takes no value, found " + a);
    } else if (name == "c") {
      if (!has_value) {
        if (i + 1 >= args.size()) return mistake("option " + as_typed + " needs a file name after it");
        // The next argument is taken whatever it looks like: -c -x reads a file named -x.
        value = args[++i];
      }
      out.config_file = value;
    } else {
      return mistake("unknown option " + as_typed);
    }
  }
  return out;
}

std::string Usage(const std::string& program_name) {
  return "usage: " + program_name + " [options]\n" + "  -c FILE          the configuration file (default \"" +
         kDefaultConfigFile + "\")\n" +
         "  --check-config   check the configuration file, its certificates, catalogue, programs and folders,\n"
         "                   then exit\n"
         "  --version        print the version, source commit, build date and OpenSSL version, then exit\n"
         "  -h, --help       print this text\n"
         "One dash works like two; a value follows \"=\" or comes as the next argument.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& program_name) {
  CommandLine cl;
  Options o = ReadOptions(args, program_name);
  // Help and a mistake cannot both be set, since either one ends the reading. The first in the
  // list decides: -x -h reports -x, while -h -x prints the usage alone.
  if (o.help || !o.mistake.empty()) {
    cl.exit_status = 2;
    cl.message = (o.help ? "" : o.mistake + "\n") + Usage(program_name);
    return cl;
  }
  cl.config_file = std::move(o.config_file);
  return cl;
}

}  // namespace Calvorex
