// The route tables of both HTTP servers, in one place. Each route is one
// line: method, path, handler constructor. Handler constructors are called
// once here, when the routes are built; those that need the configuration
// get a copy of it.
#pragma once

#include <memory>

#include "calvorex/config.hpp"
#include "web/router.hpp"

namespace Calvorex {

// The API server: static files for any other GET, the group "/api/" +
// apiversion with SSLMutualAuth, and the API routes in it.
std::shared_ptr<Web::Router> MakeApiRouter(const ConfigStruct& config);

// The manager server: basic authentication in front of every request,
// static files, and the monitoring routes and the API description viewer.
std::shared_ptr<Web::Router> MakeManagerRouter(const ConfigStruct& config);

// GET "/" of the API group: "Welcome to api!\n" as text/plain.
Web::Handler Welcome();

}  // namespace Calvorex
