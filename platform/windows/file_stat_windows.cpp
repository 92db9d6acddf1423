#include "platform/file_stat.hpp"

#include <filesystem>
#include <system_error>

namespace Calvorex::Platform {

// The library's calls, as the static files made them before: the path is
// read in the process's code page, as elsewhere on this platform.
bool StatFile(const std::string& path, FileStat* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return false;
  FileStat f;
  f.directory = fs::is_directory(st);
  f.regular = fs::is_regular_file(st);
  if (f.regular) {
    f.size = fs::file_size(path, ec);
    if (ec) return false;
  }
  auto written = fs::last_write_time(path, ec);
  if (!ec) {
    f.modified = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
  }
  *out = f;
  return true;
}

}  // namespace Calvorex::Platform
