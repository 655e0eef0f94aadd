// Visibility state: the check lock, sensor ranges and the sighted rule, which families a check
// reports, sensor spheres, and resource discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <vector>

#include "shared/sphereGrid/visibility.h"
#include "tests/shared/sphereGrid/grid_fixture.h"

namespace {

using Grid::VisibilityState;
using GridTest::GridFixture;
using Range = VisibilityState::TVisibleRange;

/// The randomised comparisons' draws: a seeded linear congruential generator, so a failing run
/// repeats.
struct Draws {
    std::uint32_t seed;
    std::uint32_t operator()(std::uint32_t bound)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    }
};

/// A state on the heap, as a faction holds it (it is several megabytes).
std::unique_ptr<VisibilityState> NewState() { return std::make_unique<VisibilityState>(); }

/// A fine cell of the family.
std::uint32_t CellOf(unsigned family) { return Grid::FineFamilyFirstCell(family) + 17; }

TEST(VisibilityStateShape, NewStateIsZeroAndNeverCopied)
{
    static_assert(!std::is_copy_constructible_v<VisibilityState> && !std::is_copy_assignable_v<VisibilityState>,
                  "a faction's sight is never copied");
    const auto s = NewState();
    EXPECT_EQ(s->lockLevel, 0u);
    EXPECT_EQ(s->resourceKnown.Count(), 10892u);
    EXPECT_EQ(s->stacks.Count(), 43562u);
    for (const auto& f : s->families)
        EXPECT_TRUE(f.changeTime == 0 && f.changed == 0 && f.dirty == 0);
    for (const auto& column : s->stacks)
        for (const auto& e : column.entries)
            ASSERT_TRUE(e.count == 0 && e.visible == 0 && e.sighted == 0);
}

TEST_F(GridFixture, SixteenNestedLocksCheckOnceAtTheLastUnlock)
{
    auto s = NewState();
    for (int i = 0; i < 16; ++i)
        s->LockChangeChecking();
    const Range r{CellOf(3), 0, 4};
    s->AddVisibleRanges(&r, 1, 1);
    for (int i = 0; i < 15; ++i) {
        s->UnlockChangeChecking(1.0f);
        ASSERT_EQ(s->families[3].changed, 0) << "checked early, at level " << s->lockLevel;
    }
    s->UnlockChangeChecking(2.5f);
    EXPECT_EQ(s->lockLevel, 0u);
    EXPECT_EQ(s->families[3].changed, 1);
    EXPECT_EQ(s->families[3].changeTime, 2.5f);
    EXPECT_EQ(s->families[3].dirty, 0);
    EXPECT_EQ(s->stacks[CellOf(3)].entries[0].visible, 1);
}

using GridDeathTest = GridFixture;

TEST_F(GridDeathTest, LockLevelStaysWithinSixteen)
{
    auto s = NewState();
    EXPECT_DEATH(s->UnlockChangeChecking(0.0f), "\\(lockLevel\\)>\\(0\\)");
    for (int i = 0; i < 16; ++i)
        s->LockChangeChecking();
    EXPECT_DEATH(s->LockChangeChecking(), "\\(lockLevel\\)<\\(16\\)");
}

TEST_F(GridFixture, VisibleRangesCountAndSight)
{
    auto s = NewState();
    const std::uint32_t cell = CellOf(7);
    // An empty range touches nothing and flags no family.
    const Range empty{cell, 5, 5};
    s->AddVisibleRanges(&empty, 1, 1);
    EXPECT_EQ(s->families[7].dirty, 0);
    EXPECT_EQ(s->stacks[cell].entries[5].sighted, 0);

    const Range ranges[] = {{cell, 2, 6}, {cell, 4, 8}, {CellOf(9), 31, 32}};
    s->AddVisibleRanges(ranges, 3, 1);
    const int expectedCounts[] = {0, 0, 1, 1, 2, 2, 1, 1, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s->stacks[cell].entries[i].count, expectedCounts[i]) << i;
        EXPECT_EQ(s->stacks[cell].entries[i].sighted, expectedCounts[i] ? 1 : 0) << i;
    }
    EXPECT_EQ(s->stacks[CellOf(9)].entries[31].count, 1);
    EXPECT_EQ(s->families[7].dirty, 1);
    EXPECT_EQ(s->families[9].dirty, 1);
    EXPECT_EQ(s->families[8].dirty, 0);

    // -1 lowers counts without sighting: clear the sighted bytes first to see it.
    for (auto& e : s->stacks[cell].entries)
        e.sighted = 0;
    s->AddVisibleRanges(ranges, 1, -1);
    EXPECT_EQ(s->stacks[cell].entries[4].count, 1);
    EXPECT_EQ(s->stacks[cell].entries[2].count, 0);
    EXPECT_EQ(s->stacks[cell].entries[4].sighted, 0);
    // Counts wrap in 16 bits.
    const Range below{cell, 0, 1};
    s->AddVisibleRanges(&below, 1, -1);
    EXPECT_EQ(s->stacks[cell].entries[0].count, -1);
}

