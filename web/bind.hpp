// Request binding: the body of a POST decoded into a fresh record, with the
// error texts the portal has always received.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "web/http_types.hpp"

namespace Calvorex::Web {

struct BindError {
  int code = 400;
  std::string message;
  std::string internal;  // the decoder's own error text; empty: none
  bool has_internal = false;
  // "code=%d, message=%v, internal=%v" (internal written as <nil> when none).
  std::string Text() const;
};

// Maps a decoding error to the binding error (400).
BindError BindErrorFrom(const Json::ReadError& err);

// A request without a body binds nothing and succeeds. A JSON body
// (content type beginning with "application/json") is decoded as one value,
// the rest ignored. Any other content type with a body: 415.
template <class T>
std::optional<BindError> Bind(const Request& req, T& out) {
  if (req.body.empty() && !req.chunked) return std::nullopt;
  if (req.Header("Content-Type").rfind("application/json", 0) != 0) {
    return BindError{415, "Unsupported Media Type", "", false};
  }
  if (auto err = Json::FromJson(req.body, out, Json::Mode::kFirstValue)) return BindErrorFrom(err);
  return std::nullopt;
}

}  // namespace Calvorex::Web
