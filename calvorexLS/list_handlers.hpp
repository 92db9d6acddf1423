// Handler constructors of the asset lists. Each is called once while the
// routes are built, keeps its own copy of the configuration and returns the
// route's handler. Handlers block on the database; their replies are
// written piece by piece.
#pragma once

#include "calvorex/config.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// GET /ls/asset: every asset (LsAllAssetStruct).
Web::Handler GetAllAsset(const ConfigStruct& cfg);

// GET /ls/assetdetail: every asset with its details (LsAllAssetDetailStruct).
Web::Handler GetAllAssetDetail(const ConfigStruct& cfg);

}  // namespace Calvorex
