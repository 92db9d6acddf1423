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

// The bound columns' buffers (column-wise, a block of rows each) and where
// the reading stands in the block the last fetch filled.
struct Statement::Block {
  struct Bound {
    size_t width = 0;  // bytes per value, terminator included; 0: not bound
    std::vector<char> values;
    std::vector<SQLLEN> lengths;
  };
  std::vector<Bound> columns;
  SQLULEN rows = 1;     // rows per fetch
  SQLULEN fetched = 0;  // rows the last fetch filled
  SQLULEN row = 0;      // the current one
  std::vector<SQLUSMALLINT> status;
  bool on_row = false;
};

namespace {

// Bytes for the text of a column of the given SQL type and size, the
// terminator included; 0 where the text can be long or its length is not
// known (the column is then read with SQLGetData).
size_t BoundWidth(SQLSMALLINT type, SQLULEN size) {
  constexpr SQLULEN kLongest = 1024;  // longer texts are read piece by piece
  constexpr size_t kNumberText = 48;  // any number, date or time as text
  switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return 0;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      // As SQL_C_CHAR a character may take up to four bytes.
      if (size == 0 || size > kLongest / 4) return 0;
      return std::max<size_t>(4 * size + 1, kNumberText);
    default:
      if (size == 0 || size > kLongest) return 0;
      return std::max<size_t>(size + 3, kNumberText);  // sign, point, terminator
  }
}

}  // namespace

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
  SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())), SQL_NTS,
                       nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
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
  for (Kept& k : kept_) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(k.stmt));
  SQLDisconnect(static_cast<SQLHDBC>(dbc_));
  SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
}

void* Connection::TakePrepared(const std::string& sql) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->sql == sql) {
      void* stmt = it->stmt;
      kept_.erase(it);
      return stmt;
    }
  }
  return nullptr;
}

void Connection::Keep(std::string sql, void* stmt) {
  if (kept_.size() >= kKept) {
    SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(kept_.front().stmt));
    kept_.erase(kept_.begin());
  }
  kept_.push_back(Kept{std::move(sql), stmt});
}

Statement::Statement(void* stmt) : stmt_(stmt), params_(std::make_unique<Params>()) {}

void Statement::BindColumns(void* dbc) {
  if (columns_.empty()) return;
  SQLUINTEGER extensions = 0;
  if (!SQL_SUCCEEDED(
          SQLGetInfo(static_cast<SQLHDBC>(dbc), SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr))) {
    return;
  }
  // A value longer than its buffer is read again with SQLGetData (bound
  // columns), and unbound columns may stand between bound ones.
  if (!(extensions & SQL_GD_BOUND) || !(extensions & SQL_GD_ANY_COLUMN)) return;
  const SQLHSTMT h = static_cast<SQLHSTMT>(stmt_);
  auto block = std::make_unique<Block>();
  block->columns.resize(columns_.size());
  size_t row_bytes = 0;
  for (size_t c = 0; c < columns_.size(); ++c) {
    block->columns[c].width = BoundWidth(columns_[c].sql_type, columns_[c].size);
    row_bytes += block->columns[c].width;
  }
  if (row_bytes == 0) return;
  // Blocks of rows, of about 64 KiB, where a row of a block can be read
  // with SQLGetData after SQLSetPos has made it the current one; else one
  // row a fetch.
  constexpr size_t kBlockBytes = 64 * 1024, kMaxRows = 64;
  SQLULEN rows = 1;
  SQLUINTEGER cursor = 0;
  if ((extensions & SQL_GD_BLOCK) &&
      SQL_SUCCEEDED(SQLGetInfo(static_cast<SQLHDBC>(dbc), SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &cursor, sizeof cursor,
                               nullptr)) &&
      (cursor & SQL_CA1_POS_POSITION)) {
    rows = std::clamp<size_t>(kBlockBytes / row_bytes, 1, kMaxRows);
  }
  if (rows > 1) {
    SQLULEN set = 0;
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)) ||
        !SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &set, 0, nullptr)) || set == 0) {
      rows = 1;  // the driver keeps to one row a fetch
      SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    } else {
      rows = std::min(set, rows);  // a driver may have lowered it; never more than the buffers hold
    }
  }
  block->rows = rows;
  block->status.assign(rows, SQL_ROW_NOROW);
  bool ok =
      SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) &&
      SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &block->fetched, 0)) &&
      SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, block->status.data(), 0));
  for (size_t c = 0; ok && c < columns_.size(); ++c) {
    Block::Bound& b = block->columns[c];
    if (b.width == 0) continue;
    b.values.resize(b.width * rows);
    b.lengths.assign(rows, SQL_NULL_DATA);
    ok = SQL_SUCCEEDED(SQLBindCol(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, b.values.data(),
                                  static_cast<SQLLEN>(b.width), b.lengths.data()));
  }
  if (!ok) {
    // Back to reading every value with SQLGetData, one row a fetch.
    SQLFreeStmt(h, SQL_UNBIND);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    return;
  }
  block_ = std::move(block);
}

