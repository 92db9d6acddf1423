// The API description viewer on the manager server (GET /swagger/*):
// doc.json is the registered document, index.html the viewer's page set to
// load doc.json from the same folder, the viewer's own files come from the
// binary; any other name is 404 "404 page not found". Thread-safe.
#pragma once

#include <string>

#include "web/http_types.hpp"

namespace Calvorex::Docs {

Web::Handler SwaggerViewer();

// The viewer's page.
const std::string& IndexPage();

}  // namespace Calvorex::Docs
