// created_setups.h - the process-wide setups created once per test program, as start-up does.
#pragma once

#include "shared/sphereGrid/grid_setups.h"

namespace TestGrids {

/// Creates Grid::Setup<5> and Grid::Setup<6> on the first call.
inline void CreateSetups()
{
    static const bool created = [] {
        Grid::Setup<5>::Create();
        Grid::Setup<6>::Create();
        return true;
    }();
    (void)created;
}

} // namespace TestGrids
