/*
 * Turns a not-found file status into an error text.
 */
#include "calvorex/vnc_setup.hpp"

#include <filesystem>
#include <system_error>

#include "calvorex/text.hpp"

namespace Calvorex {

std::optional<Error> SetupMissing(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (st.type() != std::filesystem::file_type::not_found) return std::nullopt;
  // A not-found status can come with ec set or clear, hence the fixed text.
  return Error("checking " + path + ": " + (ec ? LowerFirst(ec.message()) : "no such file or directory"));
}

}  // namespace Calvorex
