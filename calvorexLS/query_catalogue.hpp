// The query catalogue: the SQL texts of the inventory queries, looked up by
// key in a JSON file (an array of {"key": ..., "value": [lines]}) named by
// `query_file`, and the filling of their placeholders $ARG1$ and $ARG2$.
//
// The file is read again whenever its size or modification time changed, so
// an edit takes effect at the next query; while it is unchanged the decoded
// catalogue is shared. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calvorex/config.hpp"
#include "json/record.hpp"

namespace Calvorex {

struct QueryStruct {
  std::string Key;
  std::vector<std::string> Value;
};

constexpr auto Describe(const QueryStruct*) {
  return Json::Record("QueryStruct", Json::Field("key", &QueryStruct::Key), Json::Field("value", &QueryStruct::Value));
}

// The decoded file: its entries in file order, and each key's text (first
// entry of a key wins; lines joined by one blank).
struct QueryCatalogue {
  std::vector<QueryStruct> Entries;
  std::unordered_map<std::string, std::string> Texts;
};

using QueryCatalogueRef = std::shared_ptr<const QueryCatalogue>;

// Reads the catalogue named by cfg.QueryFile. A file that cannot be read or
// decoded is logged (ERROR "ERR: Unable to read configuration file, please
// check your params", twice for an unreadable file, once for a malformed
// one) and gives an empty catalogue. Never null.
QueryCatalogueRef LoadQuery(const ConfigStruct& cfg);

// The text of the first entry whose key equals key byte for byte; the empty
// text for an unknown key or an entry without lines.
const std::string& GetQuery(const QueryCatalogue& catalogue, std::string_view key);

// The values for the placeholders; a marker without a value stays in the
// text as it is.
struct QueryArgs {
  std::optional<std::string> Arg1;
  std::optional<std::string> Arg2;
};

// A catalogue text made ready to run: every $ARG1$ / $ARG2$ occurrence
// replaced by a parameter marker "?", and the values in marker order (one
// per occurrence). Request values never become part of the SQL text.
struct FilledQuery {
  std::string Sql;
  std::vector<std::string> Params;
};
FilledQuery FillPlaceholders(std::string_view text, const QueryArgs& args);

// Appends text to out with every $ARG1$ / $ARG2$ occurrence whose value is
// given replaced by what put(out, value) appends; a marker without a value,
// and what only looks like one, stay as they are.
template <class Put>
void ReplaceMarkers(std::string_view text, const QueryArgs& args, std::string& out, Put put) {
  constexpr std::string_view kMarker1 = "$ARG1$";
  constexpr std::string_view kMarker2 = "$ARG2$";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = text.find("$ARG", pos);
    if (at == std::string_view::npos) break;
    const std::string_view rest = text.substr(at);
    const std::optional<std::string>* value = nullptr;
    if (rest.substr(0, kMarker1.size()) == kMarker1)
      value = &args.Arg1;
    else if (rest.substr(0, kMarker2.size()) == kMarker2)
      value = &args.Arg2;
    if (value && value->has_value()) {
      out.append(text.substr(pos, at - pos));
      put(out, **value);
      pos = at + kMarker1.size();
    } else {
      const size_t skip = value ? kMarker1.size() : 1;
      out.append(text.substr(pos, at - pos + skip));
      pos = at + skip;
    }
  }
  out.append(text.substr(pos));
}

}  // namespace Calvorex
