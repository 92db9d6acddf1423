/*
 * Fills the caller's record from stat, which follows symbolic links; on failure the record stays
 * untouched, and only regular files report a size.
 */
#include "platform/file_stat.hpp"

#include <sys/stat.h>

namespace Calvorex::Platform {

bool StatFile(const std::string& path, FileStat* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out->directory = S_ISDIR(st.st_mode);
  out->regular = S_ISREG(st.st_mode);
  out->size = out->regular ? static_cast<uint64_t>(st.st_size) : 0;
  out->modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtime));
  return true;
}

}  // namespace Calvorex::Platform
