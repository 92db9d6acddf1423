// Static files from a folder, the way both servers serve "static": the
// request path (already unescaped by the router) is cleaned so that it can
// never leave the folder, a folder is answered with its index.html, and a
// file is sent with its content type, Last-Modified, conditional requests
// (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since) and a
// single byte range (If-Range by date). Thread-safe: no state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_types.hpp"

namespace Calvorex::Web {

// The GET "/*" handler serving folder (relative paths against the working
// directory). 404 {"message":"Not Found"} for anything that is not a file.
Handler StaticFiles(std::string folder);

// The reply for one existing regular file: status, headers and byte range.
Response ServeFile(const Request& req, const std::string& path);

// Content type from the file name's extension; empty when unknown.
std::string ContentTypeByName(std::string_view name);

// HTTP dates ("Mon, 02 Jan 2006 15:04:05 GMT"), whole seconds.
std::string FormatHttpDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace Calvorex::Web
