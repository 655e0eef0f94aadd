// testSettings.cpp - the settings the self-tests read (see testSettings.h).
#include "server/selfTest/testSettings.h"

#include "shared/objects/ruleValues.h"

namespace Test {

Grid::TPlanetSettings InitialPlanetRecord()
{
    // The planet record's initial values are those its type declares; the settings tree loads a
    // planet file over them only outside test mode.
    return Grid::TPlanetSettings{};
}

ScopedUnitLimitsOff::ScopedUnitLimitsOff() : saved(Objects::GetRuleValues().unitLimitEnabled)
{
    Objects::GetRuleValues().unitLimitEnabled = false;
}

ScopedUnitLimitsOff::~ScopedUnitLimitsOff()
{
    Objects::GetRuleValues().unitLimitEnabled = saved;
}

} // namespace Test
