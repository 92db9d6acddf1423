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
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The records of a list kept as the pieces of their reply, each record's
// JSON text written once as it is finished (in the layout the request asked
// for, nested as an element of the list) straight into the last piece. A
// record takes more memory than its text, so a list that must be complete
// before its status is known waits in this form; the reply hands the pieces
// over one by one as the client reads, without copying them again.
template <class T>
class JsonTextList {
 public:
  explicit JsonTextList(const Web::Request& req) : indent_(Web::WantsPretty(req) ? 2 : 0) {}

  void Add(const T& rec) {
    std::string& piece = Piece();
    piece += pieces_.size() == 1 && piece.empty() ? '[' : ',';
    if (!indent_) {
      Json::Writer w(piece, 0);
      Json::WriteValue(w, rec);
      return;
    }
    scratch_.clear();
    Json::Writer w(scratch_, indent_);
    Json::WriteValue(w, rec);
    Web::AppendNested(piece, scratch_, indent_);
  }

  // The 200 reply: the pieces in order.
  static Web::Response Reply(std::shared_ptr<JsonTextList> list) {
    Web::Response r;
    r.status = 200;
    r.content_type = Web::kJsonContentType;
    std::deque<std::string>& pieces = list->pieces_;
    if (pieces.empty()) pieces.emplace_back("[");
    if (list->indent_ && pieces.front().size() > 1) pieces.back() += '\n';
    pieces.back() += "]\n";
    r.stream = [list = std::move(list)](std::string& out) mutable {
      std::deque<std::string>& pieces = list->pieces_;
      out.swap(pieces.front());
      pieces.pop_front();
      if (!pieces.empty()) return Web::StreamStep::kMore;
      Platform::ReleaseFreeMemory();  // what the list was read into is gone by now
      return Web::StreamStep::kDone;
    };
    return r;
  }

 private:
  // The piece the next record goes to: a new one once the last has its
  // 256 KiB (room is kept for a record or two more, so that it rarely grows).
  std::string& Piece() {
    if (pieces_.empty() || pieces_.back().size() >= Web::kStreamPiece) {
      pieces_.emplace_back();
      pieces_.back().reserve(Web::kStreamPiece + Web::kStreamPiece / 4);
    }
    return pieces_.back();
  }

  int indent_;
  std::deque<std::string> pieces_;
  std::string scratch_;
};

}  // namespace Calvorex
