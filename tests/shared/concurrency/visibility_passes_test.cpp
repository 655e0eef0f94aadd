// The parallel passes of the visibility state and the delta builder under ThreadSanitizer: the
// per-cell checks of every family and the per-voxel delta step with a view share only their
// changed flag; ranges added and listed cells checked one family a pool block leave what the
// serial calls leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "include/general/parallel_loop.h"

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

/// Two states alike: every entry and family record.
void ExpectSameState(const Grid::VisibilityState& a, const Grid::VisibilityState& b, const char* when)
{
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        EXPECT_EQ(a.families[f].dirty, b.families[f].dirty) << when << ", family " << f;
        EXPECT_EQ(a.families[f].changed, b.families[f].changed) << when << ", family " << f;
        EXPECT_EQ(a.families[f].changeTime, b.families[f].changeTime) << when << ", family " << f;
    }
    EXPECT_EQ(std::memcmp(a.stacks.pointer(), b.stacks.pointer(), a.stacks.GetContentSize()), 0) << when;
}

TEST_F(GridFixture, FamilyRangesAndListedChecksOnAPoolLeaveWhatTheSerialCallsLeave)
{
    // Lists of ranges as new units' sight volumes give them (a stack and its neighbours, five
    // layers), over every family, with empty ranges among them; then a third of them taken back.
    std::vector<std::vector<Grid::VisibilityState::TVisibleRange>> lists;
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int k = 0; k < 6000; ++k) {
        const std::uint32_t cell = (next() << 15 | next()) % Grid::fineCellCount;
        const std::uint32_t from = next() % 28;
        std::vector<Grid::VisibilityState::TVisibleRange> list{{cell, from, from + (k % 50 ? 5u : 0u)}};
        const BaseGrid::TNeighbors& around = Grid::FineNeighbors(cell);
        for (std::uint8_t a = 0; a < around.count; ++a)
            list.push_back({around.cell[a], from, from + 5});
        // Every fifth family stays clean, so the checked families are not all of them.
        if (std::none_of(list.begin(), list.end(), [](const auto& r) { return Grid::FineFamilyOf(r.cell) % 5 == 2; }))
            lists.push_back(list);
    }
    auto serial = std::make_unique<Grid::VisibilityState>();
    auto spread = std::make_unique<Grid::VisibilityState>();
    System::ParallelLoop pool(4, false);
    const auto addSpread = [&](std::size_t begin, std::size_t step, std::int16_t change) {
        pool.Run(BaseGrid::NumFamilies * System::ParallelLoop::defaultBlockSize,
                 [&](std::uint64_t block, std::uint64_t, std::uint64_t) {
                     const auto family = static_cast<unsigned>(block / System::ParallelLoop::defaultBlockSize);
                     for (std::size_t k = begin; k < lists.size(); k += step)
                         spread->AddFamilyRanges(family, lists[k].data(), lists[k].size(), change);
                 });
    };
    for (const auto& list : lists)
        serial->AddVisibleRanges(list.data(), list.size(), 1);
    addSpread(0, 1, 1);
    ExpectSameState(*serial, *spread, "added");
    // A sphere: its families are checked whole, beside the listed ones.
    const GridSetup<6>::CellIdI centre{Grid::FineFamilyFirstCell(12) + 500, 0};
    serial->AddSensorSphere(centre, 3.0f);
    spread->AddSensorSphere(centre, 3.0f);
    serial->ProcessChangedFamilies(2.0f);
    spread->ProcessChangedFamilies(2.0f, &pool);
    ExpectSameState(*serial, *spread, "checked");

    for (std::size_t k = 1; k < lists.size(); k += 3)
        serial->AddVisibleRanges(lists[k].data(), lists[k].size(), -1);
    addSpread(1, 3, -1);
    serial->ProcessChangedFamilies(3.0f);
    spread->ProcessChangedFamilies(3.0f, &pool);
    ExpectSameState(*serial, *spread, "taken back");

    // The pending lists the checks left: sighted cells without a sensor still differ next time.
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        const Grid::VisibilityState::TVisibleRange one{Grid::FineFamilyFirstCell(f), 0, 1};
        serial->AddVisibleRanges(&one, 1, 0);
        spread->AddFamilyRanges(f, &one, 1, 0);
    }
    serial->ProcessChangedFamilies(4.0f);
    spread->ProcessChangedFamilies(4.0f, &pool);
    ExpectSameState(*serial, *spread, "again");
    std::uint64_t changed = 0;
    for (const auto& family : spread->families)
        changed += family.changed;
    EXPECT_GT(changed, 0u);
}

} // namespace
