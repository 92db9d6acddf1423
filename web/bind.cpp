/*
 * Turns a JSON decoding error into the 400 that Bind reports, keeping the decoder's full text as
 * the internal part whatever the kind.
 */
#include "web/bind.hpp"

namespace Calvorex::Web {

std::string BindError::Text() const {
  return "code=" + std::to_string(code) + ", message=" + message + ", internal=" + (has_internal ? internal : "<nil>");
}

BindError BindErrorFrom(const Json::ReadError& err) {
  BindError b;
  b.code = 400;
  b.has_internal = true;
  b.internal = err.Text();
  switch (err.kind) {
    case Json::ReadError::Kind::kType:
      b.message = "Unmarshal type error: expected=" + err.expected + ", got=" + err.got + ", field=" + err.field +
                  ", offset=" + std::to_string(err.offset);
      break;
    case Json::ReadError::Kind::kSyntax:
      b.message = "Syntax error: offset=" + std::to_string(err.offset) + ", error=" + err.message;
      break;
    // A truncated text, for one, ends up here, so its message and internal part are the same.
    default:
      b.message = err.Text();
      break;
  }
  return b;
}

}  // namespace Calvorex::Web
