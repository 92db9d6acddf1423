// libFuzzer target: the customisation file ("custom.json") as the user list
// reads it, and the corrections it gives for a host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calvorex/custom.hpp"
#include "fuzz/fuzz_support.hpp"

using Calvorex::CustomerCustomizationStruct;
using Calvorex::Fuzz::MemFile;
using Calvorex::Fuzz::QuietLog;
namespace Json = Calvorex::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  QuietLog quiet;
  file.Write(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<CustomerCustomizationStruct> entries;
  if (Calvorex::LoadCustomization(file.Path(), entries)) {
    FUZZ_CHECK(entries.empty());  // a bad file corrects nothing
    return 0;
  }
  // What the file holds writes as JSON that reads back; invalid UTF-8
  // becomes U+FFFD on the first pass, from then on the text is stable.
  std::vector<CustomerCustomizationStruct> back, third;
  FUZZ_CHECK(!Json::FromJson(Json::ToJson(entries), back));
  FUZZ_CHECK(back.size() == entries.size());
  std::string json = Json::ToJson(back);
  FUZZ_CHECK(!Json::FromJson(json, third));
  FUZZ_CHECK(Json::ToJson(third) == json);

  // Each entry's host finds corrections keyed by upper-case codes, each
  // item's own code among them.
  for (const CustomerCustomizationStruct& e : entries) {
    auto found = Calvorex::CustomForHost(entries, e.Hostname);
    for (const auto& [code, item] : found) {
      FUZZ_CHECK(code == Calvorex::UpperCase(code));
      FUZZ_CHECK(Calvorex::UpperCase(item.C) == code);
    }
    for (const auto& item : e.Custom) FUZZ_CHECK(found.count(Calvorex::UpperCase(item.C)) == 1);
  }
  return 0;
}
