// grids.h - the coarse grid setup, created once per test program as start-up does, for the tests
// of the object model that read cell geometry.
#pragma once

#include "shared/sphereGrid/grid_setups.h"

namespace ObjectsTest {

/// Creates Grid::Setup<5> (and with it Grid::low) on the first call.
inline void EnsureGrids()
{
    static const bool created = [] {
        Grid::Setup<5>::Create();
        return true;
    }();
    (void)created;
}

} // namespace ObjectsTest
