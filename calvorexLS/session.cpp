/*
 * Connects inventory sessions to a connection pool, runs catalogue queries on leased connections
 * and steps through their rows. Connect only picks the pool; Query leases a connection and hands
 * it to Rows together with the statement, so the connection stays taken until the rows end or are
 * closed. A caller alternates Next with one scan per row, which BeginScan enforces. After
 * FetchAhead the rows come from a RowsAhead instead of straight from the statement.
 */
#include "calvorexLS/session.hpp"

#include "calvorex/appl_log.hpp"
#include "calvorex/metrics.hpp"
#include "calvorexLS/connection_string.hpp"
#include "calvorexLS/embedded_literals.hpp"

namespace Calvorex {

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // Without the test for self-assignment this would drop the very pool that is about to be
    // moved.
    Disconnect(*this);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Session::~Session() { Disconnect(*this); }

Error Connect(const ConfigStruct& cfg, Session& out) {
  // The old pool goes first, so a failed Connect leaves the session disconnected and not on its
  // earlier pool.
  Disconnect(out);
  std::string connection_string;
  if (Error e = BuildConnectionString(cfg, connection_string)) {
    ApplLog(e, "Connected with " + cfg.LsServer + " failed", kError);
    return e;
  }
  out.pool_ = Odbc::ConnectionPool::For(connection_string);
  ApplLog("Connected with " + cfg.LsServer + " compleated", kDebug);
  return {};
}

void Disconnect(Session& session) {
  // Makes a repeated call harmless and keeps sessions that never connected from logging a
  // disconnect.
  if (!session.pool_) return;
  ApplLog("Disconnected from db", kDebug);
  session.pool_.reset();
}

Error Session::Query(std::string_view catalogue_text, const QueryArgs& args, Rows& out) {
  // Gives back the connection of an earlier result before another is leased, so reusing one Rows
  // does not take two at once.
  out.Close();
  if (!pool_) return Error("the inventory session is not connected (closed, or never opened)");
  FilledQuery q = FillPlaceholders(catalogue_text, args);
  // A connection that sat idle may have been dropped by the server; such a
  // failure on a reused connection is retried once on a fresh one.
  for (int attempt = 0;; ++attempt) {
    Odbc::ConnectionPool::Lease lease;
    if (Error e = pool_->Acquire(lease)) return e;
    std::unique_ptr<Odbc::Statement> stmt;
    // The embedded inventory's driver steps through a result only without
    // bound parameters (embedded_literals.hpp).
    std::string literal_sql;
    // All three conditions must hold, otherwise the query runs with bound parameters.
    const bool literal =
        ReadsEveryAsset(args) && IsEmbeddedInventory(lease.Conn()) && FillLiterals(catalogue_text, args, literal_sql);
    Error e = literal ? Odbc::Statement::Execute(lease.Conn(), literal_sql, {}, stmt)
                      : Odbc::Statement::Execute(lease.Conn(), q.Sql, q.Params, stmt);
    if (!e) {
      out.lease_ = std::move(lease);
      out.stmt_ = std::move(stmt);
      return {};
    }
    stmt.reset();
    Metrics::DbError();
    // An error in the query itself would only repeat, so it is returned at once and the connection
    // is not marked broken.
    if (!Odbc::IsConnectionError(e)) return e;
    lease.MarkBroken();
    // At most two attempts: a first failure on a reused connection goes round again, and the
    // second attempt's error is returned whatever connection it had.
    if (!lease.Reused() || attempt > 0) return e;
  }
}

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    lease_ = std::move(other.lease_);
    stmt_ = std::move(other.stmt_);
    // The RowsAhead refers to the statement object itself, which stays at its address when the
    // pointer to it moves.
    ahead_ = std::move(other.ahead_);
    err_ = std::move(other.err_);
    on_row_ = other.on_row_;
    other.on_row_ = false;
  }
  return *this;
}

int Rows::ColumnCount() const {
  // While a thread may be fetching, the statement must not be touched; RowsAhead keeps its own
  // copy of the column data.
  if (ahead_) return static_cast<int>(ahead_->ColumnCount());
  return stmt_ ? stmt_->ColumnCount() : 0;
}

// Call it before the first Next, or after the current row was scanned: RowsAhead starts fetching
// at once, so a row not yet scanned would be lost.
void Rows::FetchAhead() {
  if (stmt_ && !ahead_) ahead_ = std::make_unique<RowsAhead>(*stmt_);
}

bool Rows::Next() {
  on_row_ = false;
  if (!stmt_) return false;
  Error err;
  if (ahead_ ? ahead_->Next(err) : stmt_->Fetch(err)) {
    on_row_ = true;
    return true;
  }
  if (err) {
    err_ = err;
    // Has to happen before Close, which releases the lease.
    if (Odbc::IsConnectionError(err)) lease_.MarkBroken();
  }
  // The connection goes back as soon as the rows end, without waiting for the destructor; err_
  // survives for the caller to check.
  Close();
  return false;
}

void Rows::Close() {
  on_row_ = false;
  ahead_.reset();  // its thread is done with the statement once this returns
  stmt_.reset();   // before the connection goes back to the pool
  lease_.Release();
}

Error Rows::BeginScan(size_t targets) {
  if (!stmt_ || !on_row_) return Error("no row to read: the next row was not fetched, or was already read");
  on_row_ = false;  // every column of a row is fetched once
  size_t columns = static_cast<size_t>(ColumnCount());
  // Two columns for six fields gives "the query returns 2 columns per row, but 6 fields are to be
  // filled".
  if (columns != targets) {
    auto count = [](size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    return Error("the query returns " + count(columns, "column") + " per row, but " + count(targets, "field") +
                 " are to be filled");
  }
  return {};
}

Error Rows::ColumnError(size_t index, const Error& e) const {
  std::string name = ahead_  ? ahead_->ColumnName(index)
                     : stmt_ ? stmt_->ColumnName(static_cast<int>(index))
                             : std::string();
  return Error("column " + std::to_string(index) + " (\"" + name + "\") of the row: " + e.Text());
}

}  // namespace Calvorex
