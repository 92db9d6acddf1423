/*
 * Lists the drivers known to the ODBC driver manager and picks the driver out of a connection
 * string. The first function opens an environment of its own, walks the manager's list through it
 * and frees it again. The second makes no ODBC call: it scans the key=value pairs from left to
 * right and stops at the first driver key.
 */
#include "calvorexLS/odbc_drivers.hpp"

#include <cctype>

#include "platform/odbc_api.hpp"

namespace Calvorex {

Error RegisteredOdbcDrivers(std::vector<std::string>& names) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    return Error("the ODBC driver manager could not be opened");
  // Must come before SQLDrivers: the driver manager refuses that call on an environment whose
  // version is not set.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR description[512];
  SQLCHAR attributes[2048];
  SQLSMALLINT description_len = 0, attributes_len = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &description_len, attributes,
                                  sizeof attributes, &attributes_len))) {
    names.emplace_back(reinterpret_cast<const char*>(description));
    // Without this switch each round would fetch the first driver again and the loop would not
    // end.
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return {};
}

std::string DriverOfConnectionString(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eq = text.find('=', pos);
    if (eq == std::string::npos) break;
    std::string key = text.substr(pos, eq - pos);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t value_start = eq + 1;
    std::string value;
    size_t next;
    if (value_start < text.size() && text[value_start] == '{') {
      // {…} with "}}" standing for one '}'
      size_t i = value_start + 1;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          break;
        }
        value += text[i++];
      }
      // Searching from the closing brace keeps a ';' within the braces in the value:
      // Driver={a;b}}c};X=1 gives a;b}c, and the next pair would start at X.
      next = text.find(';', i);
    } else {
      next = text.find(';', value_start);
      value = text.substr(value_start, next == std::string::npos ? std::string::npos : next - value_start);
    }
    if (key == "driver") return value;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return {};
}

}  // namespace Calvorex
