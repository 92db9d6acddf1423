/*
 * Runs a real HttpServer on a free loopback port, drives it with blocking Beast clients and checks
 * the replies, the closing of connections and the text of the log. In the fixture, Serve brings up
 * a server with a test's routes, Connect and Fetch talk to it, LogLines polls its log file and
 * TearDown shuts it down. Handlers run on the server's threads while the test body runs on its
 * own, so the tests that depend on order use promises to hold a handler back or to learn that it
 * has begun.
 */
#include "web/server.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/reply.hpp"

namespace Calvorex::Web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A plain-HTTP server on a loopback port with the routes given.
class ServerFixture : public ::testing::Test {
 protected:
  static ServerOptions TwoThreads() {
    ServerOptions options;
    options.io_threads = 2;
    return options;
  }
  // Returns void because the ASSERT macros leave only this function, with a plain return. With
  // start false the server listens but does not accept yet, and the test calls Start itself.
  void Serve(std::shared_ptr<Router> router, ServerOptions options = TwoThreads(), bool start = true) {
    // Appended to, so that the test can read it while the server writes.
    log_path_ = std::filesystem::temp_directory_path() /
                ("server_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
    log_file_ = std::fopen(log_path_.string().c_str(), "ab");
    ASSERT_TRUE(log_file_);
    server_ = std::make_unique<HttpServer>(router, std::make_shared<ServerLog>(log_file_), options);
    // Port 0 lets the system pick a free port, which Connect then asks the server for. An Error
    // converts to true when something failed.
    ASSERT_FALSE(server_->Listen("127.0.0.1:0"));
    if (start) server_->Start();
  }
  // The order matters: the log does not own log_file_, so the server has to be shut down and
  // destroyed before the stream is closed. Both members end up null, so a second call does
  // nothing; one test calls this by hand and the framework calls it again.
  void TearDown() override {
    if (server_) {
      EXPECT_FALSE(server_->Shutdown(std::chrono::seconds(5)));
    }
    server_.reset();
    if (log_file_) {
      std::fclose(log_file_);
      log_file_ = nullptr;
      std::filesystem::remove(log_path_);
    }
  }

  // Opens the file afresh on each call and sees what has been written so far, since ServerLog
  // flushes after each line.
  std::string LogText() const {
    std::ifstream in(log_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The log's lines that contain part; waits up to 5 s for at least n.
  std::vector<std::string> LogLines(const std::string& part, size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      std::vector<std::string> found;
      std::istringstream in(LogText());
      for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
      // After the deadline the result may hold fewer than n lines, so callers check the size. With
      // enough lines it returns at once and does not see lines that come later.
      if (found.size() >= n || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Succeeds as soon as the server listens, even before Start, because the system completes
  // connections into the backlog. Throws when the connection fails.
  tcp::socket Connect() {
    tcp::socket s(ioc_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->Port()));
    return s;
  }

  // One request on a new connection; ec set when the reply is incomplete.
  http::response<http::string_body> Fetch(const std::string& method, const std::string& target,
                                          beast::error_code* ec = nullptr, unsigned version = 11) {
    tcp::socket s = Connect();
    http::request<http::empty_body> req{http::string_to_verb(method), target, version};
    req.set(http::field::host, "x");
    http::write(s, req);
    beast::flat_buffer buf;
    // An HTTP/1.0 reply without a length is complete when the connection closes, while a chunked
    // one cut off before its last chunk sets e.
    http::response<http::string_body> res;
    beast::error_code e;
    http::read(s, buf, res, e);
    if (ec) {
      *ec = e;
    } else {
      EXPECT_FALSE(e) << e.message();
    }
    return res;
  }

  asio::io_context ioc_;
  std::filesystem::path log_path_;
  std::FILE* log_file_ = nullptr;
  std::unique_ptr<HttpServer> server_;
};

// Makes a handler whose reply is streamed one piece per call: for three pieces the first three
// calls give kMore, and the fourth adds nothing and gives kDone or kAbort.
Handler Pieces(std::vector<std::string> pieces, bool abort_at_end) {
  return [pieces, abort_at_end](const Request&) {
    Response r;
    r.content_type = kTextContentType;
    // Made anew for each request, so each reply starts at the first piece. The position sits
    // behind a pointer because the lambda's own captures are const, and copies of the lambda must
    // share it.
    auto next = std::make_shared<size_t>(0);
    r.stream = [pieces, abort_at_end, next](std::string& out) {
      if (*next == pieces.size()) return abort_at_end ? StreamStep::kAbort : StreamStep::kDone;
      out += pieces[(*next)++];
      return StreamStep::kMore;
    };
    return r;
  };
}

TEST_F(ServerFixture, StreamedRepliesAreChunkedOrEndWithTheConnection) {
  auto router = std::make_shared<Router>();
  router->Get("/list", Pieces({"[1,", "2,", "3]\n"}, false));
  router->Get("/broken", Pieces({"[1,", "2,"}, true));
  Serve(router);

  auto ok = Fetch("GET", "/list");
  EXPECT_EQ(ok.result_int(), 200);
  EXPECT_TRUE(ok.chunked());
  EXPECT_EQ(ok.body(), "[1,2,3]\n");

  auto old = Fetch("GET", "/list", nullptr, 10);  // HTTP/1.0: no chunks, the close ends the body
  EXPECT_FALSE(old.chunked());
  EXPECT_EQ(old.body(), "[1,2,3]\n");

  beast::error_code ec;
  // The 200 has already gone out when the stream aborts, so only the missing end of the body can
  // tell the client about the failure.
  auto broken = Fetch("GET", "/broken", &ec);
  EXPECT_EQ(broken.result_int(), 200);
  EXPECT_TRUE(ec) << "an aborted stream must not look complete";

  // Passing ec keeps a read error from failing the test: a reply to HEAD may announce a body that
  // is not sent, and the parser does not know the request was a HEAD. The 405 shows that a Get
  // route does not take HEAD.
  auto head = Fetch("HEAD", "/list", &ec);
  EXPECT_EQ(head.result_int(), 405);
}

TEST_F(ServerFixture, BlockingHandlerDoesNotStallOtherConnections) {
  // /wait returns only once /release has run: with handlers serialised this
  // would never happen, and /wait gives up after 30 s with a 500.
  auto released = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the handler, which must itself be copyable; for the same
  // reason the promise is held by a shared_ptr.
  auto fut = released->get_future().share();
  auto router = std::make_shared<Router>();
  router->Get("/wait", [fut](const Request&) {
    return fut.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? TextReply(200, "waited")
                                                                               : TextReply(500, "never released");
  });
  router->Get("/release", [released](const Request&) {
    // A promise can be set only once and a second call throws, so the test may request /release a
    // single time.
    released->set_value();
    return TextReply(200, "released");
  });
  Serve(router);
  // Fetch runs on a second thread here. Both threads open sockets on ioc_, which Asio allows, and
  // each socket stays with the thread that made it.
  auto waiting = std::async(std::launch::async, [&] { return Fetch("GET", "/wait").body(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let /wait occupy its worker first
  EXPECT_EQ(Fetch("GET", "/release").body(), "released");
  EXPECT_EQ(waiting.get(), "waited");
}

TEST_F(ServerFixture, HandlerExceptionsBecome500) {
  auto router = std::make_shared<Router>();
  // The return type is spelled out because a body that only throws would be deduced as void.
  router->Get("/throw", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  Serve(router);
  auto r = Fetch("GET", "/throw");
  EXPECT_EQ(r.result_int(), 500);
  // The client gets a fixed JSON message; the exception's text, "boom", does not appear in it.
  EXPECT_EQ(r.body(), "{\"message\":\"Internal Server Error\"}\n");
}

TEST_F(ServerFixture, ExpectContinueIsAnswered) {
  auto router = std::make_shared<Router>();
  router->Post("/echo", [](const Request& req) { return TextReply(200, req.body); });
  Serve(router);
  tcp::socket s = Connect();
  // Written by hand so that the head goes out alone and the body is held back until the interim
  // 100 has arrived.
  std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n";
  asio::write(s, asio::buffer(head));
  beast::flat_buffer buf;
  http::response<http::empty_body> interim;
  http::read(s, buf, interim);
  EXPECT_EQ(interim.result_int(), 100);
  asio::write(s, asio::buffer(std::string("hello")));
  http::response<http::string_body> res;
  // Uses the same buffer as the first read, since that read may already have taken in bytes that
  // belong to this reply.
  http::read(s, buf, res);
  EXPECT_EQ(res.body(), "hello");
}

TEST_F(ServerFixture, ShutdownWaitsForHandlersUpToTheLimit) {
  auto release = std::make_shared<std::promise<void>>();
  auto fut = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  auto router = std::make_shared<Router>();
  router->Get("/slow", [fut, entered](const Request&) {
    entered->set_value();
    fut.wait();
    return TextReply(200, "done");
  });
  router->Get("/fast", [](const Request&) { return TextReply(200, "fast"); });
  Serve(router);

  tcp::socket idle = Connect();  // keep-alive connection that never sends: closed at once
  auto slow = std::async(std::launch::async, [&] { return Fetch("GET", "/slow").body(); });
  // Without this wait Shutdown could run before the request reached its handler, and there would
  // be nothing in progress to wait for.
  entered->get_future().wait();
  // The handler is still blocked on the promise, so the 200 ms must run out.
  Error e = server_->Shutdown(std::chrono::milliseconds(200));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "connections still open when the shutdown limit passed");
  release->set_value();
  EXPECT_EQ(slow.get(), "done");  // the request in progress still gets its reply
  // Shutdown may be called again after it timed out, and succeeds now that the handler has
  // returned. TearDown calls it once more.
  EXPECT_FALSE(server_->Shutdown(std::chrono::seconds(5)));
  char c;
  beast::error_code ec;
  idle.read_some(asio::buffer(&c, 1), ec);
  EXPECT_TRUE(ec);  // closed by the server
}

// Small files go out with their head in one buffer, larger ones in pieces:
// both, with ranges ending anywhere in a piece, on kept-alive connections.
TEST_F(ServerFixture, FilesAreSentWholeOrInRange) {
  auto path = std::filesystem::temp_directory_path() /
              ("server_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bin");
  constexpr size_t kSize = 200 * 1024;
  {
    std::ofstream f(path, std::ios::binary);
    // A period of 253 does not line up with power-of-two pieces: the byte at 16384 is 192, not 0,
    // so a piece sent twice or from the wrong place shows up in the comparison.
    for (size_t i = 0; i < kSize; ++i) f.put(static_cast<char>(i % 253));
  }
  auto router = std::make_shared<Router>();
  router->Get("/file", [path](const Request& req) {
    Response r;
    r.file_path = path.string();
    r.file_offset = std::stoull(req.Query("offset"));
    r.file_length = std::stoll(req.Query("length"));
    return r;
  });
  Serve(router);
  // A length of -1 means up to the end of the file. The lengths 65536 and 65537 lie on either side
  // of a 64 KiB edge, and the last case starts beyond the end of the file.
  struct Case {
    uint64_t offset;
    int64_t length;
  } cases[] = {{0, 10}, {0, 64 * 1024}, {0, 64 * 1024 + 1}, {1, 16384 * 3},
               {7, -1}, {0, -1},        {kSize - 5, -1},    {kSize + 9, -1}};
  // One connection and one buffer serve all cases, so a reply with too many or too few bytes would
  // also upset the case after it.
  tcp::socket s = Connect();
  beast::flat_buffer buf;
  for (const auto& c : cases) {
    http::request<http::empty_body> req{
        http::verb::get, "/file?offset=" + std::to_string(c.offset) + "&length=" + std::to_string(c.length), 11};
    req.set(http::field::host, "x");
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buf, res);
    uint64_t start = std::min<uint64_t>(c.offset, kSize);
    // The sign is tested first because -1 as an unsigned number would be huge. With a size of
    // 204800, offset 204795 and length -1 give 5 bytes, and offset 204809 is cut to 204800 and
    // gives 0.
    uint64_t n = c.length < 0 ? kSize - start : std::min<uint64_t>(c.length, kSize - start);
    ASSERT_EQ(res.body().size(), n) << c.offset << "+" << c.length;
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(static_cast<unsigned char>(res.body()[i]), (start + i) % 253)
          << c.offset << "+" << c.length << " @" << i;
    }
    EXPECT_TRUE(res.keep_alive());
  }
  std::filesystem::remove(path);
}

// Answered on a kept-alive connection: whether a 200 reply came back (false
// when the server closed the connection instead).
bool Served(tcp::socket& s) {
  beast::error_code ec;
  http::request<http::empty_body> req{http::verb::get, "/ok", 11};
  req.set(http::field::host, "x");
  http::write(s, req, ec);
  // A write can succeed locally although the server has already closed the connection, so the read
  // below has the last word.
  if (ec) return false;
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res, ec);
  return !ec && res.result_int() == 200;
}

// Several threads accept at once: the cap must still hold exactly, and the
// refusals they count together must all reach the next line about them.
TEST_F(ServerFixture, CapHoldsWhenSeveralThreadsAccept) {
  auto router = std::make_shared<Router>();
  router->Get("/ok", [](const Request&) { return TextReply(200, "ok"); });
  ServerOptions options;
  options.io_threads = 4;
  options.max_connections = 3;
  Serve(router, options, false);
  // Queued before the start, the connections wait in the backlog and the
  // threads take them in parallel.
  constexpr int kBurst = 24;
  std::vector<tcp::socket> burst;
  // No request is sent yet; the 24 sockets stay in the vector, so connections that get a place
  // keep it until burst is cleared.
  for (int i = 0; i < kBurst; ++i) burst.push_back(Connect());
  server_->Start();
  int served = 0;
  // A served connection is kept alive and not closed here, so it gives no place back to a later
  // one and the count comes out at exactly 3.
  for (auto& s : burst) served += Served(s) ? 1 : 0;
  EXPECT_EQ(served, 3);

  auto refused = LogLines(" refused: ", 1);
  ASSERT_EQ(refused.size(), 1u) << LogText();  // the rest came within the second
  EXPECT_NE(refused[0].find("http: connection from 127.0.0.1:"), std::string::npos) << refused[0];
  EXPECT_TRUE(refused[0].ends_with(" refused: 3 connections open (limit 3)")) << refused[0];
  // Waits out the second in which further refusals are only counted, so that the next one writes a
  // line again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  tcp::socket late = Connect();
  EXPECT_FALSE(Served(late));
  refused = LogLines(" refused: ", 2);
  ASSERT_EQ(refused.size(), 2u) << LogText();
  // Of 24 connections 3 were served and 21 refused. The first refusal wrote its own line, which
  // leaves 24 - 3 - 1 = 20 for this one; the late connection is the line's subject and is not
  // among them.
  EXPECT_TRUE(refused[1].ends_with(" refused: 3 connections open (limit 3); " + std::to_string(kBurst - 3 - 1) +
                                   " more refused since the last such line"))
      << refused[1];

  burst.clear();  // places come free again
  bool again = false;
  // The server notices the closed sockets only after a while, so this retries up to 100 times, 20
  // ms apart.
  for (int i = 0; i < 100 && !again; ++i) {
    tcp::socket s = Connect();
    again = Served(s);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(again);
}

// Every thread's acceptor closes: afterwards nothing listens on the port,
// whether the server ran or never started.
TEST_F(ServerFixture, ShutdownStopsEveryAcceptor) {
  for (bool start : {true, false}) {
    auto router = std::make_shared<Router>();
    router->Get("/ok", [](const Request&) { return TextReply(200, "ok"); });
    ServerOptions options;
    options.io_threads = 4;
    Serve(router, options, start);
    // Kept in a variable because the port is needed after the shutdown, for the connection attempt
    // that must fail.
    uint16_t port = server_->Port();
    ASSERT_NE(port, 0);
    if (start) {
      // Several connections in a row, so that more than one of the four threads may have accepted
      // before the shutdown.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(Fetch("GET", "/ok").body(), "ok");
    }
    ASSERT_FALSE(server_->Shutdown(std::chrono::seconds(5))) << "started " << start;
    tcp::socket s(ioc_);
    beast::error_code ec;
    // Does not use Connect, which would throw; the error code itself is what the test checks.
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << "started " << start << ": " << ec.message();
    // Called by hand so that the next round starts with a new server and a new log file. It shuts
    // the same server down a second time and expects that to succeed as well.
    TearDown();
  }
}

TEST(ServerListen, ErrorsNameTheAddressAndTheReason) {
  asio::io_context ioc;
  // Listens on a port chosen by the system and holds it to the end of the test, so that the
  // address in busy is really taken.
  tcp::acceptor holder(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string busy = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"127.0.0.1", "cannot listen on 127.0.0.1: the address has no port"},
      {"127.0.0.1:65536", "cannot listen on 127.0.0.1:65536: the port is not a number from 0 to 65535"},
      {"127.0.0.1:http", "cannot listen on 127.0.0.1:http: the port is not a number from 0 to 65535"},
      {busy, "cannot listen on " + busy + ": address already in use"},
  };
  for (const auto& c : cases) {
    std::FILE* log = std::tmpfile();
    HttpServer server(std::make_shared<Router>(), std::make_shared<ServerLog>(log));
    Error e = server.Listen(c.address);
    std::fclose(log);
#ifdef _WIN32
    // Windows words the OS reason itself (and wine may only give its code).
    if (c.address == busy) {
      // Searching backwards from position 0 can match only at the very start, so this tests the
      // prefix and leaves the system's wording open.
      EXPECT_EQ(e.Text().rfind("cannot listen on " + busy + ": ", 0), 0u) << e.Text();
      continue;
    }
#endif
    EXPECT_EQ(e.Text(), c.error);
  }
}

}  // namespace
}  // namespace Calvorex::Web
