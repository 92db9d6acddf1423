// Reading a large result set ahead: a thread of its own fetches the rows
// (every column as text, copied out of the driver in batches) while the
// caller turns the rows before them into records. The driver's own work
// (fetching, converting to text) and the caller's (parsing, merging, writing
// JSON) then overlap instead of adding up.
//
// A result that fits in the first batch is read at once, on the caller's
// thread, and needs no thread at all. At most kQueued batches wait for the
// caller, so a slow caller holds the fetching back instead of piling up rows.
//
// Only the fetching thread touches the statement until Stop (or the
// destructor) has joined it; the connection's lease stays with the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calvorex/error.hpp"
#include "calvorexLS/column_value.hpp"
#include "calvorexLS/odbc.hpp"

namespace Calvorex {

class RowsAhead {
 public:
  // A batch stays under malloc's mmap threshold (128 KiB): large blocks
  // freed would raise the threshold and leave the heap fragmented.
  static constexpr size_t kBatchCells = 4096;
  static constexpr size_t kBatchBytes = 96 * 1024;
  static constexpr size_t kQueued = 4;

  // Reads the first batch of stmt now; starts the fetching thread when the
  // result goes on after it. stmt must outlive this object.
  explicit RowsAhead(Odbc::Statement& stmt);
  ~RowsAhead();  // Stop
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;

  // Moves to the next row. False at the end, or on a fetch error (err set).
  bool Next(Error& err);
  // Column i of the current row, as Statement::Get would have given it (its
  // error too); the text stays valid until the next call of Next.
  Error Get(size_t i, Cell& out) const;

  size_t ColumnCount() const { return kinds_.size(); }
  const std::string& ColumnName(size_t i) const { return names_[i]; }

  // Ends the fetching thread, if any, and waits for it: the statement is
  // free again afterwards.
  void Stop();

 private:
  struct Batch;
  std::unique_ptr<Batch> NewBatch();
  // Fills batch from the statement; false once the result has ended (or
  // failed: batch's end error).
  bool Fill(Batch& batch);
  void FetchLoop();

  Odbc::Statement& stmt_;
  std::vector<ColumnKind> kinds_;
  std::vector<std::string> names_;

  std::unique_ptr<Batch> current_;
  size_t row_ = 0;      // index of the next row of current_
  bool ended_ = false;  // current_ is the last batch

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;    // fetched, waiting for the caller
  std::vector<std::unique_ptr<Batch>> spare_;  // read by the caller, to be refilled
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace Calvorex
