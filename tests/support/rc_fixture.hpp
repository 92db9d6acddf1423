// Test support for the remote-control units (header only, tests only): the
// log folder fixture (LogDirTest) and small loopback servers.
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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "Logging/tavix_logging.hpp"
#include "calvorex/appl_log.hpp"
#include "tests/support/log_dir_fixture.hpp"

namespace Calvorex::Testing {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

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
