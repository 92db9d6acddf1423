// Secrets that never leave the agent in clear: the forms in which a child
// program may print a secret, their masking, and the secrets of the request
// a thread is serving, which ApplLog masks in every line it writes or
// returns. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Calvorex {

inline constexpr std::string_view kSecretMask = "*****";

// The texts under which secret may stand in what a child prints: as given,
// inside a PowerShell single-quoted literal (single quotes and U+2018..U+201B
// doubled), and inside a JSON string as ConvertTo-Json writes it (with and
// without \u0027, \u003c, \u003e, \u0026 for ', <, >, &). Distinct; none
// for an empty secret.
std::vector<std::string> SecretForms(std::string_view secret);

// text with every form of each non-empty secret replaced by "*****", longer
// forms first so that a secret holding another is masked whole. Linear in
// the text's size for each form, however many occurrences.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

// While a SecretScope lives on a thread, the lines ApplLog writes and
// returns on that thread have its secrets masked (log file, standard output
// entry, and so the replies made of them); the PowerShell runner masks them
// in what the host printed too. For a request that carries passwords: open
// one as soon as the body is bound. Scopes nest; not copyable.
class SecretScope {
 public:
  explicit SecretScope(std::vector<std::string> secrets);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  size_t previous_size_;
};

// The secrets of the scopes open on this thread, outermost first.
std::vector<std::string> ScopedSecrets();

}  // namespace Calvorex
