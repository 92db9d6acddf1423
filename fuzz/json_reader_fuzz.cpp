// libFuzzer target: request bodies and configuration files decoded into the
// records that take outside input. Any input must give a value or an error,
// never a crash, and what decoded must write back as valid JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calvorex/common_records.hpp"
#include "calvorex/config.hpp"
#include "json/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Calvorex::GetInput in;
  auto err = Calvorex::Json::FromJson(text, in, Calvorex::Json::Mode::kFirstValue);
  (void)err.Text();
  std::string out = Calvorex::Json::ToJson(in, 2);
  Calvorex::GetInput back;
  if (Calvorex::Json::FromJson(out, back)) __builtin_trap();  // our own output must read back

  Calvorex::ConfigStruct cfg;
  (void)Calvorex::Json::FromJson(text, cfg);
  Calvorex::JsonAny any;
  // A null leaves the value empty, which writes as null again.
  if (!Calvorex::Json::FromJson(text, any) && !any.json.empty()) {
    // Invalid UTF-8 becomes U+FFFD on the first pass; from then on the text is stable.
    Calvorex::JsonAny again, third;
    if (Calvorex::Json::FromJson(any.json, again) || Calvorex::Json::FromJson(again.json, third) ||
        third.json != again.json)
      __builtin_trap();
  }
  return 0;
}
