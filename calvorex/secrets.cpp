#include "calvorex/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "calvorex/text.hpp"

namespace Calvorex {
namespace {

bool IsTypographicQuote(std::string_view s, size_t i) {
  // U+2018..U+201B in UTF-8: E2 80 98..9B.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B;
}

// The inside of a PowerShell single-quoted literal of s.
std::string LiteralForm(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') {
      out += "''";
    } else if (IsTypographicQuote(s, i)) {
      out.append(s.substr(i, 3)).append(s.substr(i, 3));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The inside of a JSON string of s; html: also ', <, >, & as \u00XX, as
// Windows PowerShell's ConvertTo-Json writes them.
std::string JsonForm(std::string_view s, bool html) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || (html && (c == '\'' || c == '<' || c == '>' || c == '&'))) {
      AppendByteEscape(out, c, EscapeStyle::kJson);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Replaces every occurrence of what in text, building the result in one
// pass (in-place replacement would move the tail once per occurrence).
void ReplaceAll(std::string& text, std::string_view what) {
  size_t at = text.find(what);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (; at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(kSecretMask);
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// The scopes' secrets by thread. Looked at only while some scope is open,
// so that every other ApplLog call costs one atomic read. (A thread_local
// is not used: under wine, lines of concurrent callers got lost with one.)
std::atomic<int> g_open_scopes{0};
struct Scopes {
  std::mutex mutex;
  std::unordered_map<std::thread::id, std::vector<std::string>> by_thread;
};
Scopes& ScopesOfThreads() {
  static Scopes scopes;
  return scopes;
}

}  // namespace

std::vector<std::string> SecretForms(std::string_view secret) {
  std::vector<std::string> forms;
  if (secret.empty()) return forms;
  for (std::string form : {std::string(secret), LiteralForm(secret), JsonForm(secret, false), JsonForm(secret, true)}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  return forms;
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& s : secrets) {
    for (auto& f : SecretForms(s)) forms.push_back(std::move(f));
  }
  std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& f : forms) ReplaceAll(text, f);
  return text;
}

SecretScope::SecretScope(std::vector<std::string> secrets) {
  Scopes& scopes = ScopesOfThreads();
  std::lock_guard<std::mutex> lock(scopes.mutex);
  std::vector<std::string>& mine = scopes.by_thread[std::this_thread::get_id()];
  previous_size_ = mine.size();
  for (auto& s : secrets) {
    if (!s.empty()) mine.push_back(std::move(s));
  }
  g_open_scopes.fetch_add(1, std::memory_order_release);
}

SecretScope::~SecretScope() {
  Scopes& scopes = ScopesOfThreads();
  std::lock_guard<std::mutex> lock(scopes.mutex);
  auto it = scopes.by_thread.find(std::this_thread::get_id());
  if (it != scopes.by_thread.end()) {
    if (previous_size_ == 0)
      scopes.by_thread.erase(it);
    else
      it->second.resize(previous_size_);
  }
  g_open_scopes.fetch_sub(1, std::memory_order_release);
}

std::vector<std::string> ScopedSecrets() {
  if (g_open_scopes.load(std::memory_order_acquire) == 0) return {};
  Scopes& scopes = ScopesOfThreads();
  std::lock_guard<std::mutex> lock(scopes.mutex);
  auto it = scopes.by_thread.find(std::this_thread::get_id());
  return it == scopes.by_thread.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace Calvorex
