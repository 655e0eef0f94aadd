// selfTestWorld.h - the grid start-up of the self-tests' suite, run once per program as the
// server's start-up runs it (grids, cell map, voxel stores, map resources), then the object
// model's set-up.
#pragma once

#include "shared/sphereGrid/startup.h"
#include "support/objects/objectStatics.h"

namespace SelfTestSupport {

inline void EnsureStartup()
{
    static const bool done = [] {
        Grid::Create0();
        ObjectsTest::EnsureObjectStatics();
        return true;
    }();
    (void)done;
}

} // namespace SelfTestSupport