TEST_F(GridFixture, SightedWithoutSensorReportsAChangeAtEveryCheck)
{
    auto s = NewState();
    const Range r{CellOf(2), 10, 11};
    s->AddVisibleRanges(&r, 1, 1);
    s->AddVisibleRanges(&r, 1, -1);
    s->ProcessChangedFamilies(1.0f);
    EXPECT_EQ(s->stacks[CellOf(2)].entries[10].visible, 0);
    EXPECT_EQ(s->families[2].changed, 1) << "sighted counts as a change";
    // Marked dirty again, it reports again until the delta builder clears sighted.
    s->families[2].changed = 0;
    s->families[2].dirty = 1;
    s->ProcessChangedFamilies(2.0f);
    EXPECT_EQ(s->families[2].changed, 1);
    s->stacks[CellOf(2)].entries[10].sighted = 0;
    s->families[2].changed = 0;
    s->families[2].dirty = 1;
    s->ProcessChangedFamilies(3.0f);
    EXPECT_EQ(s->families[2].changed, 0);
    EXPECT_EQ(s->families[2].changeTime, 2.0f);
}

TEST_F(GridFixture, AClearedStateIsANewOneAgain)
{
    auto s = NewState();
    const Range sighted{CellOf(2), 10, 11};
    s->AddVisibleRanges(&sighted, 1, 1);
    s->AddVisibleRanges(&sighted, 1, -1);
    s->ProcessChangedFamilies(1.0f); // the cell stays pending: sighted without a sensor
    const Range touched{CellOf(5), 0, 3};
    s->AddVisibleRanges(&touched, 1, 1); // touched, not checked
    s->WatchWholeFamily(7);
    s->LockChangeChecking();
    const std::uint64_t known[] = {0, 12, s->resourceKnown.Count() - 1};
    for (const std::uint64_t c : known)
        s->resourceKnown[c] = true;

    s->Clear();
    EXPECT_EQ(s->lockLevel, 0u);
    for (const std::uint64_t c : known)
        EXPECT_FALSE(s->resourceKnown[c]) << c;
    for (const auto& f : s->families)
        EXPECT_TRUE(f.changeTime == 0 && f.changed == 0 && f.dirty == 0);
    for (const auto& column : s->stacks)
        for (const auto& e : column.entries)
            ASSERT_TRUE(e.count == 0 && e.visible == 0 && e.sighted == 0);
    // No list survives: a check of the three families finds nothing, and a new sensor is
    // reported as in a new state.
    for (unsigned f : {2u, 5u, 7u})
        s->families[f].dirty = 1;
    s->ProcessChangedFamilies(2.0f);
    for (unsigned f : {2u, 5u, 7u})
        EXPECT_EQ(s->families[f].changed, 0) << f;
    s->AddVisibleRanges(&touched, 1, 1);
    s->ProcessChangedFamilies(3.0f);
    EXPECT_EQ(s->families[5].changed, 1);
    EXPECT_EQ(s->stacks[CellOf(5)].entries[2].count, 1);
}

