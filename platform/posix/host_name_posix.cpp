#include "platform/host_name.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace Calvorex::Platform {

Error HostName(std::string& name) {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Error(std::string("gethostname: ") + std::strerror(errno));
  name = buf;
  return {};
}

}  // namespace Calvorex::Platform
