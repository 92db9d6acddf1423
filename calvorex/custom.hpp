// The customisation file ("../cfg/custom.json"): per host, corrections of
// the country texts of the user list, keyed by the users' country code.
// Read anew at each use. Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calvorex/error.hpp"
#include "json/record.hpp"

namespace Calvorex {

inline constexpr const char* kCustomFile = "../cfg/custom.json";

struct CustomItemStruct {
  std::string C;            // compared with the user's country code, case ignored
  std::string Co;           // the country text to set
  std::string CountryCode;  // the country number text to set
};

constexpr auto Describe(const CustomItemStruct*) {
  using T = CustomItemStruct;
  return Json::Record("CustomItemStruct", Json::Field("c", &T::C), Json::Field("Co", &T::Co),
                      Json::Field("CountryCode", &T::CountryCode));
}

struct CustomerCustomizationStruct {
  std::string Hostname;  // the host the entry applies on, case ignored
  std::vector<CustomItemStruct> Custom;
};

constexpr auto Describe(const CustomerCustomizationStruct*) {
  using T = CustomerCustomizationStruct;
  return Json::Record("CustomerCustomizationStruct", Json::Field("hostname", &T::Hostname),
                      Json::Field("custom", &T::Custom));
}

// ASCII letters upper-cased, other bytes as they are.
std::string UpperCase(std::string_view text);

// The corrections that apply on host, by upper-cased code: of each entry for
// this host (in file order, a later one overriding an earlier one) the first
// item of each code.
std::unordered_map<std::string, CustomItemStruct> CustomForHost(const std::vector<CustomerCustomizationStruct>& entries,
                                                                std::string_view host);

// Reads the customisation file. On failure logs "ERR: Unable to read custom
// file, please check your params" (ERROR) and returns the error.
Error LoadCustomization(const std::string& path, std::vector<CustomerCustomizationStruct>& out);

}  // namespace Calvorex