TEST_F(GridFixture, ChecksOfTheTouchedCellsAgreeWithWalksOfTheWholeFamily)
{
    // Two states get the same writes; before each check the second is told to walk every family
    // whole. Their entries and family records must stay equal through sensors coming and going,
    // sighted voxels left without a sensor, sighted cleared as the delta builder does, and
    // sensor spheres.
    auto listed = NewState();
    auto walked = NewState();
    Draws next{12345};
    std::vector<Range> placed;
    for (int step = 0; step < 400; ++step) {
        const float time = static_cast<float>(step);
        const std::uint32_t what = next(10);
        if (what < 5 || placed.empty()) {
            std::vector<Range> ranges;
            const std::uint32_t base = next(Grid::fineCellCount - 40);
            for (std::uint32_t k = 0; k < 1 + next(30); ++k) {
                const std::uint32_t from = next(32);
                ranges.push_back(Range{base + next(40), from, from + next(32 - from + 1)});
            }
            for (VisibilityState* s : {listed.get(), walked.get()})
                s->AddVisibleRanges(ranges.data(), ranges.size(), 1);
            placed.insert(placed.end(), ranges.begin(), ranges.end());
        } else if (what < 8) {
            const std::uint32_t i = next(static_cast<std::uint32_t>(placed.size()));
            for (VisibilityState* s : {listed.get(), walked.get()})
                s->AddVisibleRanges(&placed[i], 1, -1);
            placed.erase(placed.begin() + i);
        } else if (what == 8) {
            const std::uint32_t family = next(41);
            for (VisibilityState* s : {listed.get(), walked.get()})
                for (std::uint32_t c = Grid::FineFamilyFirstCell(family);
                     c < Grid::FineFamilyFirstCell(family) + Grid::FineFamilyCellCount(family); ++c)
                    for (auto& e : s->stacks[c].entries)
                        e.sighted = 0;
        } else {
            const GridSetup<6>::CellIdI at{next(Grid::fineCellCount), static_cast<std::int32_t>(next(32)) - 16};
            for (VisibilityState* s : {listed.get(), walked.get()})
                s->AddSensorSphere(at, 1.5f);
        }
        if (next(3) == 0) {
            for (unsigned f = 0; f < 41; ++f)
                walked->WatchWholeFamily(f);
            listed->ProcessChangedFamilies(time);
            walked->ProcessChangedFamilies(time);
            for (unsigned f = 0; f < 41; ++f) {
                ASSERT_EQ(listed->families[f].changed, walked->families[f].changed) << step << " " << f;
                ASSERT_EQ(listed->families[f].changeTime, walked->families[f].changeTime) << step << " " << f;
                listed->families[f].changed = walked->families[f].changed = 0;
            }
        }
    }
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int l = 0; l < 32; ++l) {
            const auto& a = listed->stacks[c].entries[l];
            const auto& b = walked->stacks[c].entries[l];
            ASSERT_TRUE(a.count == b.count && a.visible == b.visible && a.sighted == b.sighted) << c << " " << l;
        }
}

/// Equal records: every entry, family record and change count (the lists are compared by the
/// checks that use them).
void ExpectSameState(const VisibilityState& a, const VisibilityState& b, const char* when)
{
    ASSERT_EQ(a.lockLevel, b.lockLevel) << when;
    ASSERT_EQ(a.lowerings, b.lowerings) << when;
    for (unsigned f = 0; f < 41; ++f) {
        ASSERT_EQ(a.families[f].changed, b.families[f].changed) << when << " " << f;
        ASSERT_EQ(a.families[f].changeTime, b.families[f].changeTime) << when << " " << f;
        ASSERT_EQ(a.families[f].dirty, b.families[f].dirty) << when << " " << f;
    }
    ASSERT_EQ(a.stacks.GetContentSize(), b.stacks.GetContentSize());
    ASSERT_EQ(std::memcmp(a.stacks.pointer(), b.stacks.pointer(), a.stacks.GetContentSize()), 0) << when;
}

TEST_F(GridFixture, AStateIsUntouchedUntilSomethingIsAddedLockedOrLowered)
{
    EXPECT_TRUE(NewState()->IsUntouched());
    auto unwritten = std::make_unique<VisibilityState>(VisibilityState::Unwritten{});
    unwritten->ZeroCounters();
    EXPECT_TRUE(unwritten->IsUntouched());

    const Range empty{CellOf(3), 4, 4};
    const Range one{CellOf(3), 4, 5};
    auto s = NewState();
    s->AddVisibleRanges(&empty, 1, 1); // touches nothing
    EXPECT_TRUE(s->IsUntouched());
    s->AddVisibleRanges(&one, 1, 1);
    EXPECT_FALSE(s->IsUntouched()) << "dirty";
    s->ProcessChangedFamilies(0.0f);
    EXPECT_FALSE(s->IsUntouched()) << "changed, even at time 0";
    const std::function<void(VisibilityState&)> touches[] = {
        [](VisibilityState& v) { v.LockChangeChecking(); },
        [](VisibilityState& v) { v.NoteDirectWrite(); },
        [](VisibilityState& v) { v.WatchWholeFamily(5); },
        [](VisibilityState& v) { v.Clear(); },
        [](VisibilityState& v) { v.AddSensorSphere(GridSetup<6>::CellIdI{CellOf(6), 0}, 1.5f); },
        [&one](VisibilityState& v) { v.AddVisibleRanges(&one, 1, -1); },
    };
    for (const auto& touch : touches) {
        auto t = NewState();
        touch(*t);
        EXPECT_FALSE(t->IsUntouched());
    }
}

