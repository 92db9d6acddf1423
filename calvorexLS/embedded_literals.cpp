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
  std::string out;
  out.reserve(text.size() + 16);
  ReplaceMarkers(text, args, out, [](std::string& to, const std::string& value) {
    to += '\'';
    to += value;  // plain characters only: nothing to escape
    to += '\'';
  });
  sql = std::move(out);
  return true;
}

}  // namespace Calvorex
