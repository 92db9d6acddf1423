// The operations of the API description, one entry per route, in the
// document's path order. Written into "paths" by docs.cpp.
#pragma once

#include <vector>

namespace Calvorex::Docs {

struct DocParam {
  const char* name;
  const char* in;  // "path" or "body"
  const char* type;  // path parameters: "string" or "integer"
  const char* description;
};

struct DocResponse {
  int status;
  const char* description;
  const char* schema;  // definition name without the "Calvorex." prefix
  bool array;
};

struct DocOperation {
  const char* path;  // relative to basePath, parameters in braces
  const char* method;  // "get", "post"
  const char* summary;
  const char* description;
  std::vector<DocParam> params;
  std::vector<DocResponse> responses;
};

const std::vector<DocOperation>& ApiOperations();

}  // namespace Calvorex::Docs