TEST_F(GridFixture, ManySensorsPutInAtOnceLeaveWhatAddingEachAndACheckLeave)
{
    // Sensors of distinct cells each, over runs of neighbouring cells (across family edges too),
    // with spans from empty to the whole column; then the same changes on both states, so that
    // the lists left behind are compared through the checks that walk them.
    auto atOnce = NewState();
    auto inTurn = NewState();
    Draws next{777};
    struct Sensor {
        std::vector<std::uint32_t> cells;
        std::uint32_t from, to;
    };
    std::vector<Sensor> sensors;
    const std::uint32_t edges[] = {Grid::FineFamilyFirstCell(1) - 20, Grid::FineFamilyFirstCell(17) - 20,
                                   Grid::fineCellCount - 120}; // each run reaches 119 cells on
    for (int k = 0; k < 3000; ++k) {
        Sensor sensor;
        const std::uint32_t base = k < 300 ? edges[k % 3] + next(40) : next(Grid::fineCellCount - 80);
        std::set<std::uint32_t> cells;
        for (std::uint32_t n = 1 + next(43); cells.size() < n;)
            cells.insert(base + next(80));
        sensor.cells.assign(cells.begin(), cells.end());
        const std::uint32_t layer = next(32);
        sensor.from = k % 50 == 0 ? 0 : layer >= 2 ? layer - 2 : 0;
        sensor.to = k % 50 == 0 ? 32 : k % 97 == 0 ? sensor.from : std::min(layer + 2, 31u) + 1;
        sensors.push_back(sensor);
    }
    {
        VisibilityState::FirstSensors first(*atOnce);
        for (const Sensor& sensor : sensors)
            first.Add(sensor.cells.data(), sensor.cells.size(), sensor.from, sensor.to);
        first.Finish(0.5f);
    }
    for (const Sensor& sensor : sensors) {
        std::vector<Range> ranges;
        for (const std::uint32_t c : sensor.cells)
            ranges.push_back(Range{c, sensor.from, sensor.to});
        inTurn->AddVisibleRanges(ranges.data(), ranges.size(), 1);
    }
    inTurn->ProcessChangedFamilies(0.5f);
    ExpectSameState(*atOnce, *inTurn, "after the sensors");
    EXPECT_EQ(atOnce->families[0].changed, 1);

    for (int step = 0; step < 300; ++step) {
        const Sensor& sensor = sensors[next(static_cast<std::uint32_t>(sensors.size()))];
        std::vector<Range> ranges;
        for (const std::uint32_t c : sensor.cells)
            ranges.push_back(Range{c, sensor.from, sensor.to});
        const std::uint32_t what = next(4);
        for (VisibilityState* s : {atOnce.get(), inTurn.get()}) {
            if (what == 0)
                s->AddVisibleRanges(ranges.data(), ranges.size(), 1);
            else if (what == 1 || what == 2)
                s->AddVisibleRanges(ranges.data(), ranges.size(), -1);
            else
                s->AddSensorSphere(GridSetup<6>::CellIdI{sensor.cells[0], 0}, 2.5f);
            if (step % 14 == 0)
                s->ProcessChangedFamilies(static_cast<float>(step));
            else if (step % 7 == 0)
                s->ProcessChangedFamilies(static_cast<float>(step), nullptr); // the pool's form
        }
    }
    for (VisibilityState* s : {atOnce.get(), inTurn.get()})
        s->ProcessChangedFamilies(1000.0f);
    ExpectSameState(*atOnce, *inTurn, "after the changes");
}

using VisibilityDeathTest = GridFixture;

TEST_F(VisibilityDeathTest, SensorsAtOnceGoOnlyIntoAnUntouchedState)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto s = NewState();
    s->NoteDirectWrite();
    EXPECT_DEATH(VisibilityState::FirstSensors first(*s), "IsUntouched");
}

