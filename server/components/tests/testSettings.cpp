// testSettings.cpp - the settings the self-tests read (see testSettings.h).
#include "server/components/tests/testSettings.h"

namespace Test {

Grid::TPlanetSettings InitialPlanetRecord()
{
    // The planet record's initial values are those its type declares; the settings tree loads a
    // planet file over them only outside test mode.
    return Grid::TPlanetSettings{};
}

} // namespace Test
