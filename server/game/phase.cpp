// phase.cpp - the phase change stand-in.
#include "server/game/phase.h"

#include "include/timer/timer.h"

namespace Game {

std::uint64_t phaseTimeStamp = 0;

void ChangePhase(RuntimeConfig::Phase phase, float window)
{
    (void)window; // announced to the clients once the state broadcasting exists
    RuntimeConfig::phase.store(phase);
    phaseTimeStamp = Timer::GetTicks();
}

} // namespace Game
