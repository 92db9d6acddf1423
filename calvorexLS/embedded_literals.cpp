#include "calvorexLS/embedded_literals.hpp"

#include "platform/odbc_api.hpp"

namespace Calvorex {

bool IsEmbeddedInventory(Odbc::Connection& conn) {
  SQLCHAR name[32] = {0};
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(static_cast<SQLHDBC>(conn.Handle()), SQL_DBMS_NAME, name, sizeof name, &len))) {
    return false;
  }
  return std::string_view(reinterpret_cast<const char*>(name)) == "SQLite";
}

namespace {

// Characters a literal may hold: those of the catalogue's own patterns ("%",
// "%Authentication\\LogonUI%") and of plain names. No quote, no parameter
// marker, no brace of the driver's escape syntax, no control byte.
bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" %_.-\\:/").find(c) != std::string_view::npos;
}

}  // namespace

bool FillLiterals(std::string_view text, const QueryArgs& args, std::string& sql) {
  for (const auto* v : {&args.Arg1, &args.Arg2}) {
    if (!v->has_value()) continue;
    for (char c : **v)
      if (!Plain(c)) return false;
  }
  static constexpr std::string_view kMarker1 = "$ARG1$";
  static constexpr std::string_view kMarker2 = "$ARG2$";
  std::string out;
  out.reserve(text.size() + 16);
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
      out += '\'';
      out += **value;  // plain characters only: nothing to escape
      out += '\'';
      pos = at + kMarker1.size();
    } else {
      const size_t skip = value ? kMarker1.size() : 1;
      out.append(text.substr(pos, at - pos + skip));
      pos = at + skip;
    }
  }
  out.append(text.substr(pos));
  sql = std::move(out);
  return true;
}

}  // namespace Calvorex
