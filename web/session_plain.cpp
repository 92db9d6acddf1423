// The plain-HTTP connection: Session over the bare socket.
#include "web/session.hpp"

namespace Calvorex::Web {

template <>
Socket Session<Socket>::MakeStream(Socket&& socket, asio::ssl::context*) {
  // The context is ignored; MakePlainSession passes null for it.
  return Socket(std::move(socket));
}

template <>
void Session<Socket>::Begin() {
  if (server_->shutting_down) return;  // dropped: the destructor unregisters
  ReadRequest(true);
}

template <>
bool Session<Socket>::StartShutdown() {
  // False: no closing exchange was begun here, so no later step will close the socket, unlike the
  // TLS version.
  return false;
}

// Must follow the specializations above, which have to be declared before anything instantiates
// those members.
template class Session<Socket>;

std::shared_ptr<Connection> MakePlainSession(std::shared_ptr<HttpServer::Impl> server, uint64_t id, Socket&& socket,
                                             const tcp::endpoint& peer) {
  return std::make_shared<Session<Socket>>(std::move(server), id, std::move(socket), peer, nullptr);
}

}  // namespace Calvorex::Web