TEST_F(GridFixture, OnlyFamiliesWhoseSightChangedAreReported)
{
    auto s = NewState();
    const Range ranges[] = {{CellOf(0), 0, 32}, {CellOf(40), 3, 4}};
    s->AddVisibleRanges(ranges, 2, 1);
    s->ProcessChangedFamilies(0.75f);
    for (unsigned f = 0; f < 41; ++f) {
        const bool expected = f == 0 || f == 40;
        EXPECT_EQ(s->families[f].changed, expected ? 1 : 0) << f;
        EXPECT_EQ(s->families[f].changeTime, expected ? 0.75f : 0.0f) << f;
        EXPECT_EQ(s->families[f].dirty, 0) << f;
    }
    // A family that was touched but whose sight did not change is not reported: +1 and -1 on
    // voxels that are already visible.
    s->families[0].changed = 0;
    s->AddVisibleRanges(ranges, 1, 1);
    s->AddVisibleRanges(ranges, 1, -1);
    EXPECT_EQ(s->families[0].dirty, 1);
    s->ProcessChangedFamilies(5.0f);
    EXPECT_EQ(s->families[0].changed, 0);
    EXPECT_EQ(s->families[0].changeTime, 0.75f);
    EXPECT_EQ(s->families[0].dirty, 0);
}

TEST_F(GridFixture, SensorSpheresSightWithoutCounting)
{
    auto s = NewState();
    const std::uint32_t cell = 20000;
    const unsigned family = Grid::FineFamilyOf(cell);
    // A ball of 0.3 around the middle of a voxel reaches no layer bottom (0.35 away each way).
    s->AddSensorSphere(GridSetup<6>::CellIdI{cell, 0}, 0.3f);
    for (const auto& column : s->stacks)
        for (const auto& e : column.entries)
            ASSERT_TRUE(e.sighted == 0 && e.count == 0);
    for (const auto& f : s->families)
        EXPECT_EQ(f.dirty, 0);
    // A ball of 0.4 reaches the bottoms of its own layer and the next: sighted, counts untouched.
    s->AddSensorSphere(GridSetup<6>::CellIdI{cell, 0}, 0.4f);
    EXPECT_EQ(s->stacks[cell].entries[16].sighted, 1);
    EXPECT_EQ(s->stacks[cell].entries[17].sighted, 1);
    EXPECT_EQ(s->stacks[cell].entries[15].sighted, 0);
    EXPECT_EQ(s->stacks[cell].entries[16].count, 0);
    EXPECT_EQ(s->families[family].dirty, 1);
    s->ProcessChangedFamilies(1.0f);
    EXPECT_EQ(s->families[family].changed, 1);
}

/// The cells whose word differs from the layers whose entries answer true to has, at most a
/// few of them; read through the const accessors, which leave the words as they are.
template <class Has>
std::vector<std::uint32_t> CellsWithWrongWords(const VisibilityState& s, const std::uint32_t* words, Has has)
{
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t c = 0; c < s.stacks.Count() && wrong.size() < 4; ++c) {
        std::uint32_t layers = 0;
        for (std::uint32_t l = 0; l < 32; ++l)
            layers |= (has(s.stacks[c].entries[l]) ? 1u : 0u) << l;
        if (words[c] != layers)
            wrong.push_back(c);
    }
    return wrong;
}

/// The cells whose summary word differs from the layers their counters count (invariant 7).
std::vector<std::uint32_t> CellsSummarisedWrongly(const VisibilityState& s)
{
    return CellsWithWrongWords(s, s.stacks.CountedLayers(),
                               [](const VisibilityState::CellStack::Entry& e) { return e.count > 0; });
}

/// The cells and ranges the writer walks below use: two inner cells, a family's first cell and
/// the one before it.
struct WriterCells {
    std::uint32_t a = CellOf(3);
    std::uint32_t b = CellOf(40);
    std::uint32_t edge = Grid::FineFamilyFirstCell(5);
    Range ranges[4] = {{a, 0, 32}, {b, 31, 32}, {edge, 0, 1}, {edge - 1, 10, 20}};
};

/// One write of a walk through a state's writers.
struct WriterStep {
    const char* what;
    std::function<void(VisibilityState&)> write;
};

