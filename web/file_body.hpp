// The body of a static-file reply: a byte range of a file, opened when the
// reply starts and read in pieces while it is sent. Internal to the reply
// writer; used on one connection's I/O thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>

#include "web/http_types.hpp"

namespace Calvorex::Web {

// Files up to this size are read whole and sent with their head at once.
constexpr uint64_t kSmallFile = 64 * 1024;

// Larger ones go out in pieces of this size.
constexpr size_t kFilePiece = 16384;

class FileBody {
 public:
  // Opens r.file_path and settles the range to send (r.file_offset and
  // r.file_length, clipped to the file's size). False when the file cannot
  // be opened or sized.
  bool Open(const Response& r);
  uint64_t length() const { return length_; }
  uint64_t remaining() const { return remain_; }
  // Whether the file is still open: until its last byte is read.
  bool holds_file() const { return file_.is_open(); }

  // Appends the next min(n, remaining()) bytes to out. A file that fails or
  // ends early (it shrank while being sent) sets ec: the reply cannot be
  // made whole.
  void ReadInto(std::string& out, size_t n, boost::beast::error_code& ec);

  void Close();

 private:
  boost::beast::file file_;
  uint64_t length_ = 0;
  uint64_t remain_ = 0;
  boost::beast::error_code seek_error_;
};

}  // namespace Calvorex::Web
