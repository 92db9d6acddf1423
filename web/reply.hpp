// Reply writing shared by every handler: JSON with content type
// "application/json; charset=UTF-8", a newline after the text, HTML-safe
// escaping, two-blank indentation when the query has "pretty".
#pragma once

#include <string>
#include <string_view>

#include "calvorex/common_records.hpp"
#include "json/record.hpp"
#include "web/http_types.hpp"

namespace Calvorex::Web {

inline constexpr const char* kJsonContentType = "application/json; charset=UTF-8";
inline constexpr const char* kTextContentType = "text/plain; charset=UTF-8";

bool WantsPretty(const Request& req);

template <class T>
Response JsonReply(const Request& req, int status, const T& value) {
  Response r;
  r.status = status;
  r.content_type = kJsonContentType;
  Json::AppendJson(r.body, value, WantsPretty(req) ? 2 : 0);
  r.body.push_back('\n');
  return r;
}

// {"message": text} with the given status.
Response MessageReply(const Request& req, int status, std::string_view message);

Response TextReply(int status, std::string text);

// The framework's own error answers ({"message": text}, e.g. 404 "Not Found");
// a HEAD request gets the status alone.
Response ErrorReply(const Request& req, int status, std::string_view message);

}  // namespace Calvorex::Web
