// startupState.cpp - the start-up state.
#include "server/settings/startupState.h"

#include "include/timer/timer.h"
#include "shared/objects/worldValues.h"

namespace Server {

std::uint16_t basePort = defaultBasePort;
std::uint16_t sessionPort = defaultBasePort + 1;
bool remoteControlEnabled = true;
std::int32_t remoteControlIPv6 = 1;
bool offline = false;
bool startEmpty = false;
const char* programName = "program";
// NewWorldID and ResetStartupState write through this reference, so a new or cleared id is at once
// the one the world values hold.
TUniqueID& worldID = Objects::GetWorldValues().worldID; // one id, never a copy that drifts
TUniqueID serverID;
std::uint32_t randomState = 0;
bool roundTimerPaused = true;
THostBroadcastPacket hostRecord;

StringTemplate<char16_t>& LoadPath()
{
    static StringTemplate<char16_t> path;
    return path;
}

System::Semaphore& LoopEnded()
{
    // The count starts at 0, so a wait blocks until something has released the semaphore.
    static System::Semaphore loopEnded(0);
    return loopEnded;
}

void InitStartupState()
{
    // Both results are dropped; the calls only force the two function statics to be constructed
    // here instead of at some later first use.
    LoadPath();
    LoopEnded();
    randomState = System::TakeTimeSeed();
}

void NewWorldID()
{
    TUniqueID::Generate(worldID);
}

void ResetStartupState()
{
    basePort = defaultBasePort;
    sessionPort = defaultBasePort + 1;
    remoteControlEnabled = true;
    remoteControlIPv6 = 1;
    offline = false;
    startEmpty = false;
    programName = "program";
    worldID = TUniqueID{};
    LoadPath() = StringTemplate<char16_t>();
}

} // namespace Server
