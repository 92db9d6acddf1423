// Process settings of the embedded inventory's database library (SQLite,
// reached through its ODBC driver), made once, before the first connection.
//
// SQLite keeps allocation statistics by default, counting every allocation
// of every connection under one process-wide lock. The lists read several
// result sets side by side on connections of their own, and that lock makes
// them take turns; nothing here reads the statistics, so they are turned off.
// Its connections are also left without a lock of their own (the
// multi-thread mode): every connection and statement is used by one thread
// at a time (Odbc::Connection, the pool's leases), and the lock taken by
// every call for each value of a row only cost time.
//
// Does nothing where the library is absent (a deployment on SQL Server only)
// or was already in use. Not thread-safe: the ODBC environment calls it once.
#pragma once

namespace Calvorex::Platform {

void PrepareEmbeddedDatabase();

}  // namespace Calvorex::Platform
