// The operations of the API description: one table entry per route, in the
// document's path order, and the writers of the document's "paths" and
// "tags" members (docs.cpp puts them into the document). Adding a route to
// the description is one entry in the table of api_operations.cpp: its path
// parameters come from the braces of its path, a POST takes the conn body,
// and a response names a record of docs/api_definitions.cpp.
// The table is immutable after its first use; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace Calvorex::Json {
class Writer;
}

namespace Calvorex::Docs {

// The groups the viewer shows, in the order it shows them.
inline constexpr const char* kTagDirectory = "directory";
inline constexpr const char* kTagInventory = "inventory";
inline constexpr const char* kTagRemoteControl = "remote control";
inline constexpr const char* kTagMonitoring = "monitoring";

// A query parameter (optional, text).
struct DocQueryParam {
  const char* name;
  const char* description;
};

struct DocResponse {
  int status;
  const char* description;
  const char* schema;  // definition name without the "Calvorex." prefix
  bool array;
};

struct DocOperation {
  const char* method;  // "get", "post"
  const char* path;    // relative to basePath, path parameters in braces
  const char* tag;     // one of the kTag values
  const char* summary;
  const char* description;
  std::vector<DocResponse> responses;
  const char* item = nullptr;  // what {item} names on this route
  std::vector<DocQueryParam> query = {};
};

const std::vector<DocOperation>& ApiOperations();

// The names between braces in path, in order ("/ad/group/{grp}/addmember/{sam}"
// gives grp, sam). An unclosed brace ends the list.
std::vector<std::string_view> PathParamNames(std::string_view path);

// The description of a path parameter of op: op.item for {item}, a fixed
// text for the others; nullptr for a name without one.
const char* PathParamDescription(const DocOperation& op, std::string_view name);

// The "paths" object: every operation, the operations of one path under it.
void WritePaths(Json::Writer& w);

// The "tags" array: the kTag groups with their descriptions.
void WriteTags(Json::Writer& w);

}  // namespace Calvorex::Docs
