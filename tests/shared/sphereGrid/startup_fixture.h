// startup_fixture.h - grid start-up once per test program, as each program does at its start.
#pragma once

#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace StartupTest {

constexpr std::uint32_t coarseCells = GridSetup<5>::CellCount; ///< 10892
constexpr std::uint32_t fineCells = GridSetup<6>::CellCount;   ///< 43562

/// The fine neighbours of a fine cell.
inline const BaseGrid::TNeighbors& Neighbours(std::uint32_t cell)
{
    return Grid::Setup<6>::grid.cells[cell].neighbors;
}

/// The coarse neighbours of a coarse cell.
inline const BaseGrid::TNeighbors& CoarseNeighbours(std::uint32_t cell)
{
    return Grid::Setup<5>::grid.cells[cell].neighbors;
}

/// The centre fine cell of a coarse cell.
inline std::uint32_t Centre(std::uint32_t cell)
{
    return Grid::Setup<5>::grid.cells[cell].higherEquivalent;
}

/// Runs Grid::Create0 on the first call only.
inline void EnsureStarted()
{
    static const bool started = [] {
        Grid::Create0();
        return true;
    }();
    (void)started;
}

} // namespace StartupTest
