#include "web/listener.hpp"

#include <future>
#include <utility>

#include <openssl/crypto.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/version.hpp>

#include "calvorex/dial.hpp"
#include "calvorex/metrics.hpp"
#include "calvorex/text.hpp"
#include "platform/limits.hpp"
#include "platform/sockets.hpp"
#include "web/connection.hpp"
#include "web/tls_library.hpp"

namespace Calvorex::Web {
namespace {

// Runs one I/O thread. A failure that escapes a connection's handler (none
// is expected: parse errors are error codes) ends that handler, and with it
// the connection whose handler it was, never the process.
void RunContext(asio::io_context& ctx, ServerLog& log) {
  while (true) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      log.Printf("http: connection error: %s; connection closed", e.what());
    } catch (...) {
      log.Printf("http: connection error: unknown failure; connection closed");
    }
  }
}

}  // namespace

std::string LimitText(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

HttpServer::Impl::Impl(std::shared_ptr<const Router> r, std::shared_ptr<ServerLog> l, ServerOptions o)
    : router(std::move(r)),
      log(std::move(l)),
      opt(std::move(o)),
      limits(Effective(opt.limits)),
      pool(opt.max_workers) {}

void HttpServer::Impl::Register(uint64_t id, std::weak_ptr<Connection> c) {
  std::lock_guard<std::mutex> lock(sessions_mutex);
  sessions.emplace(id, std::move(c));
  Metrics::ConnectionOpened(router->MetricServer());
}

void HttpServer::Impl::Unregister(uint64_t id) {
  std::lock_guard<std::mutex> lock(sessions_mutex);
  sessions.erase(id);
  Metrics::ConnectionClosed(router->MetricServer());
  if (sessions.empty()) sessions_cv.notify_all();
}

void HttpServer::Impl::Accept() {
  // contexts[0] runs the acceptor alone: a handshake in progress on a
  // session's thread never holds up the next accept.
  size_t i = 1 + next_context++ % (contexts.size() - 1);
  auto self = shared_from_this();
  // The accept itself gives the peer's address: no look-up per connection.
  pending.emplace(contexts[i]->get_executor());
  acceptor->async_accept(*pending, pending_peer, [self, i](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
    if (ec) {
      // Typically out of descriptors: wait a little rather than spin.
      self->log->Printf("http: Accept error: %s; retrying in 50ms", LowerFirst(ec.message()).c_str());
      self->accept_retry->expires_after(std::chrono::milliseconds(50));
      self->accept_retry->async_wait([self](beast::error_code e) {
        if (!e) self->Accept();
      });
      return;
    }
    Socket socket = std::move(*self->pending);
    self->pending.reset();
    uint64_t id;
    size_t open;
    {
      std::lock_guard<std::mutex> lock(self->sessions_mutex);
      id = ++self->next_id;
      open = self->sessions.size();
    }
    if (open >= self->opt.max_connections) {
      self->Refuse(socket, open);
      return self->Accept();
    }
    const tcp::endpoint& peer = self->pending_peer;
    std::shared_ptr<Connection> c = self->tls.empty()
                                        ? MakePlainSession(self, id, std::move(socket), peer)
                                        : MakeTlsSession(self, id, std::move(socket), peer, *self->tls[i]);
    self->Register(id, c);
    asio::post(self->contexts[i]->get_executor(), [c] { c->Begin(); });
    self->Accept();
  });
}

// Over the cap a new connection is closed at once. One line a second at
// most says so, with the count of those refused since the last line: a
// flood of connections must not become a flood of log lines.
void HttpServer::Impl::Refuse(Socket& socket, size_t open) {
  beast::error_code ec;
  std::string who = EndpointText(pending_peer);
  socket.close(ec);
  auto now = Clock::now();
  if (refusal_logged && now - *refusal_logged < std::chrono::seconds(1)) {
    ++refused_unlogged;
    return;
  }
  if (refused_unlogged > 0) {
    log->Printf(
        "http: connection from %s refused: %llu connections open (limit %llu); %llu more refused since the "
        "last such line",
        who.c_str(), static_cast<unsigned long long>(open), static_cast<unsigned long long>(opt.max_connections),
        static_cast<unsigned long long>(refused_unlogged));
  } else {
    log->Printf("http: connection from %s refused: %llu connections open (limit %llu)", who.c_str(),
                static_cast<unsigned long long>(open), static_cast<unsigned long long>(opt.max_connections));
  }
  refused_unlogged = 0;
  refusal_logged = now;
}

HeadCheck HeadCheckFrom(Middleware middleware) {
  return [middleware = std::move(middleware)](const Request& req) -> std::optional<Response> {
    bool passed = false;
    Response r = middleware(req, [&passed](const Request&) {
      passed = true;
      return Response{};
    });
    if (passed) return std::nullopt;
    return r;
  };
}

bool SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = h;
  *port = address.substr(colon + 1);
  return true;
}

HttpServer::HttpServer(std::shared_ptr<const Router> router, std::shared_ptr<ServerLog> log, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), std::move(log), options)) {
  unsigned n = options.io_threads ? options.io_threads : Platform::UsableCpuCount();
  for (unsigned i = 0; i < n + 1; ++i) {  // the acceptor's and n for the sessions
    impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
    impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
  }
}

