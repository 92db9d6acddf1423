// Keeping a child's output under its cap, shared by the POSIX and Windows runners.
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

}  // namespace Calvorex::Platform