/// Sensors put in at once over layers 4 to 8 of the three cells, all the layers of the second
/// and the top layer of the third.
void PutSensorsInAtOnce(VisibilityState& v, const std::uint32_t (&cells)[3])
{
    VisibilityState::FirstSensors first(v);
    first.Add(cells, 3, 4, 9);
    first.Add(cells + 1, 1, 0, 32);
    first.Add(cells + 2, 1, 31, 32);
    first.Finish(1.0f);
}

TEST_F(GridFixture, TheCountedLayersSummaryFollowsEveryWayOfWritingCounts)
{
    // One state through every writer of counts in turn, the summary compared with the counters
    // after each: the ranges' own upkeep, and the stale mark of a direct write through the
    // table's accessors.
    auto s = NewState();
    const WriterCells cells;
    const auto& [a, b, edge, ranges] = cells;
    const std::vector<WriterStep> steps = {
        {"sensors put in at once", [&](VisibilityState& v) { PutSensorsInAtOnce(v, {a, b + 1, edge}); }},
        {"sensor ranges raise", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 4, 1); }},
        {"a second sensor over them", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 2, 1); }},
        {"both leave the first cell, one the others",
         [&](VisibilityState& v) {
             v.AddVisibleRanges(ranges, 1, -1);
             v.AddVisibleRanges(ranges, 4, -1);
         }},
        {"a count below zero", [&](VisibilityState& v) {
             const Range r{b, 0, 3};
             v.AddVisibleRanges(&r, 1, -1);
         }},
        {"a family's ranges", [&](VisibilityState& v) {
             const Range r[] = {{edge, 2, 7}, {edge + 1, 0, 32}};
             v.AddFamilyRanges(5, r, 2, 1);
         }},
        {"the check", [&](VisibilityState& v) { v.ProcessChangedFamilies(2.0f); }},
        {"a sensor sphere sights", [&](VisibilityState& v) { v.AddSensorSphere(GridSetup<6>::CellIdI{a, 0}, 2.0f); }},
        {"a direct raise", [&](VisibilityState& v) { v.stacks[b].entries[7].count = 3; }},
        {"a direct lowering through the pointer",
         [&](VisibilityState& v) { v.stacks.pointer()[edge + 1].entries[31].count = 0; }},
        {"a direct write through a loop", [&](VisibilityState& v) {
             for (auto& column : v.stacks)
                 column.entries[0].count = 0;
         }},
        {"the flags written, counts kept", [&](VisibilityState& v) { v.stacks.KeepingCounts()[a].entries[3].sighted = 0; }},
        {"cleared", [&](VisibilityState& v) { v.Clear(); }},
        {"raised again", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 4, 1); }},
        {"counters zeroed", [&](VisibilityState& v) { v.ZeroCounters(); }},
    };
    ASSERT_TRUE(CellsSummarisedWrongly(*s).empty());
    for (const WriterStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.write(*s);
        EXPECT_EQ(CellsSummarisedWrongly(*s), std::vector<std::uint32_t>{});
    }
    // A state built unwritten is summarised from the counters ZeroCounters leaves.
    auto unwritten = std::make_unique<VisibilityState>(VisibilityState::Unwritten{});
    unwritten->ZeroCounters();
    EXPECT_EQ(CellsSummarisedWrongly(*unwritten), std::vector<std::uint32_t>{});
}

