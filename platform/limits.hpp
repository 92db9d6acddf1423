// Process limits and socket conventions that differ by platform.
#pragma once

namespace Calvorex::Platform {

// Raises the soft limit of open files to the hard limit, so that many idle
// connections cannot starve new ones. Returns the limit now in force
// (0 when the platform has no such limit).
unsigned long RaiseOpenFileLimit();

// Whether listeners set SO_REUSEADDR: on POSIX it only allows rebinding
// over connections in TIME_WAIT; on Windows it would let a second process
// take a port already in use, so it stays off there.
bool ListenerReusesAddress();

// The number of CPUs this process may run on (its affinity), at least 1.
unsigned UsableCpuCount();

}  // namespace Calvorex::Platform
