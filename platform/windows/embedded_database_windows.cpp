#include "platform/embedded_database.hpp"

namespace Calvorex::Platform {

// On Windows the inventory is SQL Server's: nothing to prepare.
void PrepareEmbeddedDatabase() {}

}  // namespace Calvorex::Platform
