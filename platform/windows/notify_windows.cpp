// The Windows service wrapper reports start-pending, running and
// stop-pending to the service control manager itself: nothing to add here.
#include "platform/notify.hpp"

namespace Calvorex::Platform {

Error NotifyReady() { return {}; }
Error NotifyStopping() { return {}; }

}  // namespace Calvorex::Platform
