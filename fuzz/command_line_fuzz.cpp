// libFuzzer target: the service's command line (-c and its spellings).
// The input is the argument list, arguments separated by NUL bytes.
// ParseCommandLine returns the exit status instead of ending the process, so
// no stand-in for exit is needed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/command_line.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!text.empty()) {
    size_t nul = text.find('\0');
    args.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  Calvorex::CommandLine cl = Calvorex::ParseCommandLine(args, "calvorex");
  if (cl.exit_status == 0) {
    FUZZ_CHECK(cl.message.empty());
    // The file named is the default or comes from an argument, whole or
    // after "=".
    bool from_args = cl.config_file == Calvorex::kDefaultConfigFile;
    for (const std::string& a : args) {
      from_args |=
          a == cl.config_file || (a.size() > cl.config_file.size() &&
                                  a.compare(a.size() - cl.config_file.size(), std::string::npos, cl.config_file) == 0 &&
                                  a[a.size() - cl.config_file.size() - 1] == '=');
    }
    FUZZ_CHECK(from_args);
  } else {
    FUZZ_CHECK(cl.exit_status == 2);
    // Every complaint names the program and ends with the usage text.
    const std::string usage = Calvorex::Usage("calvorex");
    FUZZ_CHECK(cl.message.size() >= usage.size() &&
               cl.message.compare(cl.message.size() - usage.size(), std::string::npos, usage) == 0);
    FUZZ_CHECK(cl.message == usage || cl.message.rfind("calvorex: ", 0) == 0);
  }
  return 0;
}
