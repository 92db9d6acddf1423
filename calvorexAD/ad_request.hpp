// The common start of every directory handler: the path parameters, then
// the body bound into a fresh GetInput.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calvorex/common_records.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

inline constexpr const char* kNotAcceptable = "Message not acceptable";

// The 406 reply "ERROR: Message not acceptable [<name> holds a control
// character]" for the first value that holds a character no PowerShell
// command text may take (ControlCharacterIn), before any host is started;
// nothing when all are clean. values: (name, value) pairs.
std::optional<Web::Response> RefuseControlCharacters(
    const Web::Request& req, std::initializer_list<std::pair<const char*, const std::string*>> values);

// Reads the named path parameters in order into values and binds the body
// into in. Returns the 406 reply when a parameter is empty, the body cannot
// be bound, or a parameter, adserver, aduser or adpassword holds a control
// character (RefuseControlCharacters); nothing when the request is accepted.
std::optional<Web::Response> AcceptDirectoryRequest(const Web::Request& req, std::initializer_list<const char*> params,
                                                    std::vector<std::string>& values, GetInput& in);

}  // namespace Calvorex
