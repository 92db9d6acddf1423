// Windows command-line quoting, the same on every build: the Windows runner
// joins its argument list with it, and the run-as tool's command argument is
// built with it on every platform.
#include "platform/process.hpp"

namespace Calvorex::Platform {

// The rules of CommandLineToArgvW and the C runtime: an argument without
// blank, tab, line feed, vertical tab or double quote goes as it is; any
// other is put in double quotes, where a run of backslashes is doubled when
// a double quote (its own or the closing one) follows it, and each double
// quote is escaped by a backslash.
std::string QuoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 2);
  out.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace Calvorex::Platform
