#include "platform/uuid.hpp"

#include <uuid/uuid.h>

namespace Calvorex::Platform {

std::string NewTimeUuid() {
  uuid_t id;
  // Without the uuidd daemon the "safe" variant may report that uniqueness
  // is not guaranteed across processes; the value is still a valid v1 UUID.
  uuid_generate_time_safe(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace Calvorex::Platform
