// grids.h - the grid setups, created once per test program as start-up does, for the tests of
// the object model that read cell geometry.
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

/// Creates both setups (Grid::low and Grid::high) on the first call: what sight and the voxel
/// queries read.
inline void EnsureBothGrids()
{
    EnsureGrids();
    static const bool created = [] {
        Grid::Setup<6>::Create();
        return true;
    }();
    (void)created;
}

} // namespace ObjectsTest
