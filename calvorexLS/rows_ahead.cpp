#include "calvorexLS/rows_ahead.hpp"

#include <utility>

namespace Calvorex {

// Rows whose cells are copied into one text; a cell is (offset, size) or
// null. A column that could not be read ends its row there: the row keeps
// the error, and the cells from that column on are not there.
struct RowsAhead::Batch {
  struct Slot {
    size_t offset = 0;
    size_t size = 0;
    bool null = false;
  };
  struct Fault {
    size_t row;
    size_t column;
    Error err;
  };
  std::string text;
  std::vector<Slot> slots;  // rows × columns
  std::vector<Fault> faults;
  size_t rows = 0;
  bool last = false;  // the result ends with this batch
  Error end_err;      // set when it ended with a fetch error

  void Clear() {
    text.clear();
    slots.clear();
    faults.clear();
    rows = 0;
    last = false;
    end_err = Error();
  }
};

RowsAhead::RowsAhead(Odbc::Statement& stmt) : stmt_(stmt) {
  const int columns = stmt.ColumnCount();
  kinds_.reserve(static_cast<size_t>(columns));
  names_.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    kinds_.push_back(stmt.Kind(i));
    names_.push_back(stmt.ColumnName(i));
  }
  // The first batch grows as it fills: most results on the caller's thread
  // are a few rows (a lookup of one item), and the room of a full batch
  // would be asked for and given back for each.
  current_ = std::make_unique<Batch>();
  ended_ = !Fill(*current_);
  if (!ended_) thread_ = std::thread([this] { FetchLoop(); });
}

RowsAhead::~RowsAhead() { Stop(); }

void RowsAhead::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<RowsAhead::Batch> RowsAhead::NewBatch() {
  auto b = std::make_unique<Batch>();
  b->text.reserve(kBatchBytes + kBatchBytes / 8);
  b->slots.reserve(kBatchCells + kinds_.size());
  return b;
}

bool RowsAhead::Fill(Batch& b) {
  b.Clear();
  const size_t columns = kinds_.size();
  while (b.slots.size() < kBatchCells && b.text.size() < kBatchBytes) {
    Error err;
    if (!stmt_.Fetch(err)) {
      b.last = true;
      b.end_err = std::move(err);
      return false;
    }
    for (size_t i = 0; i < columns; ++i) {
      Cell cell;
      if (Error e = stmt_.Get(static_cast<int>(i), cell)) {
        b.faults.push_back(Batch::Fault{b.rows, i, std::move(e)});
        b.slots.resize(b.slots.size() + (columns - i));  // the rest of the row stays empty
        break;
      }
      b.slots.push_back(Batch::Slot{b.text.size(), cell.data.size(), cell.null});
      b.text.append(cell.data);
    }
    ++b.rows;
  }
  return true;
}

void RowsAhead::FetchLoop() {
  for (;;) {
    std::unique_ptr<Batch> b;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || full_.size() < kQueued; });
      if (stop_) return;
      if (!spare_.empty()) {
        b = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    bool more = true;
    try {
      if (!b) b = NewBatch();
      more = Fill(*b);
    } catch (const std::exception& e) {  // out of memory: the result ends with an error
      if (!b) b = std::make_unique<Batch>();
      b->Clear();
      b->last = true;
      b->end_err = Error(std::string("reading the rows ahead failed: ") + e.what());
      more = false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full_.push_back(std::move(b));
    }
    changed_.notify_all();
    if (!more) return;
  }
}

bool RowsAhead::Next(Error& err) {
  for (;;) {
    if (row_ < current_->rows) {
      ++row_;
      return true;
    }
    if (ended_) {
      if (current_->end_err) err = current_->end_err;
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty(); });
    spare_.push_back(std::move(current_));
    current_ = std::move(full_.front());
    full_.pop_front();
    ended_ = current_->last;
    row_ = 0;
    lock.unlock();
    changed_.notify_all();
  }
}

Error RowsAhead::Get(size_t i, Cell& out) const {
  const size_t row = row_ - 1;
  for (const Batch::Fault& f : current_->faults) {
    if (f.row == row && i >= f.column) return f.err;
  }
  const Batch::Slot& s = current_->slots[row * kinds_.size() + i];
  out.kind = kinds_[i];
  out.null = s.null;
  out.data = s.null ? std::string_view() : std::string_view(current_->text).substr(s.offset, s.size);
  return {};
}

}  // namespace Calvorex
