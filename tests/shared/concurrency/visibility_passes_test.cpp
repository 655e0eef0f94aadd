// The parallel passes of the visibility state and the delta builder under ThreadSanitizer: the
// per-cell checks of every family and the per-voxel delta step with a view share only their
// changed flag.
#include <gtest/gtest.h>

#include <memory>

#include "shared/protocol/family_delta.h"
#include "shared/sphereGrid/visibility.h"
#include "tests/shared/sphereGrid/grid_fixture.h"

namespace {

using GridTest::GridFixture;

TEST_F(GridFixture, ChecksAndDeltasOfEveryFamilyRunInParallel)
{
    auto view = std::make_unique<Grid::VisibilityState>();
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        const Grid::VisibilityState::TVisibleRange r{Grid::FineFamilyFirstCell(f) + f * 7, 0, 32};
        view->AddVisibleRanges(&r, 1, f % 2 ? 1 : -1);
    }
    view->ProcessChangedFamilies(1.0f);
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        EXPECT_EQ(view->families[f].changed, f % 2 ? 1 : 0) << f;

    Grid::WorldData known;
    Protocol::WorldDelta delta;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        Protocol::BuildFamilyDelta(view.get(), known, delta, static_cast<std::uint8_t>(f), false, f == 40,
                                   Protocol::DeltaMode::Difference);
        std::uint64_t total = 0;
        for (const auto& b : delta.types)
            total += b.count;
        EXPECT_EQ(total, std::uint64_t{Grid::FineFamilyCellCount(f)} * 32);
    }
}

} // namespace
