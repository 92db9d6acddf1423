// The readiness notice reaches the service manager's datagram socket, named
// by a path or by an abstract name; without NOTIFY_SOCKET nothing is sent.
#include "platform/notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace Calvorex::Platform {
namespace {

// Plays the service manager: binds a datagram socket and points NOTIFY_SOCKET at it for as long as
// the object lives. The variable is process-wide, so only one of these can be in effect at a time.
class NotifySocket {
 public:
  // name: a path, or an abstract name with a leading '@'.
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    // Same length rule as the sender's, or the abstract names would not match. The result is kept
    // for the test to check through bound().
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    // Receive gives up after two seconds, so a notice that never arrives fails the test instead of
    // hanging it.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
    // Closing the socket frees an abstract name, but a path's file stays behind until it is
    // removed.
    if (name_[0] == '/') std::filesystem::remove(name_);
  }
  bool bound() const { return bound_; }
  std::string Receive() {
    char buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? std::string("(nothing)") : std::string(buf, static_cast<size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(NotifyTest, ReadyAndStoppingReachAPathAndAnAbstractName) {
  std::string path = (std::filesystem::temp_directory_path() / ("cx-notify-" + std::to_string(::getpid()))).string();
  for (const std::string& name : {path, "@cx-notify-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ASSERT_TRUE(manager.bound());
    // The second call runs only if the first failed, so a passing check queues just one datagram.
    ASSERT_FALSE(NotifyReady()) << NotifyReady().Text();
    EXPECT_EQ(manager.Receive(), "READY=1");
    ASSERT_FALSE(NotifyStopping());
    EXPECT_EQ(manager.Receive(), "STOPPING=1");
  }
}

TEST(NotifyTest, NoSocketIsQuietAndABadOneIsAnError) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyReady());
  ::setenv("NOTIFY_SOCKET", "relative/name", 1);
  // Refused before a socket is opened: the name starts with neither '/' nor '@'.
  EXPECT_TRUE(NotifyReady());
  ::setenv("NOTIFY_SOCKET", "/nonexistent-folder/notify", 1);
  // A well-formed path, so the failure comes from sendto and the error must name the target.
  Error e = NotifyReady();
  EXPECT_NE(e.Text().find("/nonexistent-folder/notify"), std::string::npos) << e.Text();
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace Calvorex::Platform
