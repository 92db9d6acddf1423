// Replies of the inventory lists: a status other than 200 as its message,
// a 200 as a JSON list written piece by piece while the client reads. The
// records are handed over one by one (moved out of the list, so memory is
// given back as the reply goes), each completed on the way by complete,
// which may add what only the written record needs (its sub-records, its
// machines). state keeps alive what complete reads.
//
// A list reply that reaches its end gives the memory the allocator kept free
// back to the system (Platform::ReleaseFreeMemory); one whose client went
// away leaves that to the next.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/key_table.hpp"
#include "json/record.hpp"

#include "calvorexLS/list_result.hpp"
#include "platform/memory.hpp"
#include "web/reply.hpp"
#include "web/stream_reply.hpp"

namespace Calvorex {

template <class T, class State, class Complete>
Web::Response ListReply(const Web::Request& req, ListResult<T> result, std::shared_ptr<State> state,
                        Complete complete) {
  if (result.Status != 200) return Web::MessageReply(req, result.Status, result.Message);
  struct Cursor {
    std::vector<T> records;
    size_t next = 0;
  };
  auto cursor = std::make_shared<Cursor>(Cursor{std::move(result.Records), 0});
  return Web::JsonListStream<T>(req, [cursor, state = std::move(state), complete](T& rec) {
    if (cursor->next == cursor->records.size()) {
      cursor->records = {};
      Platform::ReleaseFreeMemory();
      return Web::StreamStep::kDone;
    }
    rec = std::move(cursor->records[cursor->next++]);
    complete(*state, rec);
    return Web::StreamStep::kMore;
  });
}

template <class T>
Web::Response ListReply(const Web::Request& req, ListResult<T> result) {
  struct None {};
  return ListReply(req, std::move(result), std::make_shared<None>(), [](const None&, T&) {});
}

// A 200 JSON list whose elements append(std::string& out) adds to out as
// compact JSON, one per call, until it returns false (none left); laid out
// as the request asked, in pieces of about 256 KiB made as the client reads.
template <class Append>
Web::Response CompactTextListReply(const Web::Request& req, Append append) {
  Web::Response r;
  r.status = 200;
  r.content_type = Web::kJsonContentType;
  struct State {
    State(Append a, int i) : append(std::move(a)), indent(i) {}
    Append append;
    int indent;
    bool started = false, done = false, first = true;
    std::string compact, pretty;
  };
  auto st = std::make_shared<State>(std::move(append), Web::WantsPretty(req) ? 2 : 0);
  r.stream = [st](std::string& out) {
    if (st->done) return Web::StreamStep::kDone;
    if (!st->started) {
      out += '[';
      st->started = true;
    }
    while (out.size() < Web::kStreamPiece) {
      size_t mark = out.size();
      if (!st->first) out += ',';
      if (!st->indent) {
        if (!st->append(out)) {
          out.resize(mark);
          break;
        }
      } else {
        st->compact.clear();
        if (!st->append(st->compact)) {
          out.resize(mark);
          break;
        }
        st->pretty.clear();
        Json::Writer w(st->pretty, st->indent);
        w.RawValue(st->compact);
        Web::AppendNested(out, st->pretty, st->indent);
      }
      st->first = false;
    }
    if (out.size() < Web::kStreamPiece) {
      if (st->indent && !st->first) out += '\n';
      out += "]\n";
      st->done = true;
      return Web::StreamStep::kDone;
    }
    return Web::StreamStep::kMore;
  };
  return r;
}

// The records of a list kept, until the reply's status is known, as their
// compact JSON text without the record keys (Json::KeyTable: a wide record's
// keys are most of its text), in blocks of one large page each (a record
// longer than that has a block of its own), which the system can hand out
// in one fault instead of hundreds: tens of megabytes of fresh memory a
// list. The reply writes each record with its keys, in the layout the
// request asked for, as the client reads, and gives each block back once it
// is written.
template <class T>
class JsonTextList {
 public:
  explicit JsonTextList(const Web::Request& req) : indent_(Web::WantsPretty(req) ? 2 : 0) {}

  void Add(const T& rec) {
    // Written where it stays in the cache, then copied to its block whole.
    record_.clear();
    Json::Writer w(record_, keys_);
    Json::WriteValue(w, rec);
    record_ += kEnd;
    if (blocks_.empty() || blocks_.back().Room() < record_.size()) blocks_.emplace_back(record_.size());
    blocks_.back().Append(record_);
  }

  // The 200 reply: the records in the order added.
  static Web::Response Reply(std::shared_ptr<JsonTextList> list) {
    Web::Response r;
    r.status = 200;
    r.content_type = Web::kJsonContentType;
    r.stream = [list = std::move(list)](std::string& out) { return list->Write(out); };
    return r;
  }

 private:
  static constexpr size_t kBlock = Platform::kLargePage;
  static constexpr char kEnd = '\x02';  // after each record; escaped inside strings, as the key mark

  // Whole large pages, aligned on one, filled from the start.
  class Block {
   public:
    explicit Block(size_t at_least)
        : capacity_((at_least + kBlock - 1) / kBlock * kBlock),
          data_(static_cast<char*>(::operator new (capacity_, std::align_val_t{kBlock}))) {
      Platform::PreferLargePages(data_.get(), capacity_);
    }
    size_t Room() const { return capacity_ - size_; }
    void Append(std::string_view text) {
      std::memcpy(data_.get() + size_, text.data(), text.size());
      size_ += text.size();
    }
    std::string_view Text() const { return {data_.get(), size_}; }

   private:
    struct Free {
      void operator()(char* p) const { ::operator delete (p, std::align_val_t{kBlock}); }
    };
    size_t capacity_;
    size_t size_ = 0;
    std::unique_ptr<char, Free> data_;
  };

  // The next piece of the reply into out.
  Web::StreamStep Write(std::string& out) {
    if (!started_) {
      out += '[';
      started_ = true;
    }
    while (out.size() < Web::kStreamPiece && !blocks_.empty()) {
      const std::string_view block = blocks_.front().Text();
      const size_t end = block.find(kEnd, at_);
      if (!first_) out += ',';
      first_ = false;
      const std::string_view rec(block.data() + at_, (end == std::string::npos ? block.size() : end) - at_);
      if (!indent_) {
        keys_.Expand(out, rec);
      } else {
        compact_.clear();
        keys_.Expand(compact_, rec);
        pretty_.clear();
        Json::Writer w(pretty_, indent_);
        w.RawValue(compact_);
        Web::AppendNested(out, pretty_, indent_);
      }
      at_ = end == std::string::npos ? block.size() : end + 1;
      if (at_ >= block.size()) {
        blocks_.pop_front();  // its memory goes back now
        at_ = 0;
      }
    }
    if (!blocks_.empty()) return Web::StreamStep::kMore;
    if (indent_ && !first_) out += '\n';
    out += "]\n";
    Platform::ReleaseFreeMemory();  // what the list was read into is gone by now
    return Web::StreamStep::kDone;
  }

  int indent_;
  Json::KeyTable keys_;
  std::string record_;  // the record being added
  std::deque<Block> blocks_;
  size_t at_ = 0;  // where the next record starts in blocks_.front()
  bool started_ = false, first_ = true;
  std::string compact_, pretty_;
};

}  // namespace Calvorex
