// runtimeConfig.h - what both game programs know about the current run: the per-user folder,
// relative names resolved inside it, the round and phase being played, and the test-mode flag.
//
// The per-user folder is the documents folder, then "My Games/Quorvane/" and the program name
// the program passes at start-up ("server", "client/player", "client/ai"), so the server and the
// two kinds of client keep separate logs, settings and saves.
//
// States of the folders: unset (both denote the working directory) -> set [InitConfigDir], once,
// on the main thread, before any ConfigFile and before other threads use them.
//
// Invariants:
//  1. After InitConfigDir, base() is the documents folder (an existing folder, or the process has
//     ended with a fatal assertion) and configDir() is the per-user folder, created with its
//     parents; configDir() is invalid only when that creation failed.
//  2. ConfigFile never returns an empty or relative path, nor one outside the per-user folder: an
//     absolute name, a name whose ".." components leave the folder, or a name it cannot place
//     inside a valid per-user folder is a fatal assertion. The named file need not exist.
//  3. '/' and '\' both separate components of the names taken here; results use '/'.
//  4. round, phase and testMode are written by the main thread and read by any thread; they are
//     atomics, so readers always see a whole value. testMode goes from false to true at most once.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "include/filesystem/folder.h"
#include "include/string/str_class.h"

/// The round counter with its sub-round (the extra Kelmite command sub-rounds); travels raw.
struct RoundNumber {
    std::uint32_t round = 0;    ///< the round
    std::uint32_t subRound = 0; ///< extra Kelmite command sub-round within the round, 0 when none

    /// round and subRound in unsigned decimal joined by a comma ("12,0").
    StringTemplate<char> ToString() const;
};
static_assert(sizeof(RoundNumber) == 8 && std::is_trivially_copyable_v<RoundNumber>, "raw 8-byte wire form");

namespace RuntimeConfig {

/// The game phases; the value travels in messages and files.
enum class Phase : std::int32_t {
    CommandPhase = 0,
    KelmiteCommandPhase = 1,
    StructurePhase = 2,
    AttackPhase = 3,
    MovementPhase = 4,
    KelmitePhase = 5,
    AnimationPhase = 6,
    EndOfGame = 7,
    Uninitialized = 8,
};

/// The phase's name ("CommandPhase" ...); "<Invalid Enumeration Value>" outside 0 to 8.
const char* PhaseName(Phase phase);

/// The phases in which the server takes a faction request: a round being resolved refuses it
/// ("Cannot connect (<phase>) right now"), and a client may ask again once the round is done.
constexpr bool JoinPhase(Phase phase)
{
    return phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase || phase == Phase::AnimationPhase ||
        phase == Phase::EndOfGame;
}

/// How doomsday explosions are treated, a game rule kept as a setting; the value is the setting's.
enum class DoomsdayWeapons : std::int32_t {
    Expose = 0,   ///< made visible to every faction
    Conceal = 1,  ///< treated like normal weapons
    Disallow = 2, ///< doomsday weapons may not fire
};

/// The user's documents folder after InitConfigDir (built on first use at the working directory).
FileSystem::Folder& base();
/// The per-user folder after InitConfigDir (built on first use at the working directory).
FileSystem::Folder& configDir();

/// Sets base() and configDir() for the program name (which may hold '/') and creates the
/// per-user folder; no documents folder is a fatal assertion (invariant 1).
void InitConfigDir(const StringTemplate<char>& programName);

/// The full path of a relative file or folder name inside the per-user folder (invariant 2).
StringTemplate<char16_t> ConfigFile(StringTemplate<char16_t> name);

/// The round being played; zero at start (invariant 4).
extern std::atomic<RoundNumber> round;
/// The current game phase; CommandPhase at start (invariant 4).
extern std::atomic<Phase> phase;
/// The server runs its self-tests: the game log then keeps only errors, on the console (invariant 4).
extern std::atomic<bool> testMode;

} // namespace RuntimeConfig
