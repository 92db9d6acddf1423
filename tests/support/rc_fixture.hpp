// Test support for the remote-control units (header only, tests only): runs
// a test in <tmp>/bin so that the application log lands in <tmp>/log, and
// small loopback servers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"

namespace Calvorex::Testing {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("rc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "log");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "bin");
    json_out_ = std::tmpfile();
    TavixLogging::SetOutputForTesting(json_out_);
  }
  void TearDown() override {
    ProcessLog::RedirectToStream(stderr);
    TavixLogging::SetOutputForTesting(nullptr);
    std::fclose(json_out_);
    fs::current_path(old_cwd_);
    // Windows refuses to delete a log file another thread has just written
    // and not yet let go of; a temporary folder left behind is no failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Log() const { return ReadFile(root_ / "log" / "calvorex.log"); }
  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;

 private:
  fs::path old_cwd_;
  std::FILE* json_out_ = nullptr;
};

// A loopback TCP server on its own thread: each accepted connection is
// handed to `serve` (on that thread, one at a time unless serve detaches).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(tcp::socket&)> serve, const char* address = "127.0.0.1")
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address(address), 0)), serve_(std::move(serve)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        serve_(s);
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    boost::system::error_code ec;
    acceptor_.cancel(ec);
    // Wake a blocking accept with a connection of our own.
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::function<void(tcp::socket&)> serve_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int FreePort() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace Calvorex::Testing
