// Replies of the inventory lists: a status other than 200 as its message,
// a 200 as a JSON list written piece by piece while the client reads. The
// records are handed over one by one (moved out of the list, so memory is
// given back as the reply goes), each completed on the way by complete,
// which may add what only the written record needs (its sub-records, its
// machines). state keeps alive what complete reads.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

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

}  // namespace Calvorex
