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

bool HttpServer::Impl::Admit(uint64_t* id, size_t* open) {
  // One step for the count and the new entry: acceptors on several threads
  // cannot together pass the cap.
  std::lock_guard<std::mutex> lock(sessions_mutex);
  *id = ++next_id;
  *open = sessions.size();
  if (*open >= opt.max_connections) return false;
  sessions.emplace(*id, std::weak_ptr<Connection>());
  Metrics::ConnectionOpened(router->MetricServer());
  return true;
}

void HttpServer::Impl::Register(uint64_t id, std::weak_ptr<Connection> c) {
  std::lock_guard<std::mutex> lock(sessions_mutex);
  sessions[id] = std::move(c);
}

void HttpServer::Impl::Unregister(uint64_t id) {
  std::lock_guard<std::mutex> lock(sessions_mutex);
  if (sessions.erase(id) == 0) return;
  Metrics::ConnectionClosed(router->MetricServer());
  if (sessions.empty()) sessions_cv.notify_all();
}

void HttpServer::Impl::Accept(Acceptor& a) {
  // The only acceptor (contexts[0]) hands the connections round the session
  // threads; a session thread's own acceptor keeps those it takes.
  size_t i = first_session == 0 ? a.context : 1 + next_context++ % (contexts.size() - 1);
  auto self = shared_from_this();
  // The accept itself gives the peer's address: no look-up per connection.
  a.pending.emplace(contexts[i]->get_executor());
  a.socket.async_accept(*a.pending, a.pending_peer, [self, &a, i](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !a.socket.is_open()) return;
    if (ec) {
      // Typically out of descriptors: wait a little rather than spin.
      self->log->Printf("http: Accept error: %s; retrying in 50ms", LowerFirst(ec.message()).c_str());
      a.retry.expires_after(std::chrono::milliseconds(50));
      a.retry.async_wait([self, &a](beast::error_code e) {
        if (!e) self->Accept(a);
      });
      return;
    }
    Socket socket = std::move(*a.pending);
    a.pending.reset();
    self->Serve(std::move(socket), a.pending_peer, i);
    self->Accept(a);
  });
}

void HttpServer::Impl::Serve(Socket&& socket, const tcp::endpoint& peer, size_t i) {
  uint64_t id;
  size_t open;
  if (!Admit(&id, &open)) return Refuse(socket, peer, open);
  std::shared_ptr<Connection> c;
  try {
    c = tls.empty() ? MakePlainSession(shared_from_this(), id, std::move(socket), peer)
                    : MakeTlsSession(shared_from_this(), id, std::move(socket), peer, *tls[i]);
  } catch (const std::exception& e) {
    // Only this connection is lost; the accepting goes on.
    Unregister(id);
    log->Printf("http: connection error: %s; connection closed", e.what());
    return;
  }
  Register(id, c);
  // Posted even where this is the connection's thread: a failure in Begin
  // then ends that connection alone (RunContext), never the accepting.
  asio::post(contexts[i]->get_executor(), [c] { c->Begin(); });
}

