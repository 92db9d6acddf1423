// POSIX socket set-up and the splice(2) relay pipe. See platform/sockets.hpp.
#include "platform/sockets.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Calvorex::Platform {
namespace {

error_code LastError() { return error_code(errno, boost::system::system_category()); }

int NewSocket(int family) {
#ifdef SOCK_CLOEXEC
  // The flag goes in with the creating call, so no fork and exec on another thread can fall
  // between the two and inherit the descriptor.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

template <class S>
error_code OpenInto(S& s, const Tcp& protocol) {
  error_code ec;
  // Asio's assign refuses a socket that is already open, so an open one is closed first; assign's
  // result then replaces any error from that close.
  if (s.is_open()) s.close(ec);
  int fd = NewSocket(protocol.family());
  if (fd < 0) return LastError();
  s.assign(protocol, fd, ec);
  // A failed assign does not take the descriptor over, so it is closed here or it would leak.
  if (ec) ::close(fd);
  return ec;
}

}  // namespace

error_code OpenNonInheritable(Tcp::socket& socket, const Tcp& protocol) { return OpenInto(socket, protocol); }
error_code OpenNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol) { return OpenInto(acceptor, protocol); }

namespace {

// The accepted descriptor, or -1 with errno set.
int AcceptDescriptor(Tcp::acceptor& acceptor) {
  int fd;
  do {
#ifdef __linux__
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
#else
    fd = ::accept(acceptor.native_handle(), nullptr, nullptr);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Call right after the failed accept, while errno still holds its reason. Both errno names become
// would_block, the one value AsyncAcceptNonInheritable compares with.
error_code AcceptFailure() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return boost::asio::error::would_block;
  return LastError();
}

}  // namespace

error_code AcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol, Tcp::socket& out) {
  error_code ec;
  if (out.is_open()) out.close(ec);
  int fd = AcceptDescriptor(acceptor);
  if (fd < 0) return AcceptFailure();
  out.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

void AsyncAcceptNonInheritable(Tcp::acceptor& acceptor, const Tcp& protocol,
                               const boost::asio::any_io_executor& peer_executor, AcceptHandler handler) {
  error_code ec;
  // Readiness can be gone by the time of the accept, when another thread took the connection; a
  // blocking accept would then hold this thread until the next one came.
  if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);  // once, not per connection
  if (ec) return handler(ec, Tcp::socket(peer_executor));
  // The lambda holds the acceptor by reference, so the acceptor must outlive the wait; protocol,
  // executor and handler are copied in.
  acceptor.async_wait(Tcp::acceptor::wait_read,
                      [&acceptor, protocol, peer_executor, handler](const error_code& ec) mutable {
                        Tcp::socket peer(peer_executor);
                        if (ec) return handler(ec, std::move(peer));
                        error_code accepted = AcceptNonInheritable(acceptor, protocol, peer);
                        // Another thread may have taken the connection: wait again.
                        if (accepted == boost::asio::error::would_block) {
                          return AsyncAcceptNonInheritable(acceptor, protocol, peer_executor, std::move(handler));
                        }
                        handler(accepted, std::move(peer));
                      });
}

namespace {

// Where both options exist, period is idle time and probe interval alike: with 30, the first probe
// goes out after 30 idle seconds and unanswered ones repeat every 30. A refused option ends the
// call and leaves the earlier ones set.
error_code KeepAlive(int fd, std::chrono::seconds period) {
  int on = 1;
  int secs = static_cast<int>(period.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return LastError();
#if defined(TCP_KEEPIDLE)
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs) != 0) return LastError();
#elif defined(TCP_KEEPALIVE)
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &secs, sizeof secs) != 0) return LastError();
#endif
#if defined(TCP_KEEPINTVL)
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs) != 0) return LastError();
#endif
  return {};
}

}  // namespace

error_code SetKeepAlive(Tcp::socket& socket, std::chrono::seconds period) {
  return KeepAlive(socket.native_handle(), period);
}

error_code SetKeepAlive(Tcp::acceptor& acceptor, std::chrono::seconds period) {
  return KeepAlive(acceptor.native_handle(), period);
}

bool AcceptedSocketsInheritTcpOptions() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

bool EachThreadAccepts() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

error_code DuplicateListener(Tcp::acceptor& listener, const Tcp& protocol, Tcp::acceptor& out) {
  error_code ec;
  if (out.is_open()) out.close(ec);
  // The copy refers to the same listening socket, so both share one queue of connections and the
  // O_NONBLOCK flag, and the port stays bound until the last descriptor is closed.
  int fd = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return LastError();
  out.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

#ifdef __linux__
namespace {

// Owns both pipe ends and counts what lies between them: after a Fill of 5000 bytes and a Drain of
// 3000, buffered_ is 2000.
class SplicePipe final : public RelayPipe {
 public:
  SplicePipe(int r, int w) : read_(r), write_(w) {}
  ~SplicePipe() override {
    ::close(read_);
    ::close(write_);
  }

  // kWouldBlock has two causes here: the socket has nothing to read, or the pipe is full and must
  // be drained first.
  Step Fill(Tcp::socket::native_handle_type from) override {
    // The pipe holds 64 KiB by default; asking for more is harmless.
    ssize_t n = Splice(from, write_, kChunk);
    if (n > 0) {
      buffered_ += static_cast<size_t>(n);
      return {Status::kMoved, static_cast<size_t>(n), {}};
    }
    if (n == 0) return {Status::kEnd, 0, {}};
    return Failure();
  }

  // Call only while Buffered() is above zero: a request for zero bytes returns 0, which is
  // reported as kEnd. The socket may take just a part; the rest stays counted for the next call.
  Step Drain(Tcp::socket::native_handle_type to) override {
    ssize_t n = Splice(read_, to, buffered_);
    if (n > 0) {
      buffered_ -= static_cast<size_t>(n);
      return {Status::kMoved, static_cast<size_t>(n), {}};
    }
    if (n == 0) return {Status::kEnd, 0, {}};
    return Failure();
  }

  size_t Buffered() const override { return buffered_; }

 private:
  static constexpr size_t kChunk = 1 << 20;

  // No SPLICE_F_MORE: on the pipe-to-socket step it holds small writes back
  // (Nagle-like, ~200 ms), which makes interactive VNC sessions sluggish.
  static ssize_t Splice(int in, int out, size_t len) {
    ssize_t n;
    do {
      // The offsets are null because pipes and sockets have no file position. SPLICE_F_NONBLOCK
      // covers only the pipe side, so the socket must be non-blocking itself.
      n = ::splice(in, nullptr, out, nullptr, len, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  static Step Failure() {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::kWouldBlock, 0, {}};
    return {Status::kError, 0, LastError()};
  }

  int read_;
  int write_;
  size_t buffered_ = 0;
};

}  // namespace

std::unique_ptr<RelayPipe> RelayPipe::Create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  // A larger pipe moves a bulk stream in fewer, larger steps; the default
  // 64 KiB stays when the kernel refuses.
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  return std::make_unique<SplicePipe>(fds[0], fds[1]);
}
#else
std::unique_ptr<RelayPipe> RelayPipe::Create() { return nullptr; }
#endif

}  // namespace Calvorex::Platform
