/*
 * Joins the program name, the build constants and the running OpenSSL's version text into
 * newline-ended lines.
 */
#include "cmd/build_info.hpp"

#include <openssl/crypto.h>

namespace Calvorex {

std::string VersionText(const std::string& program_name) {
  return program_name + " " + kBuildVersion + "\ncommit " + kBuildCommit + "\nbuilt " + kBuildDate + "\n" +
         OpenSSL_version(OPENSSL_VERSION) + "\n";
}

}  // namespace Calvorex
