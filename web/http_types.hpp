// What a handler sees and returns. Handlers are pure functions from request to
// reply; they never touch sockets. A handler may block (child processes,
// queries, probes): the server runs it off the I/O threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Calvorex::Web {

struct Request {
  std::string method;                                        // "GET", "POST", ...
  std::string target;                                        // path and query as received
  std::string path;                                          // unescaped path without the query
  std::string query;                                         // raw query string (after '?'), may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;
  bool chunked = false;                       // the body came with chunked transfer encoding
  std::map<std::string, std::string> params;  // path parameters by name
  std::string peer_common_name;               // client certificate's subject CN (TLS only)
  bool has_peer_certificate = false;
  // Values that middleware stores with the request on its way to the
  // handler (mutable: the chain passes the request as const).
  mutable std::map<std::string, std::shared_ptr<const std::string>> context;
  // The client certificate (PEM), shared by the requests of one connection.
  std::shared_ptr<const std::string> peer_certificate_pem;
  std::string remote_address;  // "ip:port" of the peer
  // The id the reply carries in X-Request-Id: the caller's own when it sent
  // a usable one, else a new one.
  std::string request_id;

  // Header value by name (case-insensitive), empty when absent.
  std::string Header(std::string_view name) const;
  // Path parameter by name, empty when absent.
  std::string Param(const std::string& name) const;
  // First value of a query parameter (unescaped); has tells whether present.
  std::string Query(std::string_view name, bool* has = nullptr) const;
};

enum class StreamStep { kMore, kDone, kAbort };

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  bool head_only = false;                                    // answer without a body (HEAD error replies)
  // Set by the static-file handler: serve this file (with Range and
  // conditional-request support) instead of body.
  std::string file_path;
  // Static data sent instead of body when not empty (embedded files); it
  // must outlive the reply.
  std::string_view body_view;
  uint64_t file_offset = 0;  // first byte of file_path to send
  int64_t file_length = -1;  // bytes to send; -1: to the end of the file
  // A body produced piece by piece (sent with chunked transfer encoding):
  // called on a worker thread, appends the next piece to out (sent also
  // with kDone, as the last piece) and says whether more follows. The next call comes only after the previous piece
  // was written to the socket, so a client that stops reading holds at most
  // one piece in memory. kAbort (a failure after the status was sent) closes
  // the connection without the final chunk, so the client sees the reply is
  // incomplete. Empty: not streamed.
  std::function<StreamStep(std::string& out)> stream;
};

using Handler = std::function<Response(const Request&)>;

// A middleware wraps the next handler of the chain.
using Middleware = std::function<Response(const Request&, const Handler& next)>;

}  // namespace Calvorex::Web