// Ranges of every length and place with changes that wrap the 16-bit counts, over columns whose
// entries start anywhere (counts at both ends of their range, flags set or not), against one
// entry at a time: counts, both flags and the summary word.
TEST_F(GridFixture, RangesChangeExactlyTheirEntriesAndSummaryWordsAsOneEntryAtATime)
{
    auto s = NewState();
    using Entry = VisibilityState::CellStack::Entry;
    const std::uint32_t cells[] = {CellOf(0), CellOf(12), Grid::FineFamilyFirstCell(20), Grid::FineFamilyFirstCell(21) - 1};
    const std::int16_t counts[] = {0, 1, -1, 2, 32767, -32768, 32766, -32767};
    const std::int16_t changes[] = {1, -1, 2, -2, 0, 32767, -32768, 300};
    Draws draw{7};
    std::vector<std::vector<Entry>> model;
    for (const std::uint32_t c : cells) {
        for (Entry& e : s->stacks[c].entries) { // a direct write: the summary is rebuilt below
            e.count = counts[draw(8)];
            e.visible = static_cast<std::uint8_t>(draw(2));
            e.sighted = static_cast<std::uint8_t>(draw(2));
        }
        model.emplace_back(std::begin(s->stacks[c].entries), std::end(s->stacks[c].entries));
    }
    ASSERT_EQ(CellsSummarisedWrongly(*s), std::vector<std::uint32_t>{});
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t k = draw(4);
        const std::uint32_t from = draw(32);
        const std::uint32_t to = from + 1 + draw(32 - from);
        const std::int16_t change = changes[draw(8)];
        const Range r{cells[k], from, to};
        s->AddVisibleRanges(&r, 1, change);
        for (std::uint32_t l = from; l < to; ++l) {
            Entry& e = model[k][l];
            e.count = static_cast<std::int16_t>(static_cast<std::uint16_t>(e.count) + static_cast<std::uint16_t>(change));
            if (change >= 0)
                e.sighted = 1;
        }
        const VisibilityState& state = *s;
        std::uint32_t counted = 0;
        for (std::uint32_t l = 0; l < 32; ++l) {
            const Entry& got = state.stacks[cells[k]].entries[l];
            const Entry& want = model[k][l];
            ASSERT_EQ(got.count, want.count) << "step " << step << ", layer " << l;
            ASSERT_EQ(got.visible, want.visible) << "step " << step << ", layer " << l;
            ASSERT_EQ(got.sighted, want.sighted) << "step " << step << ", layer " << l;
            counted |= (want.count > 0 ? 1u : 0u) << l;
        }
        ASSERT_EQ(state.stacks.CountedLayers()[cells[k]], counted) << "step " << step;
    }
}

/// The cells whose sighted word differs from the layers their entries flag as sighted
/// (invariant 8).
std::vector<std::uint32_t> CellsWithWrongSightedWords(const VisibilityState& s)
{
    return CellsWithWrongWords(s, s.stacks.SightedLayers(),
                               [](const VisibilityState::CellStack::Entry& e) { return e.sighted != 0; });
}

TEST_F(GridFixture, TheSightedWordsFollowEveryWayOfSettingTheFlags)
{
    // One state through every writer of sighted flags in turn, the words compared with the
    // entries after each: the writers' own upkeep (ranges, sensors at once, sensor spheres, a
    // writer that clears flags through KeepingCounts), and the stale mark of a direct write.
    auto s = NewState();
    const WriterCells cells;
    const auto& [a, b, edge, ranges] = cells;
    const std::vector<WriterStep> steps = {
        {"sensors put in at once", [&](VisibilityState& v) { PutSensorsInAtOnce(v, {a + 1, b + 1, edge + 2}); }},
        {"a flag cleared as the delta builder clears it", [&](VisibilityState& v) {
             v.stacks.KeepingCounts()[b + 1].entries[7].sighted = 0;
             v.stacks.SightedWords()[b + 1] &= ~(1u << 7);
         }},
        {"sensor ranges sight", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 4, 1); }},
        {"a column's flags cleared", [&](VisibilityState& v) {
             for (auto& e : v.stacks.KeepingCounts()[a].entries)
                 e.sighted = 0;
             v.stacks.SightedWords()[a] = 0;
         }},
        {"lowered ranges leave the flags", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 4, -1); }},
        {"an unchanged range sights", [&](VisibilityState& v) {
             const Range r{a, 12, 14};
             v.AddVisibleRanges(&r, 1, 0);
         }},
        {"a family's ranges", [&](VisibilityState& v) {
             const Range r[] = {{edge, 2, 7}, {edge + 1, 0, 32}};
             v.AddFamilyRanges(5, r, 2, 1);
         }},
        {"the check", [&](VisibilityState& v) { v.ProcessChangedFamilies(2.0f); }},
        {"a sensor sphere sights", [&](VisibilityState& v) { v.AddSensorSphere(GridSetup<6>::CellIdI{CellOf(9), 0}, 2.0f); }},
        {"a direct sighting", [&](VisibilityState& v) { v.stacks[b].entries[7].sighted = 1; }},
        {"a sensor sphere after it", [&](VisibilityState& v) { v.AddSensorSphere(GridSetup<6>::CellIdI{b, 0}, 1.5f); }},
        {"a direct clearing through the pointer",
         [&](VisibilityState& v) { v.stacks.pointer()[edge + 1].entries[31].sighted = 0; }},
        {"a direct write through a loop", [&](VisibilityState& v) {
             for (auto& column : v.stacks)
                 column.entries[0].sighted = 1;
         }},
        {"cleared", [&](VisibilityState& v) { v.Clear(); }},
        {"sighted again", [&](VisibilityState& v) { v.AddVisibleRanges(ranges, 4, 1); }},
        {"counters zeroed", [&](VisibilityState& v) { v.ZeroCounters(); }},
    };
    ASSERT_TRUE(CellsWithWrongSightedWords(*s).empty());
    for (const WriterStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.write(*s);
        EXPECT_EQ(CellsWithWrongSightedWords(*s), std::vector<std::uint32_t>{});
        EXPECT_EQ(CellsSummarisedWrongly(*s), std::vector<std::uint32_t>{});
    }
    auto unwritten = std::make_unique<VisibilityState>(VisibilityState::Unwritten{});
    unwritten->ZeroCounters();
    EXPECT_EQ(CellsWithWrongSightedWords(*unwritten), std::vector<std::uint32_t>{});
}

