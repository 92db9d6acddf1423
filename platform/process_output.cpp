// Keeping a child's output under its cap, and the runners' error texts, shared
// by the POSIX and Windows runners.
#include "platform/process.hpp"

namespace Calvorex::Platform {

// Plain doubling would reserve up to twice the cap for a stream about to be
// cut there; a fresh buffer takes exactly the cap instead.
void AppendKept(std::string& out, const char* data, size_t n, size_t max) {
  if (out.size() + n > out.capacity() && out.capacity() * 2 > max) {
    std::string whole;
    whole.reserve(max);
    whole.append(out);
    out.swap(whole);
  }
  out.append(data, n);
}

Error ProgramNotFound(const std::string& program) {
  return Error("cannot start \"" + program + "\": no program of that name in the folders of PATH");
}

Error StartFailed(const std::string& path, const std::string& why) {
  return Error("cannot start \"" + path + "\": " + why);
}

Error InputNotTaken(size_t written, size_t total) {
  return Error("the program stopped reading its standard input after " + std::to_string(written) + " of " +
               std::to_string(total) + " bytes");
}

}  // namespace Calvorex::Platform
