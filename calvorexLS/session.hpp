// The inventory database session: Connect, Disconnect, running a catalogue
// text with its placeholders bound, and reading the rows into records.
//
//   Session s;
//   if (Error e = Connect(cfg, s)) { ... "Creating connection pool" ... }
//   QueryCatalogueRef cat = LoadQuery(cfg);
//   Rows rows;
//   if (Error e = s.Query(GetQuery(*cat, "LSAssetSoftware"), {id}, rows)) { ... "Sql query" ... }
//   static const auto plan = ColumnPlan<LsAssetSoftwareStruct>::All();
//   while (rows.Next()) {
//     LsAssetSoftwareStruct rec;
//     if (Error e = rows.Scan(rec, plan)) { ... }
//   }
//   if (rows.Err()) { ... }
//
// A session belongs to the code that opened it and is used by one thread.
// It holds no connection itself: each open result set leases one from the
// process-wide pool of the session's settings and gives it back when the
// rows end or are closed, so nested and successive sessions share a few
// connections. Closing a session never affects another session's rows.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "calvorexLS/connection_pool.hpp"
#include "calvorexLS/odbc.hpp"
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexLS/row_scan.hpp"
#include "calvorexLS/rows_ahead.hpp"

namespace Calvorex {

class Rows;

class Session {
 public:
  Session() = default;
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept;
  ~Session();  // Disconnect, when still open

  bool IsOpen() const { return pool_ != nullptr; }

  // Runs a catalogue text: fills its placeholders from args (bound as text)
  // and executes it. On success out holds the result set. Errors carry the
  // driver's diagnostics ("SQLSTATE ... (native n): message").
  Error Query(std::string_view catalogue_text, const QueryArgs& args, Rows& out);

  // The pool behind this session (for statistics), or nullptr when closed.
  const std::shared_ptr<Odbc::ConnectionPool>& Pool() const { return pool_; }

 private:
  friend Error Connect(const ConfigStruct& cfg, Session& out);
  friend void Disconnect(Session& session);
  std::shared_ptr<Odbc::ConnectionPool> pool_;
};

// Checks the settings and prepares the session; contacts no server. Logs
// DEBUG "Connected with <ls_server> compleated", or ERROR "Connected with
// <ls_server> failed" with the error when the settings cannot be used.
Error Connect(const ConfigStruct& cfg, Session& out);

// Logs DEBUG "Disconnected from db" and closes the session; nothing for a
// session that is closed already.
void Disconnect(Session& session);

// A result set. Rows are read with Next and Scan; the leased connection goes
// back to the pool when Next reports the end, on Close, or on destruction.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows() { Close(); }

  // Moves to the next row; false at the end or on a fetch error (Err).
  bool Next();
  const Error& Err() const { return err_; }
  int ColumnCount() const;
  void Close();

  // Fetches the rows ahead on a thread of their own while the caller works
  // on the rows before them (RowsAhead); call before the first Next. Rows,
  // values and errors come as they would have without it.
  void FetchAhead();

  // Reads the current row into rec by the plan. The row must have exactly
  // plan.size() columns. Each row can be scanned once.
  template <Json::JsonRecord T>
  Error Scan(T& rec, const ColumnPlan<T>& plan) {
    if (Error e = BeginScan(plan.size())) return e;
    for (size_t i = 0; i < plan.size(); ++i) {
      Cell cell;
      if (Error e = Get(i, cell)) return e;
      if (plan[i].set) {
        if (Error e = plan[i].set(cell, rec)) return ColumnError(i, e);
      }
    }
    return {};
  }

  // Reads the current row into the given targets, one per column.
  template <class... V>
  Error ScanValues(V&... targets) {
    if (Error e = BeginScan(sizeof...(V))) return e;
    size_t i = 0;
    Error err;
    auto one = [&](auto& target) {
      if (err) return;
      Cell cell;
      if ((err = Get(i, cell))) return;
      if (Error e = ReadCell(cell, target)) err = ColumnError(i, e);
      ++i;
    };
    (one(targets), ...);
    return err;
  }

 private:
  friend class Session;
  Error BeginScan(size_t targets);
  Error Get(size_t column, Cell& out) {
    return ahead_ ? ahead_->Get(column, out) : stmt_->Get(static_cast<int>(column), out);
  }
  Error ColumnError(size_t index, const Error& e) const;

  Odbc::ConnectionPool::Lease lease_;
  std::unique_ptr<Odbc::Statement> stmt_;  // declared after lease_: freed before the connection goes back
  std::unique_ptr<RowsAhead> ahead_;       // declared after stmt_: stopped before the statement is freed
  Error err_;
  bool on_row_ = false;
};

// The outcome of RunCatalogueQuery: which step failed, with the error.
struct QueryOutcome {
  enum Step { kOk, kQueryFailed, kRowFailed };
  Step step = kOk;
  Error err;
  explicit operator bool() const { return step != kOk; }  // true on failure
};

// Runs text with args on the session and calls on_row(Rows&) -> Error for
// every row (fetched ahead: Rows::FetchAhead). Stops at the first failure of
// the query (kQueryFailed), of a fetch or of on_row (kRowFailed). The result
// set is closed on every way out. Callers log the failure with the text
// their step uses.
template <class OnRow>
QueryOutcome RunQueryText(Session& session, std::string_view text, const QueryArgs& args, OnRow&& on_row) {
  Rows rows;
  if (Error e = session.Query(text, args, rows)) return {QueryOutcome::kQueryFailed, e};
  rows.FetchAhead();
  while (rows.Next()) {
    if (Error e = on_row(rows)) return {QueryOutcome::kRowFailed, e};
  }
  if (rows.Err()) return {QueryOutcome::kRowFailed, rows.Err()};
  return {};
}

// RunQueryText with the text the catalogue (LoadQuery, GetQuery) has for key.
template <class OnRow>
QueryOutcome RunCatalogueQuery(Session& session, const ConfigStruct& cfg, std::string_view key, const QueryArgs& args,
                               OnRow&& on_row) {
  QueryCatalogueRef catalogue = LoadQuery(cfg);
  return RunQueryText(session, GetQuery(*catalogue, key), args, std::forward<OnRow>(on_row));
}

// Reading that a request needs a little later, started now on a thread of
// its own so that it overlaps the request's own queries:
//
//   ReadingAhead<Facts> facts([&cfg] { return ReadFacts(cfg); });
//   ... the request's own queries ...
//   Facts f = facts.Get();   // waits for it
//
// The reading's log lines are held back and written by Get, where the step
// would have logged them; a result never asked for leaves no line (the
// destructor still waits for the thread). The thread's sessions nest in the
// request's (Odbc::ConnectionPool::Nested): the request may wait for the
// result while it holds a connection, and a full pool cannot deadlock the two.
template <class T>
class ReadingAhead {
 public:
  template <class Read>
  explicit ReadingAhead(Read read)
      : result_(std::async(std::launch::async, [read = std::move(read)]() mutable {
          Odbc::ConnectionPool::Nested nested;
          HeldLogLines lines;
          HoldLogLines hold(lines);
          T value = read();
          return Result{std::move(value), std::move(lines)};
        })) {}

  // Once only.
  T Get() {
    Result r = result_.get();
    WriteLogLines(r.lines);
    return std::move(r.value);
  }

 private:
  struct Result {
    T value;
    HeldLogLines lines;
  };
  std::future<Result> result_;
};

}  // namespace Calvorex
