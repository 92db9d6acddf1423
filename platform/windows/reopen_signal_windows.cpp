#include "platform/reopen_signal.hpp"

namespace Calvorex::Platform {

// Windows has no reopen signal: the request never comes.
void OnReopenSignal(std::function<void()>) {}

}  // namespace Calvorex::Platform
