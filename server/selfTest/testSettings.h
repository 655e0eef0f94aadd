// testSettings.h - the one place where the self-tests read the server's settings, so a change of
// where the settings live touches only this file.
//
// Promises:
//   1. InitialPlanetRecord is the planet settings record as the settings tree starts it out
//      (atmosphere density 0.5, inner core Granite, core Granite, mountain top Grass, mountain
//      type Unknown, snow height 5, liquid Water with a Sand outline at level 0), with noise
//      layers of their constructed values.
//   2. ScopedUnitLimitsOff switches the unit limits off for its lifetime and restores the switch
//      after: test mode reads no settings file, and limits of 0 (the built-in default of every
//      type) would refuse every vehicle the production test queues.
#pragma once

#include "shared/sphereGrid/planet.h"

namespace Test {

Grid::TPlanetSettings InitialPlanetRecord(); ///< promise 1

/// Promise 2.
class ScopedUnitLimitsOff {
public:
    ScopedUnitLimitsOff();
    ~ScopedUnitLimitsOff();
    ScopedUnitLimitsOff(const ScopedUnitLimitsOff&) = delete;
    ScopedUnitLimitsOff& operator=(const ScopedUnitLimitsOff&) = delete;

private:
    bool saved; ///< the switch as found
};

} // namespace Test
