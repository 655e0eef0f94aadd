// startupState.h - the server's start-up state that the command line sets and the services read:
// ports, switches, identities, the world file to load, the server's random state and the
// semaphore the end of the main loop releases.
//
// Invariants:
//   1. The plain values hold their initial values until the command line changes them (basePort
//      10247, sessionPort 10248, remote control on and on IPv6, not offline, not empty, nothing
//      to load, programName "program").
//   2. LoadPath, LoopEnded and the random state are built by InitStartupState (called by the
//      composition root), not during static initialisation.
//   3. The version text of this build is versionText; the start-up log line uses shortVersion.
// Main thread only, except LoopEnded (released by the main thread, awaited by the shutdown).
#pragma once

#include <cstdint>

#include "include/general/semaphore.h"
#include "include/string/str_class.h"
#include "shared/uniqueID/uniqueID.h"

namespace Server {

inline constexpr const char* versionText = "Quorvane v0.3.28.352omts";
inline constexpr const char* shortVersion = "v0.3.28.352";
inline constexpr std::uint16_t defaultBasePort = 10247;

extern std::uint16_t basePort;        ///< information service; remote control on it plus three
extern std::uint16_t sessionPort;     ///< game session service
extern bool remoteControlEnabled;     ///< start the remote-control service
extern std::int32_t remoteControlIPv6; ///< 1: the remote control listens on ::1, 0: on 127.0.0.1
extern bool offline;                  ///< start no network service
extern bool startEmpty;               ///< do not generate the planet or spawn the Nexus
extern const char* programName;       ///< the program's file name, for the usage line
extern TUniqueID& worldID;            ///< the current world: the world values' id, which files and seeds read
extern TUniqueID serverID;            ///< this server run
extern std::uint32_t randomState;     ///< the server's own random choices
/// While set, the round timer does not force a new round (mainLoop.h, invariant 5); set at
/// start-up, by the session when the last player has left and by the session reset.
extern bool roundTimerPaused;

/// The host record the LAN announcement sends: server id, version text, base port (82 bytes).
struct THostBroadcastPacket {
    unsigned char serverID[16] = {}; ///< the server id's bytes
    char version[64] = {};           ///< zero-terminated version text, rest zero
    std::uint16_t port = 0;          ///< the base port
};
static_assert(sizeof(THostBroadcastPacket) == 82, "the host record travels raw");
extern THostBroadcastPacket hostRecord;

/// The world file to load after start-up (invariant 2).
StringTemplate<char16_t>& LoadPath();
/// Released once when the main loop ends (invariant 2).
System::Semaphore& LoopEnded();
/// Builds the state of invariant 2 and seeds the random state from the clock.
void InitStartupState();
/// Gives the current world a new id from the kernel's random source.
void NewWorldID();
/// Puts every value back to its initial value (tests).
void ResetStartupState();

} // namespace Server
