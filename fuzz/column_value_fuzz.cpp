// libFuzzer target: inventory database values, fetched as text, converted
// into the record fields' types (ReadCell). The first byte picks the
// column's kind (and bit 7 makes the value NULL); the rest is the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "calvorexLS/column_value.hpp"
#include "fuzz/fuzz_support.hpp"
#include "json/time_value.hpp"

using Calvorex::Cell;
using Calvorex::ColumnKind;

namespace {

std::optional<double> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Cell cell;
  cell.kind = static_cast<ColumnKind>(data[0] % 10);
  cell.null = data[0] & 0x80;
  cell.data = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);

  Calvorex::NullString text;
  Calvorex::Error text_err = Calvorex::ReadCell(cell, text);
  FUZZ_CHECK(!text_err);  // every value has a text form
  FUZZ_CHECK(text.Valid == !cell.null);
  std::string plain;
  Calvorex::Error plain_err = Calvorex::ReadCell(cell, plain);
  FUZZ_CHECK(cell.null ? static_cast<bool>(plain_err) : !plain_err && plain == text.String);
  if (!cell.null && (cell.kind == ColumnKind::kFloat || cell.kind == ColumnKind::kReal)) {
    // A float is written in its shortest form, which reads back as the same value.
    auto in = Number(std::string(cell.data));
    auto out = Number(text.String);
    if (in) {
      FUZZ_CHECK(out.has_value());
      double want = cell.kind == ColumnKind::kReal ? static_cast<double>(static_cast<float>(*in)) : *in;
      FUZZ_CHECK(
          (std::isnan(want) && std::isnan(*out)) ||
          (cell.kind == ColumnKind::kReal ? static_cast<float>(*out) == static_cast<float>(want) : *out == want));
    }
  }

  Calvorex::NullInt64 number;
  if (Calvorex::Error e = Calvorex::ReadCell(cell, number)) {
    FUZZ_CHECK(!number.Valid && e.Text().size() < 200);  // the value is quoted shortened
  } else if (number.Valid) {
    // The integer written in decimal reads back as itself.
    std::string decimal = std::to_string(number.Int64);
    Calvorex::NullInt64 back;
    FUZZ_CHECK(!Calvorex::ReadCell(Cell{decimal, false, ColumnKind::kInteger}, back) && back.Int64 == number.Int64);
  }

  Calvorex::NullBool flag;
  if (Calvorex::Error e = Calvorex::ReadCell(cell, flag)) FUZZ_CHECK(!flag.Valid && e.Text().size() < 200);

  Calvorex::NullTime time;
  if (Calvorex::Error e = Calvorex::ReadCell(cell, time)) {
    FUZZ_CHECK(!time.Valid && e.Text().size() < 200);
  } else if (time.Valid && std::abs(time.Time.offset) < 100 * 3600) {
    // Written as the replies write it, the time reads back the same.
    Calvorex::TimeValue back;
    FUZZ_CHECK(Calvorex::ParseDbDateTime(Calvorex::FormatRfc3339(time.Time, -1), back) && back == time.Time);
  }
  return 0;
}
