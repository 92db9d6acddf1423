/*
 * Builds message and text replies in memory for the caller to send.
 */
#include "web/reply.hpp"

namespace Calvorex::Web {

bool WantsPretty(const Request& req) {
  bool has = false;
  // Only the flag counts; the parameter's value is discarded.
  req.Query("pretty", &has);
  return has;
}

Response MessageReply(const Request& req, int status, std::string_view message) {
  return JsonReply(req, status, OutputMessage{std::string(message)});
}

Response TextReply(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = kTextContentType;
  r.body = std::move(text);
  return r;
}

Response ErrorReply(const Request& req, int status, std::string_view message) {
  Response r = MessageReply(req, status, message);
  // The JSON text stays in r.body; ReplyWriter sees head_only and sends a length of 0 without it.
  r.head_only = req.method == "HEAD";
  return r;
}

}  // namespace Calvorex::Web
