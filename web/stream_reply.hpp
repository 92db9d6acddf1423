// Large JSON lists written as a stream: records are produced one by one and
// sent in pieces of about 256 KiB, so the reply never sits whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "web/http_types.hpp"
#include "web/reply.hpp"

namespace Calvorex::Web {

// The size a streamed reply's pieces are cut at. Each piece is made on the
// worker pool and written from the I/O thread, two hand-overs that cost more
// than the bytes on replies of hundreds of megabytes when pieces are small;
// a connection holds at most two pieces at a time.
constexpr size_t kStreamPiece = 256 * 1024;

// Appends element (JSON laid out with indent) to out as an element of a
// pretty list: on a line of its own, nested one level deeper.
inline void AppendNested(std::string& out, std::string_view element, int indent) {
  out += '\n';
  out.append(static_cast<size_t>(indent), ' ');
  for (char c : element) {
    out += c;
    if (c == '\n') out.append(static_cast<size_t>(indent), ' ');
  }
}

// Produces the next record into rec: kMore when rec holds one, kDone when
// none is left, kAbort on a failure (logged by the source).
template <class T>
using RecordSource = std::function<StreamStep(T& rec)>;

// A 200 JSON list reply whose elements come from source, written with the
// reply conventions (pretty indentation, newline at the end).
template <class T>
Response JsonListStream(const Request& req, RecordSource<T> source) {
  Response r;
  r.status = 200;
  r.content_type = kJsonContentType;
  struct State {
    RecordSource<T> source;
    int indent;
    bool started = false, done = false, first = true;
  };
  auto st = std::make_shared<State>(State{std::move(source), WantsPretty(req) ? 2 : 0});
  r.stream = [st](std::string& out) {
    if (st->done) return StreamStep::kDone;
    if (!st->started) {
      out += '[';
      st->started = true;
    }
    T rec;
    while (out.size() < kStreamPiece) {
      rec = T{};
      StreamStep step = st->source(rec);
      if (step == StreamStep::kAbort) return StreamStep::kAbort;
      if (step == StreamStep::kDone) {
        if (st->indent && !st->first) out += '\n';
        out += "]\n";
        st->done = true;
        return StreamStep::kDone;
      }
      if (!st->first) out += ',';
      st->first = false;
      if (st->indent) {
        std::string one;
        Json::Writer w(one, st->indent);
        Json::WriteValue(w, rec);
        AppendNested(out, one, st->indent);
      } else {
        Json::Writer w(out, 0);
        Json::WriteValue(w, rec);
      }
    }
    return StreamStep::kMore;
  };
  return r;
}

}  // namespace Calvorex::Web
