#include "calvorexLS/odbc.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/embedded_database.hpp"
#include "platform/odbc_api.hpp"

namespace Calvorex::Odbc {
namespace {

// The environment lives as long as the process: connections of the pool
// may be closed from any thread up to the very end.
SQLHENV Environment(Error& err) {
  static SQLHENV env = SQL_NULL_HENV;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    Platform::PrepareEmbeddedDatabase();
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      failure = "cannot allocate the ODBC environment";
      return;
    }
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    env = h;
  });
  if (env == SQL_NULL_HENV) err = Error(failure);
  return env;
}

// "SQLSTATE 08001 (native 0): message; SQLSTATE ...": every record.
Error Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  std::string text;
  for (SQLSMALLINT i = 1; i <= 10; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!text.empty()) text += "; ";
    text += "SQLSTATE ";
    text += reinterpret_cast<const char*>(state);
    text += " (native " + std::to_string(native) + "): ";
    std::string msg(reinterpret_cast<const char*>(message));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    text += msg;
  }
  if (text.empty()) text = fallback;
  return Error(text);
}

// The embedded inventory (SQLite) keeps a page cache per connection, 2 MB by
// default. The lists read each table through once, the system caches the
// file anyway, and a list reads its parts side by side on several pooled
// connections: a small cache keeps that memory down at no cost in speed.
constexpr const char* kEmbeddedCacheSize = "PRAGMA cache_size = -512";  // KiB

void TuneEmbedded(SQLHDBC dbc) {
  SQLCHAR name[32] = {0};
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, &len))) return;
  if (std::string_view(reinterpret_cast<const char*>(name)) != "SQLite") return;
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) return;
  // A hint: should it fail, the connection serves as it is.
  SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kEmbeddedCacheSize)), SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

ColumnKind KindOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return ColumnKind::kInteger;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return ColumnKind::kDecimal;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ColumnKind::kFloat;
    case SQL_REAL:
      return ColumnKind::kReal;
    case SQL_BIT:
      return ColumnKind::kBit;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case -155:  // SQL Server datetimeoffset
      return ColumnKind::kDateTime;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ColumnKind::kDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case -154:  // SQL Server time(n)
      return ColumnKind::kTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ColumnKind::kBinary;
    default:
      return ColumnKind::kText;
  }
}

}  // namespace

struct Statement::Params {
  std::vector<std::string> values;
  std::vector<SQLLEN> lengths;
};

Error Connection::Open(const std::string& connection_string, int login_timeout_seconds,
                       std::unique_ptr<Connection>& out) {
  Error err;
  SQLHENV env = Environment(err);
  if (err) return err;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    return Diagnostics(SQL_HANDLE_ENV, env, "cannot allocate an ODBC connection");
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_seconds)), 0);
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    Error e = Diagnostics(SQL_HANDLE_DBC, dbc, "connection failed");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return e;
  }
  TuneEmbedded(dbc);
  out.reset(new Connection(dbc));
  return {};
}

Connection::~Connection() {
  SQLDisconnect(static_cast<SQLHDBC>(dbc_));
  SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
}

Statement::Statement(void* stmt) : stmt_(stmt), params_(std::make_unique<Params>()) {}

Statement::~Statement() {
  SQLFreeStmt(static_cast<SQLHSTMT>(stmt_), SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

Error Statement::Execute(Connection& conn, const std::string& sql, std::vector<std::string> params,
                         std::unique_ptr<Statement>& out) {
  SQLHDBC dbc = static_cast<SQLHDBC>(conn.Handle());
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
    return Diagnostics(SQL_HANDLE_DBC, dbc, "cannot allocate an ODBC statement");
  }
  std::unique_ptr<Statement> st(new Statement(h));
  SQLRETURN rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                            static_cast<SQLINTEGER>(sql.size()));
  if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, h, "prepare failed");

  Params& p = *st->params_;
  p.values = std::move(params);
  p.lengths.resize(p.values.size());
  for (size_t i = 0; i < p.values.size(); ++i) {
    std::string& v = p.values[i];
    p.lengths[i] = static_cast<SQLLEN>(v.size());
    // A column size of 0 is refused by some drivers for the empty text.
    SQLULEN column_size = std::max<SQLULEN>(v.size(), 1);
    rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, column_size, 0,
                          v.data(), static_cast<SQLLEN>(v.size()), &p.lengths[i]);
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, h, "binding a parameter failed");
  }

  rc = SQLExecute(h);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Diagnostics(SQL_HANDLE_STMT, h, "execute failed");

  SQLSMALLINT ncols = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(h, &ncols))) return Diagnostics(SQL_HANDLE_STMT, h, "reading the columns failed");
  st->columns_.resize(static_cast<size_t>(ncols));
  for (SQLSMALLINT c = 0; c < ncols; ++c) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = SQLDescribeCol(h, static_cast<SQLUSMALLINT>(c + 1), name, sizeof name, &name_len, &type, &size, &digits,
                        &nullable);
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, h, "describing a column failed");
    Column& col = st->columns_[static_cast<size_t>(c)];
    col.name = reinterpret_cast<const char*>(name);
    col.kind = KindOf(type);
  }
  out = std::move(st);
  return {};
}

bool Statement::Fetch(Error& err) {
  if (columns_.empty()) return false;  // no result set (DDL, INSERT, ...)
  SQLRETURN rc = SQLFetch(static_cast<SQLHSTMT>(stmt_));
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    err = Diagnostics(SQL_HANDLE_STMT, stmt_, "fetch failed");
    return false;
  }
  return true;
}

Error Statement::Get(int i, Cell& out) {
  Column& col = columns_[static_cast<size_t>(i)];
  const bool binary = col.kind == ColumnKind::kBinary;
  const SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_CHAR;
  const size_t terminator = binary ? 0 : 1;
  std::string& buf = col.buffer;
  if (buf.size() < 256) buf.resize(256);
  size_t used = 0;
  bool null = false;
  for (;;) {
    size_t avail = buf.size() - used;
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(static_cast<SQLHSTMT>(stmt_), static_cast<SQLUSMALLINT>(i + 1), ctype, buf.data() + used,
                              static_cast<SQLLEN>(avail), &ind);
    if (rc == SQL_NO_DATA) break;  // the whole value came with the previous part
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, stmt_, "reading a column failed");
    if (ind == SQL_NULL_DATA) {
      null = true;
      break;
    }
    size_t room = avail - terminator;
    if (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) {
      // Truncated: keep this part and fetch the rest into a larger buffer.
      used += room;
      size_t want = ind == SQL_NO_TOTAL ? buf.size() * 2 : used + (static_cast<size_t>(ind) - room) + terminator;
      buf.resize(std::max(want, buf.size() + 256));
      continue;
    }
    used += static_cast<size_t>(ind);
    break;
  }
  out.kind = col.kind;
  out.null = null;
  out.data = null ? std::string_view() : std::string_view(buf.data(), used);
  return {};
}

bool IsConnectionError(const Error& err) {
  const std::string& t = err.Text();
  return t.rfind("SQLSTATE 08", 0) == 0 || t.rfind("SQLSTATE HYT01", 0) == 0;
}

}  // namespace Calvorex::Odbc
