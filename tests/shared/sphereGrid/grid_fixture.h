// grid_fixture.h - the grids and stores the voxel, visibility and delta tests run on: created
// once per test program, with every family's change state and both stores reset per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace GridTest {

/// Builds the grid setups on first use (the program's start-up does this once).
inline void EnsureGrids() { TestGrids::CreateSetups(); }

/// The fine setup's pending flag of a family.
inline bool FamilyPending(unsigned family) { return Grid::Setup<6>::families[family].deltaPending != 0; }
/// The fine setup's change time of a family.
inline float FamilyTime(unsigned family) { return Grid::Setup<6>::families[family].changeTime; }

/// Every family of both setups not pending, time 0.
inline void ClearFamilyStates()
{
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        Grid::Setup<5>::families[f] = Grid::TFamilyState{0, 0.0f};
        Grid::Setup<6>::families[f] = Grid::TFamilyState{0, 0.0f};
    }
}

/// The families of the fine setup that are pending.
inline std::vector<unsigned> PendingFamilies()
{
    std::vector<unsigned> out;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (FamilyPending(f))
            out.push_back(f);
    return out;
}

/// Grids built, stores prepared (content Unknown), family states cleared.
class GridFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGrids();
        Grid::PrepareStores();
        ClearFamilyStates();
    }
};

} // namespace GridTest
