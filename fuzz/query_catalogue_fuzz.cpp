// libFuzzer target: the query catalogue file as LoadQuery reads it, the
// lookup of its texts and the filling of their placeholders with request
// values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calvorexLS/query_catalogue.hpp"
#include "fuzz/fuzz_support.hpp"

using Calvorex::Fuzz::MemFile;
using Calvorex::Fuzz::QuietLog;

namespace {

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void CheckFill(std::string_view text, const Calvorex::QueryArgs& args) {
  Calvorex::FilledQuery f = Calvorex::FillPlaceholders(text, args);
  // One marker per value, and no request value inside the SQL text.
  FUZZ_CHECK(Count(f.Sql, "?") == Count(text, "?") + f.Params.size());
  FUZZ_CHECK(f.Sql.size() + 5 * f.Params.size() == text.size());
  if (args.Arg1 && args.Arg2) {
    FUZZ_CHECK(f.Sql.find("$ARG1$") == std::string::npos && f.Sql.find("$ARG2$") == std::string::npos);
  }
  if (!args.Arg1 && !args.Arg2) FUZZ_CHECK(f.Sql == text && f.Params.empty());
  for (const std::string& p : f.Params) FUZZ_CHECK((args.Arg1 && p == *args.Arg1) || (args.Arg2 && p == *args.Arg2));
}

std::string_view NextLine(std::string_view& text) {
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  QuietLog quiet;
  // Three lines (the values of $ARG1$ and $ARG2$, empty: none; a key to look
  // up), then the catalogue file.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Calvorex::QueryArgs args;
  std::string_view arg1 = NextLine(text), arg2 = NextLine(text), key = NextLine(text);
  if (!arg1.empty()) args.Arg1 = std::string(arg1);
  if (!arg2.empty()) args.Arg2 = std::string(arg2);
  file.Write(text);

  Calvorex::ConfigStruct cfg;
  cfg.QueryFile = file.Path();
  Calvorex::QueryCatalogueRef cat = Calvorex::LoadQuery(cfg);
  FUZZ_CHECK(cat != nullptr);
  // Every key of the file finds the text of its first entry.
  for (const Calvorex::QueryStruct& q : cat->Entries) {
    const std::string& text = Calvorex::GetQuery(*cat, q.Key);
    FUZZ_CHECK(cat->Texts.count(q.Key) == 1);
    CheckFill(text, args);
  }
  FUZZ_CHECK(cat->Texts.size() <= cat->Entries.size());
  CheckFill(Calvorex::GetQuery(*cat, key), args);
  CheckFill(key, args);
  return 0;
}
