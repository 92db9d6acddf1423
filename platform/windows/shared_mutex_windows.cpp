/*
 * Backs SharedMutex with a Windows slim reader/writer lock kept in state_ itself, so there is no
 * handle to create or close.
 */
#include "platform/shared_mutex.hpp"

#include <windows.h>

namespace Calvorex::Platform {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "SharedMutex stores an SRWLOCK in one pointer");

// state_ must start as null, the same bits as SRWLOCK_INIT, and stay at one address while the lock
// is in use.
PSRWLOCK Srw(void** state) { return reinterpret_cast<PSRWLOCK>(state); }

}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(&state_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&state_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(&state_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(&state_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(&state_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(&state_)); }

}  // namespace Calvorex::Platform
