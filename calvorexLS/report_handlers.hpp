// Handler constructors of the inventory reports. Each is called once while
// the routes are built, keeps its own copy of the configuration and returns
// the route's handler. Handlers block on the database; their replies are
// written piece by piece.
#pragma once

#include "calvorex/config.hpp"
#include "web/http_types.hpp"

namespace Calvorex {

// GET /ls/sameSerialNum: pairs of assets sharing a serial number.
Web::Handler GetSameSerialNum(const ConfigStruct& cfg);
// GET /ls/verifyAntivirus/:item: PCs with how many antivirus products are
// active (item "1") or not (item "0").
Web::Handler GetVerifyAntivirus(const ConfigStruct& cfg);
// GET /ls/InfoSpeedTest: every speed-test registry value.
Web::Handler GetSpeedTest(const ConfigStruct& cfg);
// GET /ls/SpeedTestAllInfo: every asset with its speed-test values.
Web::Handler GetSpeedTestAllInfo(const ConfigStruct& cfg);
// GET /ls/SoftwareAllInfo: every installed software product of every asset.
Web::Handler GetSoftwareAllInfo(const ConfigStruct& cfg);

}  // namespace Calvorex
