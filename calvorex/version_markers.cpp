/*
 * Collects the folder's names first and deletes the stale markers afterwards, so that no entry is
 * removed while the listing runs. A listing that breaks off is dropped whole, so nothing is
 * deleted on the strength of a part of it.
 */
#include "calvorex/version_markers.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/text.hpp"

namespace Calvorex {

void CleanVersionMarkers(const std::string& dir, const std::string& sw_version) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir), ec);
  std::vector<std::string> names;
  if (ec) {
    ApplLog(Error("cannot open the folder " + dir + ": " + LowerFirst(ec.message())), "Unable to open CX folder",
            kWarning);
    // Listing a folder that could not be opened fails as well.
    ApplLog(Error("the folder " + dir + " was not opened, so nothing was listed"), "Unable to scan CX folder",
            kWarning);
  } else {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename().string());
    }
    // A failed increment turns the iterator into the end one and so leaves the loop by its
    // condition; ec has to be looked at again here.
    if (ec) {
      ApplLog(Error("cannot list the folder " + dir + ": " + LowerFirst(ec.message())), "Unable to scan CX folder",
              kWarning);
      names.clear();
    }
  }
  for (const auto& name : names) {
    bool marker = name.size() >= 3 && name.compare(0, 3, "cx_") == 0 && name.size() >= 3 &&
                  name.compare(name.size() - 3, 3, "ver") == 0;
    // With sw_version "4.1", cx_4.1ver and cx_4.1.2ver stay and cx_4.0ver goes.
    if (!marker || name.find(sw_version) != std::string::npos) continue;
    fs::path target = fs::path(dir) / name;
    // remove returns false with ec clear when the entry no longer exists.
    if (!fs::remove(target, ec) || ec) {
      ApplLog(Error("cannot delete " + target.string() + ": " + (ec ? LowerFirst(ec.message()) : "it is gone already")),
              "Unable to delete ver file into CX folder", kWarning);
    }
  }
}

}  // namespace Calvorex
