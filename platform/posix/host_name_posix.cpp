/*
 * Reads the host name into a zeroed buffer whose last byte is never offered to the call, so the
 * text stays terminated.
 */
#include "platform/host_name.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "calvorex/text.hpp"

namespace Calvorex::Platform {

Error HostName(std::string& name) {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return Error("cannot read the host name: " + LowerFirst(std::strerror(errno)));
  }
  name = buf;
  return {};
}

}  // namespace Calvorex::Platform
