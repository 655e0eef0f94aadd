// flatWorld.h - the start-up the scene benchmarks share: both grids, the object statics and flat
// ground (rock below layer 0, open from layer 0 up), made quietly.
#pragma once

#include <cstdint>

#include "bench/quiet.h"
#include "shared/objects/objectModel.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Bench {

/// Builds the grids and statics and paints flat ground; call once.
inline void MakeFlatWorld()
{
    Quietly([] {
        Grid::Setup<5>::Create();
        Grid::Setup<6>::Create();
        Grid::PrepareStores();
        Objects::InitStatics();
    });
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
}

} // namespace Bench
