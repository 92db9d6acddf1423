#include <dlfcn.h>
#include <gtest/gtest.h>

#include "calvorexLS/session.hpp"
#include "tests/support/inventory_fixture.hpp"

namespace Calvorex {
namespace {

class EmbeddedDatabaseTest : public Testing::InventoryTest {};

// The inventory's connections leave SQLite's allocation statistics alone
// (counting them takes one process-wide lock per allocation, which made
// parallel reads of a list take turns).
TEST_F(EmbeddedDatabaseTest, RunsWithoutSqliteAllocationStatistics) {
  Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(50));\nINSERT INTO t VALUES (1, 'a');");
  Session s;
  ASSERT_FALSE(Connect(cfg_, s));
  Rows rows;
  ASSERT_FALSE(s.Query("SELECT name FROM t", {}, rows));
  ASSERT_TRUE(rows.Next());

  // The copy of SQLite the driver runs on, while a statement of it is open.
  void* lib = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  using Status = int (*)(int, long long*, long long*, int);
  auto status = reinterpret_cast<Status>(::dlsym(lib, "sqlite3_status64"));
  ASSERT_NE(status, nullptr);
  long long used = -1, peak = -1;
  EXPECT_EQ(status(0 /* SQLITE_STATUS_MEMORY_USED */, &used, &peak, 0), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(peak, 0);
  ::dlclose(lib);
}

}  // namespace
}  // namespace Calvorex
