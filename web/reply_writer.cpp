#include "web/reply_writer.hpp"

#include <filesystem>
#include <utility>

#include <boost/asio/post.hpp>

#include "web/connection.hpp"
#include "web/reply.hpp"
#include "web/stream_reply.hpp"

namespace Calvorex::Web {
namespace {

void Written(Connection& c, const beast::error_code& ec, size_t) { c.OnReplyWritten(ec); }

}  // namespace

void ReplyWriter::Write(Response r, const ReplyHead& head) {
  head_ = head;
  bool no_body = head.head || r.head_only;

  if (r.stream && !no_body) return StartStream(std::move(r));
  if (!r.file_path.empty() && !no_body) return WriteFile(r);

  if (!r.body_view.empty() && !no_body) {
    SerializeHead(out_, r, head_, Framing{r.body_view.size(), false, true});
    return conn_.Send(Buffers{asio::buffer(out_), asio::buffer(r.body_view.data(), r.body_view.size()), {}}, &Written);
  }

  // Every other reply is held in memory: written with its head as one
  // buffer, so that a small one goes out over TLS as one record in one send.
  std::optional<uint64_t> length;
  bool with_body = false;
  if (r.status == 304 || r.status == 204 || r.status < 200) {
    // no body and no length
  } else if (r.head_only) {
    length = 0;
  } else if (head.head && r.stream) {
    // the length of a streamed body is not known in advance
  } else if (head.head) {
    uint64_t n = r.body_view.empty() ? r.body.size() : r.body_view.size();
    if (!r.file_path.empty()) {
      std::error_code fec;
      n = r.file_length >= 0 ? static_cast<uint64_t>(r.file_length) : std::filesystem::file_size(r.file_path, fec);
    }
    length = n;
  } else {
    length = r.body.size();
    with_body = true;
  }
  SerializeHead(out_, r, head_, Framing{length});
  if (with_body) out_.append(r.body);
  conn_.Send(asio::buffer(out_), &Written);
}

void ReplyWriter::Reset() {
  out_.clear();
  file_.Close();
}

void ReplyWriter::WriteFile(const Response& r) {
  if (!file_.Open(r)) {
    Request stub;
    stub.method = head_.head ? "HEAD" : "GET";
    return conn_.WriteResponse(ErrorReply(stub, 404, "Not Found"));
  }
  bool small = file_.length() <= kSmallFile;
  SerializeHead(out_, r, head_, Framing{file_.length(), false, !small});
  // A small file is read at once and sent with the head as one buffer; a
  // larger one goes in pieces, the first with the head.
  beast::error_code ec;
  file_.ReadInto(out_, small ? file_.length() : kFilePiece, ec);
  if (ec) return conn_.OnReplyWritten(ec);  // the file shrank or failed: the reply cannot be made whole
  if (small) return conn_.Send(asio::buffer(out_), &Written);
  conn_.Send(asio::buffer(out_),
             [](Connection& c, const beast::error_code& ec, size_t) { c.writer().OnFilePieceWritten(ec); });
}

void ReplyWriter::OnFilePieceWritten(const beast::error_code& ec) {
  if (ec || file_.remaining() == 0) return conn_.OnReplyWritten(ec);
  out_.clear();
  beast::error_code read_ec;
  file_.ReadInto(out_, kFilePiece, read_ec);
  if (read_ec) return conn_.OnReplyWritten(read_ec);
  conn_.Send(asio::buffer(out_),
             [](Connection& c, const beast::error_code& ec, size_t) { c.writer().OnFilePieceWritten(ec); });
}

void ReplyWriter::StartStream(Response r) {
  stream_fn_ = std::move(r.stream);
  chunked_ = head_.version >= 11;
  if (!chunked_) head_.keep_alive = false;
  SerializeHead(out_, r, head_, Framing{std::nullopt, chunked_, true});
  making_ = false;
  sending_.reset();
  ready_.reset();
  stream_end_.reset();
  conn_.Send(asio::buffer(out_), [](Connection& c, const beast::error_code& ec, size_t) {
    if (ec) return c.writer().EndStream(ec);
    c.Disarm();  // no limit on the making of the first piece
    c.writer().MakePiece();
  });
}

void ReplyWriter::MakePiece() {
  making_ = true;
  std::shared_ptr<std::string> piece;
  if (spare_) {
    piece = std::move(spare_);
  } else {
    piece = std::make_shared<std::string>();
    piece->reserve(kStreamPiece + kStreamPiece / 4);  // a piece ends after the element that fills it
  }
  // The writer lives as long as its connection, which self keeps.
  conn_.server().pool.Submit([self = conn_.shared_from_this(), w = this, piece = std::move(piece)] {
    StreamStep step;
    try {
      step = w->stream_fn_(*piece);
    } catch (const std::exception& e) {
      self->server().log->Printf("http: reply stream failed: %s", e.what());
      step = StreamStep::kAbort;
    } catch (...) {
      self->server().log->Printf("http: reply stream failed");
      step = StreamStep::kAbort;
    }
    asio::post(self->executor(), [self, w, piece, step] { w->OnPiece(piece, step); });
  });
}

void ReplyWriter::OnPiece(std::shared_ptr<std::string> piece, StreamStep step) {
  making_ = false;
  if (stream_end_) return EndStream(*stream_end_);  // the client went away meanwhile
  ready_ = Piece{std::move(piece), step};
  if (!sending_) WriteReady();
}

void ReplyWriter::WriteReady() {
  sending_ = std::move(*ready_);
  ready_.reset();
  if (sending_->step == StreamStep::kAbort) {
    // The status is already out: only an incomplete body tells the client.
    sending_.reset();
    stream_fn_ = nullptr;
    return conn_.CloseSocket();
  }
  conn_.ArmWrite();
  if (sending_->step == StreamStep::kMore) MakePiece();
  const std::string& text = *sending_->text;
  if (text.empty()) return OnStreamPieceWritten({});
  auto after = [](Connection& c, const beast::error_code& ec, size_t) { c.writer().OnStreamPieceWritten(ec); };
  if (chunked_) {
    size_t n = ChunkSizeLine(chunk_line_, text.size());
    conn_.Send(
        Buffers{asio::buffer(chunk_line_, n), asio::buffer(text), asio::buffer(kChunkEnd.data(), kChunkEnd.size())},
        after);
  } else {
    conn_.Send(asio::buffer(text), after);
  }
}

void ReplyWriter::OnStreamPieceWritten(const beast::error_code& ec) {
  Piece p = std::move(*sending_);
  sending_.reset();
  if (ec) return EndStream(ec);
  if (p.step == StreamStep::kMore) {
    // The next piece is made in this one's memory: a fresh buffer of this
    // size would cost its pages anew every time.
    p.text->clear();
    spare_ = std::move(p.text);
    if (ready_) {
      WriteReady();
    } else {
      conn_.Disarm();  // no limit on the making of the next piece
    }
    return;
  }
  if (!chunked_) return EndStream({});
  conn_.ArmWrite();
  conn_.Send(asio::buffer(kLastChunk.data(), kLastChunk.size()),
             [](Connection& c, const beast::error_code& ec, size_t) { c.writer().EndStream(ec); });
}

// Ends the reply once no worker is making a piece of it any more.
void ReplyWriter::EndStream(beast::error_code ec) {
  if (making_) {
    stream_end_ = ec;
    return;
  }
  stream_end_.reset();
  ready_.reset();
  sending_.reset();
  spare_.reset();
  stream_fn_ = nullptr;
  conn_.OnReplyWritten(ec);
}

}  // namespace Calvorex::Web
