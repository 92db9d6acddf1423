#include "platform/embedded_database.hpp"

#include <dlfcn.h>

namespace Calvorex::Platform {
namespace {

constexpr int kSqliteConfigMultithread = 2;  // SQLITE_CONFIG_MULTITHREAD, stable since SQLite 3.5
constexpr int kSqliteConfigMemstatus = 9;    // SQLITE_CONFIG_MEMSTATUS, stable since SQLite 3.5

}  // namespace

void PrepareEmbeddedDatabase() {
  // The driver links the shared library by this name; loaded here first, the
  // driver gets this same copy with its settings. Kept loaded for good.
  void* lib = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  using Config = int (*)(int, ...);
  if (auto config = reinterpret_cast<Config>(::dlsym(lib, "sqlite3_config"))) {
    config(kSqliteConfigMultithread);
    config(kSqliteConfigMemstatus, 0);  // refused (SQLITE_MISUSE) once the library is initialised
  }
}

}  // namespace Calvorex::Platform
