// The common start of every directory handler: the path parameters, then
// the body bound into a fresh GetInput.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "calvorex/common_records.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

inline constexpr const char* kNotAcceptable = "Message not acceptable";

// Reads the named path parameters in order into values and binds the body
// into in. Returns the 406 reply when a parameter is empty or the body
// cannot be bound, nothing when the request is accepted.
std::optional<Web::Response> AcceptDirectoryRequest(const Web::Request& req,
                                                    std::initializer_list<const char*> params,
                                                    std::vector<std::string>& values, GetInput& in);

}  // namespace Calvorex