HttpServer::~HttpServer() {
  // In the service the servers live as long as the process; this path is for
  // tests. Stopping the threads first, then destroying the contexts, releases
  // the pending operations and with them every session.
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->contexts) c->stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->pool.Stop();
  impl_->acceptor.reset();
  impl_->pending.reset();
  impl_->accept_retry.reset();
  impl_->guards.clear();
  impl_->contexts.clear();
}

Error HttpServer::Listen(const std::string& address, TlsContextFactory make_tls) {
  auto refused = [&](const std::string& why) { return Error("cannot listen on " + address + ": " + why); };
  auto fail = [&](const char* what, const beast::error_code& ec) { return refused(what + LowerFirst(ec.message())); };
  std::string host, port_text;
  if (!SplitHostPort(address, &host, &port_text)) return refused("the address has no port");
  unsigned long port = 0;
  if (!port_text.empty()) {
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        (port = std::stoul(port_text)) > 65535)
      return refused("the port is not a number from 0 to 65535");
  }
  auto& ctx = *impl_->contexts[0];
  auto acceptor = std::make_unique<tcp::acceptor>(ctx);
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
    acceptor->open(tcp::v6(), ec);
    if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec) {  // no IPv6 on this host
      acceptor->close(ec);
      ec = {};
      ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
      acceptor->open(tcp::v4(), ec);
    }
  } else {
    tcp::resolver resolver(ctx);
    auto results = resolver.resolve(host, port_text.empty() ? "0" : port_text, ec);
    if (ec) return fail("the host name does not resolve: ", ec);
    if (results.empty()) return refused("the host name does not resolve");
    ep = *results.begin();
    acceptor->open(ep.protocol(), ec);
  }
  if (ec) return fail("no socket: ", ec);
  if (Platform::ListenerReusesAddress()) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (ec) return fail("", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("", ec);
  // Where accepted connections inherit it, no-delay is set once here rather
  // than on each connection.
  if (Platform::AcceptedSocketsInheritTcpOptions()) {
    acceptor->set_option(tcp::no_delay(true), ec);
    impl_->listener_sets_no_delay = !ec;
    ec = {};
  }
  if (make_tls) {
    // One per session thread; the acceptor's thread (contexts[0]) has no
    // TLS to do and gets none.
    impl_->tls.resize(impl_->contexts.size());
    for (size_t i = 1; i < impl_->contexts.size(); ++i) {
      impl_->tls[i] = make_tls();
      if (!impl_->tls[i]) {
        impl_->tls.clear();
        return refused("the TLS settings could not be made");
      }
    }
  }
  auto bound = acceptor->local_endpoint(ec);
  impl_->listen_text = EndpointText(bound);
  impl_->acceptor = std::move(acceptor);
  impl_->accept_retry = std::make_unique<asio::steady_timer>(ctx);
  return {};
}

uint16_t HttpServer::Port() const {
  beast::error_code ec;
  return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

void HttpServer::Start() {
  if (impl_->started || !impl_->acceptor) return;
  impl_->started = true;
  impl_->log->Printf("Calvorex HTTP layer (%s, %s)", BOOST_BEAST_VERSION_STRING, OpenSSL_version(OPENSSL_VERSION));
  impl_->log->Printf("%s server started on %s", impl_->tls.empty() ? "http" : "https", impl_->listen_text.c_str());
  for (size_t i = 0; i < impl_->contexts.size(); ++i) {
    SSL_CTX* tls = i < impl_->tls.size() && impl_->tls[i] ? impl_->tls[i]->native_handle() : nullptr;
    impl_->threads.emplace_back([ctx = impl_->contexts[i].get(), log = impl_->log, tls] {
      ThreadLibraryContext library(tls);
      RunContext(*ctx, *log);
    });
  }
  auto impl = impl_;
  asio::post(*impl_->contexts[0], [impl] { impl->Accept(); });
}

Error HttpServer::Shutdown(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto impl = impl_;
  if (impl->stopped) return {};
  impl->shutting_down = true;
  if (impl->acceptor) {
    if (impl->started) {
      std::promise<void> closed;
      asio::post(*impl->contexts[0], [impl, &closed] {
        beast::error_code ec;
        impl->acceptor->close(ec);
        impl->accept_retry->cancel();
        closed.set_value();
      });
      closed.get_future().wait();
    } else {
      beast::error_code ec;
      impl->acceptor->close(ec);
    }
  }
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard<std::mutex> lock(impl->sessions_mutex);
    for (auto& [id, w] : impl->sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->RequestClose();
  live.clear();
  {
    std::unique_lock<std::mutex> lock(impl->sessions_mutex);
    if (!impl->sessions_cv.wait_until(lock, deadline, [&] { return impl->sessions.empty(); }))
      return Error("connections still open when the shutdown limit passed");
  }
  for (auto& g : impl->guards) g.reset();
  for (auto& c : impl->contexts) c->stop();
  for (auto& t : impl->threads)
    if (t.joinable()) t.join();
  impl->pool.Stop();
  impl->stopped = true;
  return {};
}

}  // namespace Calvorex::Web