TEST_F(GridFixture, CollectCellsInRadiusFindsEachCellOnce)
{
    auto s = NewState();
    Container::Buffer0<std::uint32_t, Strategy::Primitive> out;
    const Grid::LCellIdI at{5000, 0};
    Grid::CollectCellsInRadius(*s, at, 3.0f, out);
    ASSERT_GT(out.Count(), 1u);
    EXPECT_EQ(out[0], 5000u) << "the flood starts at the location";
    for (std::uint64_t i = 0; i < out.Count(); ++i)
        EXPECT_TRUE(s->resourceKnown[out[i]]);
    std::uint64_t known = 0;
    for (bool k : s->resourceKnown)
        known += k;
    EXPECT_EQ(known, out.Count());
    Grid::CollectCellsInRadius(*s, at, 3.0f, out);
    EXPECT_EQ(out.Count(), 0u) << "a second time at the same place";
    // A larger radius adds only the ring that was not known.
    Grid::CollectCellsInRadius(*s, at, 5.0f, out);
    EXPECT_GT(out.Count(), 0u);
    for (std::uint64_t i = 0; i < out.Count(); ++i)
        EXPECT_NE(out[i], 5000u);
}

TEST_F(GridFixture, CollectCellsInRadiusTakesACellAtTheRadiusAndNoneBeyond)
{
    const Grid::LCellIdI at{5000, 3};
    const float layerRadius = 40.0f + 0.7f * 3.0f;
    const Math::TVec3<float> centre = Grid::CoarseDirection(at.stackID) * layerRadius;
    const auto distance2 = [&](std::uint32_t c) {
        return Math::LengthSquared(Grid::CoarseDirection(c) * layerRadius - centre);
    };
    const auto collect = [&](float radius) {
        auto s = NewState();
        Container::Buffer0<std::uint32_t, Strategy::Primitive> out;
        Grid::CollectCellsInRadius(*s, at, radius, out);
        return std::set<std::uint32_t>(out.begin(), out.end());
    };

    // Radius 0: the location alone is exactly at the radius.
    EXPECT_EQ(collect(0.0f), (std::set<std::uint32_t>{at.stackID}));

    // A neighbour at exactly the radius (the smallest float radius whose square reaches its
    // distance) is in; one step of the float below, it is out.
    const std::uint32_t n = Grid::Setup<5>::grid.cells[at.stackID].neighbors.cell[0];
    const float d2 = distance2(n);
    float r = std::sqrt(d2);
    while (r * r < d2)
        r = std::nextafter(r, 2.0f * r);
    while (std::nextafter(r, 0.0f) * std::nextafter(r, 0.0f) >= d2)
        r = std::nextafter(r, 0.0f);
    EXPECT_EQ(collect(r).count(n), 1u);
    EXPECT_EQ(collect(std::nextafter(r, 0.0f)).count(n), 0u);

    // At larger radii exactly the cells whose distance is within the radius, by brute force.
    for (const float radius : {3.0f, 7.5f}) {
        std::set<std::uint32_t> within;
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c)
            if (distance2(c) <= radius * radius)
                within.insert(c);
        EXPECT_GT(within.size(), 7u);
        EXPECT_EQ(collect(radius), within) << radius;
    }
}

} // namespace