// Over the cap a new connection is closed at once. One line a second at
// most says so, with the count of those refused since the last line: a
// flood of connections must not become a flood of log lines.
void HttpServer::Impl::Refuse(Socket& socket, const tcp::endpoint& peer, size_t open) {
  beast::error_code ec;
  std::string who = EndpointText(peer);
  socket.close(ec);
  auto now = Clock::now();
  uint64_t since;
  {
    std::lock_guard<std::mutex> lock(refusal_mutex);
    if (refusal_logged && now - *refusal_logged < std::chrono::seconds(1)) {
      ++refused_unlogged;
      return;
    }
    since = refused_unlogged;
    refused_unlogged = 0;
    refusal_logged = now;
  }
  if (since > 0) {
    log->Printf(
        "http: connection from %s refused: %llu connections open (limit %llu); %llu more refused since the "
        "last such line",
        who.c_str(), static_cast<unsigned long long>(open), static_cast<unsigned long long>(opt.max_connections),
        static_cast<unsigned long long>(since));
  } else {
    log->Printf("http: connection from %s refused: %llu connections open (limit %llu)", who.c_str(),
                static_cast<unsigned long long>(open), static_cast<unsigned long long>(opt.max_connections));
  }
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
  // Each session thread with its acceptor, or the only acceptor's thread
  // before the session threads.
  impl_->first_session = Platform::EachThreadAccepts() ? 0 : 1;
  for (size_t i = 0; i < n + impl_->first_session; ++i) {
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
  impl_->acceptors.clear();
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
  Impl& impl = *impl_;
  std::vector<std::unique_ptr<Impl::Acceptor>> acceptors;
  acceptors.push_back(std::make_unique<Impl::Acceptor>(*impl.contexts[0], 0));
  tcp::acceptor& first = acceptors[0]->socket;
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
    first.open(tcp::v6(), ec);
    if (!ec) first.set_option(asio::ip::v6_only(false), ec);
    if (ec) {  // no IPv6 on this host
      first.close(ec);
      ec = {};
      ep = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
      first.open(tcp::v4(), ec);
    }
  } else {
    tcp::resolver resolver(*impl.contexts[0]);
    auto results = resolver.resolve(host, port_text.empty() ? "0" : port_text, ec);
    if (ec) return fail("the host name does not resolve: ", ec);
    if (results.empty()) return refused("the host name does not resolve");
    ep = *results.begin();
    first.open(ep.protocol(), ec);
  }
  if (ec) return fail("no socket: ", ec);
  if (Platform::ListenerReusesAddress()) first.set_option(tcp::acceptor::reuse_address(true), ec);
  first.bind(ep, ec);
  if (ec) return fail("", ec);
  first.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("", ec);
  // Each further session thread waits on the same listening socket through
  // a descriptor of its own (one registration per thread's reactor). Whichever
  // thread comes free first takes the next connection; under load a thread's
  // next accept is ready at once, so the others are rarely woken in vain.
  for (size_t i = 1; impl.first_session == 0 && i < impl.contexts.size(); ++i) {
    acceptors.push_back(std::make_unique<Impl::Acceptor>(*impl.contexts[i], i));
    ec = Platform::DuplicateListener(first, ep.protocol(), acceptors.back()->socket);
    if (ec) return fail("no socket: ", ec);
  }
  // Where accepted connections inherit it, no-delay is set once here rather
  // than on each connection (once for all: the descriptors share the socket).
  if (Platform::AcceptedSocketsInheritTcpOptions()) {
    first.set_option(tcp::no_delay(true), ec);
    impl.listener_sets_no_delay = !ec;
    ec = {};
  }
  if (make_tls) {
    // One per session thread; the only acceptor's thread, where there is
    // one, has no TLS to do and gets none.
    impl.tls.resize(impl.contexts.size());
    for (size_t i = impl.first_session; i < impl.contexts.size(); ++i) {
      impl.tls[i] = make_tls();
      if (!impl.tls[i]) {
        impl.tls.clear();
        return refused("the TLS settings could not be made");
      }
    }
  }
  impl.listen_text = EndpointText(first.local_endpoint(ec));
  impl.acceptors = std::move(acceptors);
  return {};
}

uint16_t HttpServer::Port() const {
  beast::error_code ec;
  return impl_->acceptors.empty() ? 0 : impl_->acceptors[0]->socket.local_endpoint(ec).port();
}

void HttpServer::Start() {
  if (impl_->started || impl_->acceptors.empty()) return;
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
  for (auto& a : impl_->acceptors) {
    asio::post(*impl_->contexts[a->context], [impl, a = a.get()] { impl->Accept(*a); });
  }
}

Error HttpServer::Shutdown(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto impl = impl_;
  if (impl->stopped) return {};
  impl->shutting_down = true;
  // Each acceptor is closed on its own thread; once all are, no connection
  // is still being admitted.
  std::vector<std::future<void>> closing;
  for (auto& a : impl->acceptors) {
    auto close = [a = a.get()] {
      beast::error_code ec;
      a->socket.close(ec);
      a->retry.cancel();
    };
    if (!impl->started) {
      close();
      continue;
    }
    auto done = std::make_shared<std::promise<void>>();
    closing.push_back(done->get_future());
    asio::post(*impl->contexts[a->context], [close, done] {
      close();
      done->set_value();
    });
  }
  for (auto& f : closing) f.wait();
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
