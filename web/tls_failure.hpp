// Why a TLS handshake failed, as the metrics name it, from the error the
// handshake ended with.
#pragma once

#include <boost/system/error_code.hpp>

#include "calvorex/metrics.hpp"

namespace Calvorex::Web {

Metrics::TlsFailure TlsFailureOf(const boost::system::error_code& ec);

}  // namespace Calvorex::Web
