// Request-path helpers shared by the router and the static files: percent
// unescaping, splitting into segments (an encoded slash stays inside its
// segment) and cleaning of "." and ".." segments. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Calvorex::Web {

// %XX unescaping of a path ('+' stays a plus). nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view raw);

// "/a/b%2Fc/" -> {"a", "b/c", ""}. The leading slash is dropped; every other
// slash separates two segments, so a trailing slash gives an empty last
// segment. nullopt on a malformed escape.
std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path);

// Lexical cleaning of a rooted path: "/" + p with ".", ".." and repeated
// slashes resolved; the result always starts with "/" and never climbs above
// it ("/../x" -> "/x").
std::string CleanPath(std::string_view p);

}  // namespace Calvorex::Web
