// The request to reopen log files (after rotation): SIGHUP on POSIX; Windows
// has no such signal and never asks. Thread-safe.
#pragma once

#include <functional>

namespace Calvorex::Platform {

// Adds action to those run, in order of addition, on a thread of their own
// each time the request arrives. From the first call on, the signal no
// longer ends the process. Actions must not block for long.
void OnReopenSignal(std::function<void()> action);

}  // namespace Calvorex::Platform
