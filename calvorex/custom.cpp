/*
 * Turns the customisation file into a lookup table for one host: LoadCustomization fills the
 * entries, CustomForHost filters them and keys the corrections by code. Both steps compare through
 * UpperCase, so a caller has to look up the result with an upper-cased code.
 */
#include "calvorex/custom.hpp"

#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"

namespace Calvorex {

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::unordered_map<std::string, CustomItemStruct> CustomForHost(const std::vector<CustomerCustomizationStruct>& entries,
                                                                std::string_view host) {
  const std::string wanted = UpperCase(host);
  std::unordered_map<std::string, CustomItemStruct> out;
  for (const CustomerCustomizationStruct& e : entries) {
    if (UpperCase(e.Hostname) != wanted) continue;
    // Two rules meet here: emplace keeps the first item within an entry, while the assignment
    // below lets a later entry replace an earlier one.
    std::unordered_map<std::string, CustomItemStruct> first;  // the first item of each code in this entry
    for (const CustomItemStruct& item : e.Custom) first.emplace(UpperCase(item.C), item);
    for (auto& [code, item] : first) out[code] = std::move(item);
  }
  return out;
}

Error LoadCustomization(const std::string& path, std::vector<CustomerCustomizationStruct>& out) {
  out.clear();
  if (Error e = LoadConfig(out, path)) {
    ApplLog(e, "ERR: Unable to read custom file, please check your params", kError);
    // Entries read before a failure are dropped, so an error comes with an empty list.
    out.clear();
    return e;
  }
  return {};
}

}  // namespace Calvorex
