// Replies of the inventory lists: a status other than 200 as its message,
// a 200 as a JSON list written piece by piece while the client reads. The
// records are handed over one by one (moved out of the list, so memory is
// given back as the reply goes), each completed on the way by complete,
// which may add what only the written record needs (its sub-records, its
// machines). state keeps alive what complete reads.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"

#include "calvorexLS/list_result.hpp"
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
// as the request asked, in pieces of about 64 KiB made as the client reads.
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
    constexpr size_t kPiece = 64 * 1024;
    if (st->done) return Web::StreamStep::kDone;
    if (!st->started) {
      out += '[';
      st->started = true;
    }
    while (out.size() < kPiece) {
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
        // Nest the element one level deeper.
        out += "\n  ";
        for (char c : st->pretty) {
          out += c;
          if (c == '\n') out.append(static_cast<size_t>(st->indent), ' ');
        }
      }
      st->first = false;
    }
    if (out.size() < kPiece) {
      if (st->indent && !st->first) out += '\n';
      out += "]\n";
      st->done = true;
      return Web::StreamStep::kDone;
    }
    return Web::StreamStep::kMore;
  };
  return r;
}

// The records of a list kept as their JSON text, written once as each
// record is finished (in the layout the request asked for, already nested
// as an element of the list). A record takes more memory than its text, so
// a list that must be complete before its status is known waits in this
// form; each text is dropped as soon as it has been handed to the reply.
template <class T>
class JsonTextList {
 public:
  explicit JsonTextList(const Web::Request& req) : indent_(Web::WantsPretty(req) ? 2 : 0) {}

  // Written into a buffer kept from record to record, then copied at its
  // exact size: a text grown in place would keep up to twice its size.
  void Add(const T& rec) {
    scratch_.clear();
    Json::Writer w(scratch_, indent_);
    Json::WriteValue(w, rec);
    if (!indent_) {
      texts_.emplace_back(scratch_);
      return;
    }
    nested_.clear();
    for (char c : scratch_) {
      nested_ += c;
      if (c == '\n') nested_.append(static_cast<size_t>(indent_), ' ');
    }
    texts_.emplace_back(nested_);
  }

  // The 200 reply: the texts in order, in pieces of about 64 KiB, each
  // piece made only when the last one has been written.
  static Web::Response Reply(std::shared_ptr<JsonTextList> list) {
    Web::Response r;
    r.status = 200;
    r.content_type = Web::kJsonContentType;
    r.stream = [list = std::move(list), started = false, first = true](std::string& out) mutable {
      constexpr size_t kPiece = 64 * 1024;
      if (!started) {
        out += '[';
        started = true;
      }
      std::deque<std::string>& texts = list->texts_;
      while (out.size() < kPiece && !texts.empty()) {
        if (!first) out += ',';
        first = false;
        if (list->indent_) out += "\n  ";
        out += texts.front();
        texts.pop_front();
      }
      if (!texts.empty()) return Web::StreamStep::kMore;
      if (list->indent_ && !first) out += '\n';
      out += "]\n";
      return Web::StreamStep::kDone;
    };
    return r;
  }

 private:
  int indent_;
  std::deque<std::string> texts_;
  std::string scratch_, nested_;
};

}  // namespace Calvorex
