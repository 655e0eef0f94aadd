// testSettings.h - the one place where the self-tests read the server's settings, so a change of
// where the settings live touches only this file.
//
// Promise: InitialPlanetRecord is the planet settings record as the settings tree starts it out
// (atmosphere density 0.5, inner core Granite, core Granite, mountain top Grass, mountain type
// Unknown, snow height 5, liquid Water with a Sand outline at level 0), with noise layers of
// their constructed values.
#pragma once

#include "shared/sphereGrid/planet.h"

namespace Test {

Grid::TPlanetSettings InitialPlanetRecord();

} // namespace Test