Statement::~Statement() {
  if (keep_for_ && GiveBack()) return;
  SQLFreeStmt(static_cast<SQLHSTMT>(stmt_), SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

bool Statement::GiveBack() {
  const SQLHSTMT h = static_cast<SQLHSTMT>(stmt_);
  // The buffers bound by address go with this object: the handle forgets
  // them before it is kept.
  bool ok = SQL_SUCCEEDED(SQLFreeStmt(h, SQL_CLOSE)) && SQL_SUCCEEDED(SQLFreeStmt(h, SQL_UNBIND)) &&
            SQL_SUCCEEDED(SQLFreeStmt(h, SQL_RESET_PARAMS));
  if (ok && block_) {
    ok = SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0)) &&
         SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0)) &&
         SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0));
  }
  if (!ok) return false;
  keep_for_->Keep(std::move(sql_), stmt_);
  return true;
}

Error Statement::Execute(Connection& conn, const std::string& sql, std::vector<std::string> params,
                         std::unique_ptr<Statement>& out) {
  SQLHDBC dbc = static_cast<SQLHDBC>(conn.Handle());
  SQLHSTMT h = params.empty() ? SQL_NULL_HSTMT : static_cast<SQLHSTMT>(conn.TakePrepared(sql));
  const bool prepared = h != SQL_NULL_HSTMT;
  if (!prepared && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
    return Diagnostics(SQL_HANDLE_DBC, dbc, "cannot allocate an ODBC statement");
  }
  std::unique_ptr<Statement> st(new Statement(h));
  SQLRETURN rc = SQL_SUCCESS;
  if (!prepared) {
    rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, h, "prepare failed");
  }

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
    col.size = static_cast<size_t>(size);
    col.sql_type = type;
  }
  st->BindColumns(dbc);
  if (!p.values.empty()) {
    st->keep_for_ = &conn;
    st->sql_ = sql;
  }
  out = std::move(st);
  return {};
}

bool Statement::Fetch(Error& err) {
  if (columns_.empty()) return false;  // no result set (DDL, INSERT, ...)
  const SQLHSTMT h = static_cast<SQLHSTMT>(stmt_);
  if (block_) {
    Block& b = *block_;
    for (;;) {
      if (b.on_row) ++b.row;
      b.on_row = false;
      if (b.row < b.fetched && b.row < b.rows) {
        const SQLUSMALLINT st = b.status[b.row];
        if (st == SQL_ROW_NOROW) {
          b.fetched = 0;  // the block ended early: the result has
          return false;
        }
        b.on_row = true;
        return true;
      }
      b.row = 0;
      b.fetched = 0;
      std::fill(b.status.begin(), b.status.end(), static_cast<SQLUSMALLINT>(SQL_ROW_NOROW));
      SQLRETURN rc = SQLFetch(h);
      if (rc == SQL_NO_DATA) return false;
      if (!SQL_SUCCEEDED(rc)) {
        err = Diagnostics(SQL_HANDLE_STMT, stmt_, "fetch failed");
        keep_for_ = nullptr;  // freed, not kept
        return false;
      }
      if (b.rows == 1 && b.fetched == 0) b.fetched = 1;  // a driver that leaves the count alone
      if (b.fetched == 0) return false;
    }
  }
  SQLRETURN rc = SQLFetch(h);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    err = Diagnostics(SQL_HANDLE_STMT, stmt_, "fetch failed");
    keep_for_ = nullptr;  // freed, not kept
    return false;
  }
  return true;
}

Error Statement::Get(int i, Cell& out) {
  Column& col = columns_[static_cast<size_t>(i)];
  if (!block_) return GetData(i, col, out);
  Block& b = *block_;
  const Block::Bound& bound = b.columns[static_cast<size_t>(i)];
  const SQLUSMALLINT st = b.status[b.row];
  if (bound.width != 0 && st != SQL_ROW_ERROR) {
    const SQLLEN len = bound.lengths[b.row];
    if (len == SQL_NULL_DATA) {
      out.kind = col.kind;
      out.null = true;
      out.data = std::string_view();
      return {};
    }
    if (len >= 0 && static_cast<size_t>(len) < bound.width) {
      out.kind = col.kind;
      out.null = false;
      out.data = std::string_view(bound.values.data() + b.row * bound.width, static_cast<size_t>(len));
      return {};
    }
    // Longer than its buffer (or of no told length): read again below.
  }
  if (b.rows > 1) {
    SQLRETURN rc = SQLSetPos(static_cast<SQLHSTMT>(stmt_), static_cast<SQLSETPOSIROW>(b.row + 1), SQL_POSITION,
                             SQL_LOCK_NO_CHANGE);
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, stmt_, "reading a column failed");
  }
  return GetData(i, col, out);
}

Error Statement::GetData(int i, Column& col, Cell& out) {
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
