// Activating and ending forwardings, and the session table's start-up and
// stop commands. Thread-safe: every table change holds the lock of the
// session table (calvorex/nat_sessions.hpp); probes run outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "calvorex/config.hpp"
#include "calvorex/error.hpp"
#include "calvorex/nat_sessions.hpp"

namespace Calvorex {

class Forwarder;

// Replaces the pair's session by a new one (new UUID, current time, at the
// end of the table), saves the state file, then opens the forwarder. Returns
// the log text of the outcome and, when the listener could not be opened,
// the forwarder's error (the record stays, already saved).
std::pair<std::string, Error> NatActivation(const ConfigStruct& cfg, const std::string& itemName, int64_t itemPort,
                                            const std::string& bindIP, int64_t bindPort);

// The same as a step of the caller's change of the held table.
std::pair<std::string, Error> NatActivation(NatTable::Locked& table, const ConfigStruct& cfg,
                                            const std::string& itemName, int64_t itemPort, const std::string& bindIP,
                                            int64_t bindPort);

// Hands a running forwarder to its context: the listener is closed the
// moment the context is cancelled (before the cancel call returns), so a
// re-activation of the pair can reuse the port at once. Relayed
// connections go on until one side closes them.
void NatExec(const std::shared_ptr<CancelContext>& ctx, std::shared_ptr<Forwarder> forwarder);

// "load", "restore" or "save"; any other command does nothing.
void NatPortManager(const std::string& cmd, const ConfigStruct& cfg);

// Saved sessions whose targets are probed at the same time during "restore".
inline constexpr size_t kRestoreParallelProbes = 32;

}  // namespace Calvorex
