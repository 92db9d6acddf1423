// Handler constructors of the inventory endpoints. Each is called once while
// the routes are built, keeps its own copy of the configuration and returns
// the route's handler. Handlers block on the database; they share nothing
// with each other but that read-only copy.
#pragma once

#include "calvorex/config.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// GET /ls/asset/:item: the full record of the asset with that id.
Web::Handler GetAssetFullId(const ConfigStruct& cfg);

// GET /ls/assetname/:item: the full record of the asset with that name.
Web::Handler GetAssetFullName(const ConfigStruct& cfg);

}  // namespace Calvorex
