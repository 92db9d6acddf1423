#include "web/file_body.hpp"

#include <algorithm>

namespace Calvorex::Web {

namespace beast = boost::beast;

bool FileBody::Open(const Response& r) {
  beast::error_code ec;
  Close();
  file_.open(r.file_path.c_str(), beast::file_mode::scan, ec);
  uint64_t size = ec ? 0 : file_.size(ec);
  if (ec) {
    Close();
    return false;
  }
  uint64_t offset = std::min(r.file_offset, size);
  length_ = r.file_length < 0 ? size - offset : std::min<uint64_t>(static_cast<uint64_t>(r.file_length), size - offset);
  remain_ = length_;
  if (offset > 0) file_.seek(offset, seek_error_);  // reported by the first read
  return true;
}

void FileBody::ReadInto(std::string& out, size_t n, beast::error_code& ec) {
  if (seek_error_) {
    ec = seek_error_;
    return;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remain_));
  size_t start = out.size();
  out.resize(start + want);
  size_t got = 0;
  while (got < want) {
    size_t k = file_.read(out.data() + start + got, want - got, ec);
    if (ec) break;
    if (k == 0) {  // the file shrank while being sent
      ec = beast::errc::make_error_code(beast::errc::io_error);
      break;
    }
    got += k;
  }
  out.resize(start + got);
  remain_ -= got;
  // Every byte is read: the handle goes now, not with the next reply, so an
  // idle kept-alive connection holds no file (on Windows an open file cannot
  // be replaced or deleted).
  if (remain_ == 0 && !ec && file_.is_open()) {
    beast::error_code ignored;
    file_.close(ignored);
  }
}

void FileBody::Close() {
  beast::error_code ec;
  if (file_.is_open()) file_.close(ec);
  length_ = remain_ = 0;
  seek_error_ = {};
}

}  // namespace Calvorex::Web
