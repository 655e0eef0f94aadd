// phase.h - the game phase as the round engine changes it, with the time stamp of the change.
//
// The phase itself is RuntimeConfig::phase (both programs read it); the server adds the time
// stamp of its last change, from which the main loop times the command and animation phases.
// Announcing the change to the clients, the command-phase resets and the periodic snapshot come
// with the game state broadcasting; until then a change only sets phase and stamp.
//
// Invariant: phaseTimeStamp is the monotonic tick count (Timer::GetTicks) of the last ChangePhase,
// or of process start-up before the first one. Main thread only.
#pragma once

#include <cstdint>

#include "shared/runtimeConfig/runtimeConfig.h"

namespace Game {

/// Tick count of the last phase change.
extern std::uint64_t phaseTimeStamp;

/// Makes phase the current phase; window is the command-phase time window announced with it in
/// seconds (-1: none) or the animation speed of an animation phase.
void ChangePhase(RuntimeConfig::Phase phase, float window);

} // namespace Game
