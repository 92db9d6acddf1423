// A thin RAII wrapper of the ODBC call level interface: one process-wide
// environment, connections, and statements that are prepared, get their
// parameters bound as text, and hand out every column of a row as text (or
// bytes, for binary columns) left to right, each once. Diagnostics carry
// each record's SQLSTATE, native code and message.
//
// A Connection or Statement is used by one thread at a time; different
// connections may be used from different threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calvorex/error.hpp"
#include "calvorexLS/column_value.hpp"

namespace Calvorex::Odbc {

// An open connection. Closed (disconnected and freed) by the destructor.
//
// It keeps the last few statements with parameters prepared once they are
// done (kKept): a lookup run for item after item (an asset list runs
// thousands) is then executed again with its new values instead of being
// prepared anew each time.
class Connection {
 public:
  // Connects with the complete ODBC connection string. The login waits at
  // most login_timeout_seconds. Errors carry the driver's diagnostics,
  // never the connection string.
  static Error Open(const std::string& connection_string, int login_timeout_seconds, std::unique_ptr<Connection>& out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void* Handle() const { return dbc_; }

  static constexpr size_t kKept = 4;

 private:
  friend class Statement;
  struct Kept {
    std::string sql;
    void* stmt;
  };
  explicit Connection(void* dbc) : dbc_(dbc) {}
  // The statement kept prepared for sql, now the caller's; nullptr if none.
  void* TakePrepared(const std::string& sql);
  // Keeps stmt (closed, unbound) prepared for sql; frees the oldest kept
  // one when there are kKept already.
  void Keep(std::string sql, void* stmt);

  void* dbc_;
  std::vector<Kept> kept_;  // oldest first
};

// One executed statement and its result set. Freed by the destructor.
class Statement {
 public:
  // Prepares sql on the connection, binds params in order to its "?"
  // markers as text, and executes it. The connection must outlive the
  // statement.
  static Error Execute(Connection& conn, const std::string& sql, std::vector<std::string> params,
                       std::unique_ptr<Statement>& out);
  ~Statement();  // a statement with parameters that ran without a failure goes back to its connection
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const std::string& ColumnName(int i) const { return columns_[static_cast<size_t>(i)].name; }
  ColumnKind Kind(int i) const { return columns_[static_cast<size_t>(i)].kind; }

  // Moves to the next row. False at the end, or on an error (err set).
  bool Fetch(Error& err);
  // Column i (0-based) of the current row. Columns must be read in
  // ascending order, each at most once per row; the cell's text stays
  // valid until the next Fetch.
  Error Get(int i, Cell& out);

 private:
  struct Column {
    std::string name;
    ColumnKind kind = ColumnKind::kText;
    std::string buffer;  // SQLGetData's, reused from row to row
    size_t size = 0;     // as SQLDescribeCol gave it
    short sql_type = 0;
  };
  struct Params;  // bound by address: lives, unmoved, as long as the statement
  struct Block;   // bound by address too
  explicit Statement(void* stmt);
  // Binds the columns whose text has a known, moderate length to buffers
  // that each fetch fills, for blocks of rows where the driver lets a row
  // of a block be read with SQLGetData as well (a value longer than its
  // buffer is read again that way). Binds nothing where the driver cannot;
  // every value is then read with SQLGetData.
  void BindColumns(void* dbc);
  Error GetData(int i, Column& col, Cell& out);

  // Closes, unbinds and hands the statement back to keep_for; false (the
  // caller frees it) when a step fails.
  bool GiveBack();

  void* stmt_;
  Connection* keep_for_ = nullptr;  // where the statement goes once done; nullptr: freed
  std::string sql_;                 // its text, as it is kept there
  std::unique_ptr<Params> params_;
  std::unique_ptr<Block> block_;  // nullptr: nothing bound
  std::vector<Column> columns_;
};

// Whether an error's first diagnostic record says the connection itself is
// broken (SQLSTATE class 08, or a communication link failure).
bool IsConnectionError(const Error& err);

}  // namespace Calvorex::Odbc
