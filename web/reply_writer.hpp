// Writes a request's reply onto its connection: the head serialised by hand
// (reply_head.hpp) and the body held whole in memory, taken from static data,
// read from a file (file_body.hpp) or made piece by piece on the worker pool.
// Not a template: the writes go through the connection, the only part that
// knows its stream. Used on the connection's I/O thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/error.hpp>

#include "web/file_body.hpp"
#include "web/http_types.hpp"
#include "web/reply_head.hpp"

namespace Calvorex::Web {

class Connection;

class ReplyWriter {
 public:
  explicit ReplyWriter(Connection& conn) : conn_(conn) {}
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // Starts writing r in the form head asks for; the connection's
  // OnReplyWritten follows once the reply is out or has failed.
  void Write(Response r, const ReplyHead& head);
  // Whether the connection may stay open after the reply: a streamed reply
  // to HTTP/1.0 is ended by the connection's end.
  bool keep_alive() const { return head_.keep_alive; }
  // The buffer of a reply's head; the connection's own short messages are
  // written from it too.
  std::string& out() { return out_; }
  // Lets go of what the last reply held.
  void Reset();

 private:
  struct Piece {
    std::shared_ptr<std::string> text;
    StreamStep step;
  };

  void WriteFile(const Response& r);
  void OnFilePieceWritten(const boost::beast::error_code& ec);
  void StartStream(Response r);
  void MakePiece();
  void OnPiece(std::shared_ptr<std::string> piece, StreamStep step);
  void WriteReady();
  void OnStreamPieceWritten(const boost::beast::error_code& ec);
  void EndStream(boost::beast::error_code ec);

  Connection& conn_;
  ReplyHead head_;
  std::string out_;  // a reply's head, or a whole small reply, serialised
  FileBody file_;

  // A body produced piece by piece on the worker pool: the head first
  // (chunked for HTTP/1.1, else the connection ends the body), then the
  // pieces in order. The next piece is made while the last one is written,
  // and no further: at most two pieces of a reply are held at once, however
  // slowly the client reads. stream_fn_ runs on one worker at a time.
  std::function<StreamStep(std::string&)> stream_fn_;
  std::optional<Piece> ready_;                          // made, waiting for the piece before it to be written
  std::optional<Piece> sending_;                        // being written
  std::shared_ptr<std::string> spare_;                  // a written piece, kept for the next
  bool making_ = false;                                 // a worker is making the next piece
  std::optional<boost::beast::error_code> stream_end_;  // the reply ended while a piece was being made
  bool chunked_ = false;
  char chunk_line_[18];
};

}  // namespace Calvorex::Web
