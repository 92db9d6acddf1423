// Clean-up of stale version-marker files ("cx_*ver") in the product folder.
#pragma once

#include <string>

namespace Calvorex {

// Deletes every entry of dir whose name begins with "cx_", ends with "ver"
// (both case-sensitive) and does not contain sw_version. Failures are logged
// as warnings and never stop the caller.
void CleanVersionMarkers(const std::string& dir, const std::string& sw_version);

}  // namespace Calvorex
