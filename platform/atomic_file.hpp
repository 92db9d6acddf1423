// Replacing a file's content so that a crash leaves either the old or the
// new content, never a truncated file: the content goes to a temporary file
// in the same folder, is flushed to disk and renamed over the old file.
// Callers serialise writes to the same path.
#pragma once

#include <string>
#include <string_view>

#include "calvorex/error.hpp"

namespace Calvorex::Platform {

// The file ends with permission bits 0644 (POSIX), whatever the umask.
Error ReplaceFileAtomically(const std::string& path, std::string_view content);

}  // namespace Calvorex::Platform
