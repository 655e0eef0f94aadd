// phase.h - the game phase as the round engine changes it, with the time stamp of the change,
// and the description of the running game (game info).
//
// The phase itself is RuntimeConfig::phase (both programs read it); the server adds the time
// stamp of its last change, from which the main loop times the command and animation phases.
// ChangePhase is the only writer of the phase during play (the session's close resets it).
//
// Promises:
//   1. ChangePhase logs the change (Debug), sends Protocol::PhaseChange {phase, round, window}
//      to every session peer of user level 1 and above, then stores phase and stamp.
//   2. Entering AnimationPhase with Server/saveEveryNRounds n > 0, sub-round 0 and (round + 1) a
//      multiple of n writes the automatic snapshot with the round counter raised by one for the
//      write (the snapshot carries the next round's number); the counter is back afterwards.
//   3. Entering a command phase gives every faction (Nexus first) its per-round reset.
//   4. PublishGameInfo copies FillGameInfo's result under a small mutex; PublishedGameInfo
//      answers the last copy from any thread (the information service's and the AI's senders
//      read it off the main thread).
//
// Invariant: phaseTimeStamp is the monotonic tick count (Timer::GetTicks) of the last ChangePhase,
// or of process start-up before the first one. Main thread only, but PublishedGameInfo.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/protocol/session_messages.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Objects {
class Faction;
}

namespace Evolver::CoreDetails {
/// The per-round faction reset: the gained-visual and lost-visual time tables emptied (each
/// back to four empty slots). Run by the evolvers' BeginRound, by every change to a command
/// phase (promise 3) and by the session's restart.
void BeginFactionRound(const std::shared_ptr<Objects::Faction>& faction);
} // namespace Evolver::CoreDetails

namespace Game {

/// Tick count of the last phase change.
extern std::uint64_t phaseTimeStamp;

/// Makes phase the current phase (promises 1 to 3); window is the command-phase time window in
/// seconds (-1: none) or the animation speed of an animation phase.
void ChangePhase(RuntimeConfig::Phase phase, float window);

/// Describes the running game: phase, clients, factions (+1 with the AI player), round, world id,
/// goal and the rule flags or-ed with the supported factions.
void FillGameInfo(Protocol::GameInfo& info);

/// Copies FillGameInfo's result for other threads (promise 4); once per main-loop pass.
void PublishGameInfo();
/// The last published copy (any thread).
Protocol::GameInfo PublishedGameInfo();

} // namespace Game
