// The process-wide configuration as the fuzz targets see it: cmd/program.cpp
// (the service's lifecycle, which holds the real one) is not linked into
// them. Empty settings: the platform defaults apply where code reads it.
#include "calvorex/config.hpp"

namespace Calvorex {

const ConfigStruct& ProcessConfig() {
  static const ConfigStruct config;
  return config;
}

}  // namespace Calvorex
