// libFuzzer target: the date-times of the inventory's columns and JSON
// values (ParseDateTime) and the state file's RFC 3339 times
// (ParseRfc3339), each written back and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calvorex/nat_sessions.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/time_value.hpp"

using Calvorex::TimeValue;

namespace {

// Offsets of 100 hours and more do not fit the written form "+hh:mm".
bool WritableOffset(const TimeValue& t) { return std::abs(t.offset) < 100 * 3600; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto t = Calvorex::ParseDateTime(text)) {
    FUZZ_CHECK(t->nanos >= 0 && t->nanos < 1'000'000'000);
    std::string full = Calvorex::FormatRfc3339(*t, -1);
    FUZZ_CHECK(full.size() <= 40);
    if (WritableOffset(*t)) {
      auto back = Calvorex::ParseDateTime(full);
      FUZZ_CHECK(back && *back == *t);
    }
    std::string seconds = Calvorex::FormatRfc3339(*t, 0);  // as NullTime writes it
    FUZZ_CHECK(seconds.find('.') == std::string::npos);
  }

  if (auto t = Calvorex::ParseRfc3339(text)) {
    // The state file's form is strict: what it reads, it writes as read
    // (less trailing zeros of the fraction and with "Z" for +00:00), and
    // the general reader agrees.
    std::string again = Calvorex::FormatRfc3339(*t, -1);
    auto back = Calvorex::ParseRfc3339(again);
    FUZZ_CHECK(back && *back == *t);
    auto general = Calvorex::ParseDateTime(text);
    FUZZ_CHECK(general && *general == *t);
    FUZZ_CHECK(again.size() <= text.size() + 1);
  }
  return 0;
}
