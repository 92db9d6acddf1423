// libFuzzer target: the inventory console's licence page as the scan
// statistics read it (the page curl fetched), with the licence date and the
// asset limit parsed from it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "calvorexLS/statistics.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || whole.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);

  if (auto facts = Calvorex::ReadLicencePage(page)) {
    // Each fact is a piece of the page, never more.
    FUZZ_CHECK(Inside(facts->ValidUntil, page));
    FUZZ_CHECK(Inside(facts->OrderReference, page));
    FUZZ_CHECK(Inside(facts->OrderedBy, page));
    FUZZ_CHECK(facts->ValidUntil.find(" </td>") == std::string::npos);
    FUZZ_CHECK(facts->OrderedBy.find("</td>") == std::string::npos);

    std::chrono::sys_seconds expiry{};
    if (!Calvorex::ParseLicenceDate(facts->ValidUntil, expiry)) {
      // A date that reads writes back as the same dd/mm/yyyy text.
      std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(expiry)};
      char text[16];
      std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(ymd.day()),
                    static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
      FUZZ_CHECK(facts->ValidUntil == text);
    }
    if (facts->AssetLimit != 0) {
      int64_t whole = facts->AssetLimit;
      for (int64_t part : {int64_t{0}, int64_t{1}, whole, INT64_MAX, INT64_MIN}) {
        (void)Calvorex::IntegerPercent(part, whole);  // defined for every count
      }
    }
  }

  // The error percentage limit of the query parameter, and the asset limit.
  int64_t v = 0;
  if (Calvorex::ParseInt64(page, v)) {
    std::string again = std::to_string(v);
    int64_t back = 0;
    FUZZ_CHECK(Calvorex::ParseInt64(again, back) && back == v);
    FUZZ_CHECK(again.size() <= page.size());
  }
  return 0;
}
