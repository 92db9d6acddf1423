// The API description viewer's own files, embedded into the binary at build
// time (cmake/embed.cmake). Read-only data; safe from any thread.
#pragma once

#include <cstddef>

namespace Calvorex::Docs {

struct ViewerFile {
  const char* name;  // e.g. "swagger-ui.css"
  const char* data;
  size_t size;
};

// kViewerFileCount entries, followed by one all-null entry.
extern const ViewerFile kViewerFiles[];
extern const size_t kViewerFileCount;

}  // namespace Calvorex::Docs
