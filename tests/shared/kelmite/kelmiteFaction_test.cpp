// Kelmite factions: the slot registry, single units, removal, the sight of one unit, and the
// restoring of a stored faction with the loader's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "include/general/parallel_loop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/kelmite/sightVolume.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "support/objects/kelmiteWorld.h"
#include "support/objects/testEntity.h"

namespace {

using namespace KelmiteTest;
using Kelmites::Kelmite;
using KFaction = Kelmites::Faction;

// Sets the records of both grids back to nothing pending at time 0. Tests call it after their
// setup, which may itself have marked families, so that a later deltaPending or changeTime can
// only come from the call under test.
void ClearFamilyRecords()
{
    for (Grid::TFamilyState& f : Grid::Setup<6>::families)
        f = Grid::TFamilyState{0, 0.0f};
    for (Grid::TFamilyState& f : Grid::Setup<5>::families)
        f = Grid::TFamilyState{0, 0.0f};
}

// ---------------------------------------------------------------- slots

class KelmiteSlots : public KelmiteFixture {};

TEST_F(KelmiteSlots, FreeSlotsAreTakenFromOneUpAndARemovedSlotIsReused)
{
    std::vector<std::shared_ptr<KFaction>> made;
    for (int i = 0; i < 6; ++i)
        made.push_back(KFaction::CreateInFreeSlot());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(made[i]);
        EXPECT_EQ(made[i]->gridID, i + 1);
        EXPECT_EQ(KFaction::FromGridID(i + 1), made[i]);
    }
    EXPECT_FALSE(KFaction::FromGridID(0));
    EXPECT_FALSE(KFaction::FromGridID(255));

    // made still holds the faction after Terminate, so the empty answer for id 5 shows that the
    // slot was given up, not that the object died.
    made[4]->Terminate(); // grid id 5
    EXPECT_FALSE(KFaction::FromGridID(5));
    EXPECT_EQ(Kelmites::factions.size(), 5u);
    const auto again = KFaction::CreateInFreeSlot();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->gridID, 5);
    std::vector<int> order;
    for (const auto& f : Kelmites::factions)
        order.push_back(f->gridID);
    // The list keeps the order of creation, not that of the grid ids: the reused id 5 comes last.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 6, 5}));
}

TEST_F(KelmiteSlots, WithEverySlotTakenNothingIsCreated)
{
    // Constructor-built factions (no sight) stand in for 254 created ones.
    for (std::uint32_t g = 1; g < Kelmites::slotCount; ++g)
        Kelmites::factionSlots[g] = std::make_shared<KFaction>("");
    EXPECT_FALSE(KFaction::CreateInFreeSlot()); // slot 0 stays for world files
    EXPECT_TRUE(Kelmites::factions.empty());
    EXPECT_TRUE(Objects::factions.empty());
}

TEST_F(KelmiteSlots, CreateFromFileListsTheFactionWithAKnownWorldThatKnowsNothing)
{
    // One world voxel is given content first, so a known world copied from the real one would fail
    // the checks below.
    Grid::world[faceStack][3] = Grid::CellStack::CompactCell{0, Content::Rock, 1};
    const auto f = KFaction::CreateFromFile("stored", 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->gridID, 0);
    EXPECT_EQ(KFaction::FromGridID(0), f);
    EXPECT_EQ(f->name, StringTemplate<char>("stored"));
    EXPECT_TRUE(f->IsKelmiteFaction());
    EXPECT_FALSE(f->HasUnits());
    EXPECT_EQ(f->kelmites.Capacity(), 128u);
    ASSERT_EQ(Objects::factions.size(), 1u);
    EXPECT_EQ(Objects::factions[0].lock(), f);
    ASSERT_TRUE(f->sight);
    for (std::uint32_t s : {0u, faceStack, 43561u})
        for (const auto& v : f->sight->knownWorld[s].voxels) {
            EXPECT_EQ(v.content, Content::Unknown);
            EXPECT_EQ(v.structureCount, 0);
        }
}

TEST_F(KelmiteSlots, ASightWrittenAfterItWasMadeUnwrittenEqualsOneThatKnowsNothing)
{
    // The loader's way: made without writing its stores, written later (on any thread).
    auto written = std::make_unique<Objects::FactionSight>(Objects::FactionSight::Unwritten{});
    written->WriteKnowingNothing();
    const Objects::FactionSight knowing(Objects::FactionSight::KnowsNothing{});
    // Compares the stores byte by byte, so a field that WriteKnowingNothing forgets can show up
    // without being named here.
    const auto bytesOf = [](const auto& array) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(array.pointer());
        return std::vector<std::uint8_t>(raw, raw + array.GetContentSize());
    };
    EXPECT_TRUE(bytesOf(written->knownWorld) == bytesOf(knowing.knownWorld));
    EXPECT_TRUE(bytesOf(written->visibility.stacks) == bytesOf(knowing.visibility.stacks));
    EXPECT_TRUE(bytesOf(written->visibility.resourceKnown) == bytesOf(knowing.visibility.resourceKnown));
    EXPECT_EQ(written->visibility.lowerings, knowing.visibility.lowerings);

    // The sight moves into the faction here, so it is read through f->sight from now on.
    const auto f = KFaction::CreateFromFile("made", 2, std::move(written));
    ASSERT_TRUE(f->sight);
    EXPECT_EQ(f->sight->knownWorld[faceStack][5].content, Content::Unknown);
    EXPECT_EQ(KFaction::FromGridID(2), f);
}

TEST_F(KelmiteSlots, FlushSceneEmptiesTheListAndTheSlots)
{
    const auto a = KFaction::CreateInFreeSlot();
    const auto b = KFaction::CreateFromFile("b", 9);
    // a and b keep both factions alive over the flush, so the empty slots come from FlushScene
    // itself. Id 1 is then the first free one again.
    Objects::FlushScene();
    EXPECT_TRUE(Kelmites::factions.empty());
    EXPECT_FALSE(KFaction::FromGridID(1));
    EXPECT_FALSE(KFaction::FromGridID(9));
    const auto next = KFaction::CreateInFreeSlot();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gridID, 1);
}

TEST_F(KelmiteSlots, GridIDNoneIsFatal)
{
    // The threadsafe style runs the test binary anew for the child process instead of going on
    // from a bare fork, which matters once other threads exist. The brackets in the pattern are
    // escaped because it is a regular expression.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(KFaction::CreateFromFile("x", 0xFF), "\\[gridID != 0xFF\\] evaluates to false");
}

// ---------------------------------------------------------------- single units

class KelmiteSingleUnits : public KelmiteFixture {
protected:
    KelmiteSingleUnits()
    {
        faction = KFaction::CreateInFreeSlot();
        // The rock ends at layer 30, which leaves layer 31 as the free voxel on top.
        Ground(faceStack, 30);
    }
    std::shared_ptr<KFaction> faction;
};

TEST_F(KelmiteSingleUnits, AUnitAtTheTopUnderOpenSkyGetsEightEnergyLifeSixtyFourAndItsSight)
{
    ClearFamilyRecords();
    const CellIdU at{faceStack, 31};
    ASSERT_TRUE(faction->CreateSingleKelmite(at, 2.5f));
    ASSERT_EQ(faction->kelmites.Count(), 1u);
    const Kelmite& unit = faction->kelmites[0];
    EXPECT_EQ(unit.energy, 8);
    EXPECT_EQ(unit.Life(), 64);
    EXPECT_TRUE(unit.OpenAbove());
    EXPECT_EQ(unit.state, static_cast<std::uint8_t>(Kelmites::TaskResult::Pending));
    EXPECT_EQ(unit.location, Kelmite::Location(at));
    EXPECT_EQ(faction->kelmiteMap.Query(at), 0u);
    EXPECT_EQ(WorldAt(at).content, Content::Kelmite);
    EXPECT_EQ(WorldAt(at).kelmiteFaction, faction->gridID);
    // One family index serves both grids: the family of the fine stack also names the record that
    // must be marked in the coarse grid.
    const std::uint8_t family = GridSetup<6>::FamilyOf(faceStack);
    EXPECT_EQ(Grid::Setup<6>::families[family].deltaPending, 1);
    EXPECT_FLOAT_EQ(Grid::Setup<6>::families[family].changeTime, 2.5f);
    EXPECT_EQ(Grid::Setup<5>::families[family].deltaPending, 1);
    // The sight was added and processed at once (flush).
    for (std::uint32_t layer : {29u, 30u, 31u}) {
        // Sight reaches two layers up and down and is cut at the end of the stack: from layer 31
        // it covers 29 to 31, so 28 stays at 0.
        EXPECT_EQ(CounterAt(*faction, {faceStack, layer}), 1);
        EXPECT_EQ(faction->sight->visibility.stacks[faceStack].entries[layer].visible, 1);
    }
    EXPECT_EQ(CounterAt(*faction, {faceStack, 28}), 0);
    // Processing turns the counters into visible flags and clears dirty, but leaves changed set.
    EXPECT_EQ(faction->sight->visibility.families[family].dirty, 0);
    EXPECT_EQ(faction->sight->visibility.families[family].changed, 1);
}

TEST_F(KelmiteSingleUnits, AUnitUnderCoverIsNotOpenAndGainsNothing)
{
    Grid::world[faceStack][20] = Grid::CellStack::CompactCell{0, Content::Rock, 0};
    const CellIdU at{faceStack, 10};
    // The water makes room for the unit inside the rock: the ground below layer 10 carries it, and
    // the rock at layer 20 stands between it and the sky.
    for (int k = 10; k < 20; ++k)
        Grid::world[faceStack][k].content = Content::Water;
    ASSERT_TRUE(faction->CreateSingleKelmite(at, 0.0f));
    EXPECT_FALSE(faction->kelmites[0].OpenAbove());
    EXPECT_EQ(faction->kelmites[0].energy, 0);
}

TEST_F(KelmiteSingleUnits, RefusedCasesAnswerFalseAndChangeNothing)
{
    ASSERT_TRUE(faction->CreateSingleKelmite({faceStack, 31}, 0.0f));
    const std::uint32_t bare = faceStack + 9000; // far away, all air
    struct Case {
        const char* why;
        CellIdU at;
    };
    // Layers end at 31 and stacks at 43561, so 32 and 43562 are the first values past the ends,
    // where a range check that is off by one would show.
    const Case cases[] = {
        {"layer 32", {faceStack, 32}},
        {"an own unit there", {faceStack, 31}},
        {"no support", {bare, 5}},
        {"outside the grid", {43562, 1}},
        {"the invalid address", Kelmites::invalidCell},
    };
    for (const Case& c : cases) {
        // Read afresh before each case. The first unit already put this counter at 1, so a refused
        // second unit on the same voxel that still added its sight would raise it.
        const std::int16_t counter = CounterAt(*faction, {faceStack, 31});
        EXPECT_FALSE(faction->CreateSingleKelmite(c.at, 1.0f)) << c.why;
        EXPECT_EQ(faction->kelmites.Count(), 1u) << c.why;
        EXPECT_EQ(faction->kelmiteMap.Count(), 1u) << c.why;
        EXPECT_EQ(CounterAt(*faction, {faceStack, 31}), counter) << c.why;
    }
    EXPECT_EQ(WorldAt({bare, 5}).content, Content::Clear);
}

TEST_F(KelmiteSingleUnits, SupportComesFromTheCoreBelowTheVoxelOrANeighbourStack)
{
    const std::uint32_t open = Around(faceStack).cell[0]; // all air, beside the rock of faceStack
    EXPECT_TRUE(Kelmites::HasTerrainSupport(Grid::world, {open, 0}));  // the Granite core
    EXPECT_TRUE(Kelmites::HasTerrainSupport(Grid::world, {faceStack, 31})); // rock below
    EXPECT_TRUE(Kelmites::HasTerrainSupport(Grid::world, {open, 5}));  // rock beside at 5 and at 4
    EXPECT_FALSE(Kelmites::HasTerrainSupport(Grid::world, {open + 9000, 5}));
    // The steps build on one another, each changing one voxel of the world the last one left. For
    // layer 5 of the open stack the pair beside it is layers 5 and 4 of faceStack, so changing
    // layer 4 alone turns the answer.
    Grid::world[faceStack][4].content = Content::Kelmite; // Kelmite carries too
    EXPECT_TRUE(Kelmites::HasTerrainSupport(Grid::world, {open, 5}));
    Grid::world[faceStack][4].content = Content::Water;
    EXPECT_FALSE(Kelmites::HasTerrainSupport(Grid::world, {open, 5})) << "both voxels beside must carry";
    // Layer 0 has no voxel of its own stack beneath it, so voxelBelow takes that place. With lava
    // there the support is gone, although faceStack still stands beside.
    Grid::voxelBelow.content = Content::Lava;
    EXPECT_FALSE(Kelmites::HasTerrainSupport(Grid::world, {open, 0}));
}

TEST_F(KelmiteSingleUnits, AnOwnKelmiteVoxelThatTheMapDoesNotHoldIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the world voxel is written, not kelmiteMap. The two must agree on a faction's own
    // units: an occupied own voxel is a plain refusal when the map knows the unit, but a broken
    // invariant when it does not.
    Grid::world[faceStack][31] = Grid::CellStack::CompactCell{faction->gridID, Content::Kelmite, 0};
    EXPECT_DEATH(faction->CreateSingleKelmite({faceStack, 31}, 0.0f),
                 "\\[stack.SetLocalToKelmiteContentU\\(location.layer, this->gridID\\)\\] evaluates to false");
}

// ---------------------------------------------------------------- removal

class KelmiteRemoval : public KelmiteFixture {};

TEST_F(KelmiteRemoval, ClearsOnlyItsOwnLiveUnitVoxelsAndKeepsTheirFactionByte)
{
    const auto mine = KFaction::CreateFromFile("mine", 1);
    const auto other = KFaction::CreateFromFile("other", 2);
    const CellIdU kept{faceStack, 4};
    const CellIdU takenSince{faceStack, 5};   // a live unit whose voxel another faction took
    const CellIdU goneThere{faceStack + 1, 5}; // a gone unit whose voxel another faction took
    // The true flag makes the third unit a gone one. RestoreUnits first writes the voxels for
    // faction 1, and the loop after it hands two of them to faction 2.
    const Kelmite units[] = {Unit(kept), Unit(takenSince), Unit(goneThere, true)};
    mine->RestoreUnits(units, 3);
    for (const CellIdU& c : {takenSince, goneThere})
        Grid::world[c.stackID][static_cast<int>(c.layer)] = Grid::CellStack::CompactCell{2, Content::Kelmite, 0};
    ClearFamilyRecords();

    mine->Terminate();
    EXPECT_EQ(WorldAt(kept).content, Content::Clear);
    // Only the content is reset, while the faction byte keeps the 1 of the removed faction. Code
    // that asks who owns a voxel must therefore look at the content first.
    EXPECT_EQ(WorldAt(kept).kelmiteFaction, 1);
    for (const CellIdU& c : {takenSince, goneThere}) {
        EXPECT_EQ(WorldAt(c).content, Content::Kelmite);
        EXPECT_EQ(WorldAt(c).kelmiteFaction, 2);
    }
    const std::uint8_t family = GridSetup<6>::FamilyOf(faceStack);
    EXPECT_EQ(Grid::Setup<6>::families[family].deltaPending, 1);
    EXPECT_EQ(Grid::Setup<5>::families[family].deltaPending, 1);
    EXPECT_FALSE(KFaction::FromGridID(1));
    EXPECT_EQ(KFaction::FromGridID(2), other);
    ASSERT_EQ(Kelmites::factions.size(), 1u);
    EXPECT_EQ(Kelmites::factions[0], other);
}

TEST_F(KelmiteRemoval, GoneUnitsAwaitingCompactionStillCountAsUnits)
{
    const auto f = KFaction::CreateInFreeSlot();
    EXPECT_FALSE(f->HasUnits());
    // Neither record is a live unit: HasUnits goes by the records still in the list, not by
    // whether one of them lives.
    const Kelmite units[] = {Unit({faceStack, 4}, true), Unit({faceStack, 5}, true)};
    f->RestoreUnits(units, 2);
    EXPECT_TRUE(f->HasUnits());
}

// ---------------------------------------------------------------- sight

class KelmiteSight : public KelmiteFixture {};

/// The stacks within two neighbour steps, by a plain breadth-first walk.
std::set<std::uint32_t> WithinTwoSteps(std::uint32_t s)
{
    std::set<std::uint32_t> out{s};
    std::set<std::uint32_t> ring{s};
    for (int step = 0; step < 2; ++step) {
        // next may hold stacks of earlier rings again, even s itself, since neighbours point back.
        // The sets drop the repeats, so this costs time but does not change the result.
        std::set<std::uint32_t> next;
        for (std::uint32_t c : ring)
            for (std::uint8_t k = 0; k < Around(c).count; ++k)
                next.insert(Around(c).cell[k]);
        out.insert(next.begin(), next.end());
        ring = next;
    }
    return out;
}

TEST_F(KelmiteSight, VolumeIsFiveLayersOverTwoNeighbourStepsAndTheCoveringCoarseCells)
{
    const CellIdU cases[] = {{faceStack, 10}, {faceStack, 0}, {faceStack, 1}, {faceStack, 31}, {0, 16}, {edgeStack, 30}};
    for (const CellIdU& c : cases) {
        const Kelmites::SightVolume v = Kelmites::SightVolumeOf(c);
        // toLayer is exclusive. Layer 10 gives 8 to 13, layer 0 gives 0 to 3 and layer 31 gives 29
        // to 32. The test before the subtraction keeps an unsigned layer below 2 from wrapping
        // round.
        EXPECT_EQ(v.fromLayer, c.layer >= 2 ? c.layer - 2 : 0);
        EXPECT_EQ(v.toLayer, std::min<std::uint32_t>(c.layer + 2, 31) + 1);
        // A multiset keeps repeats, so a stack listed twice makes it larger than the expected set.
        // The comparison as plain sets alone would hide that.
        std::multiset<std::uint32_t> stacks;
        for (std::uint32_t i = 0; i < v.rangeCount; ++i) {
            stacks.insert(v.ranges[i].cell);
            EXPECT_EQ(v.ranges[i].from, v.fromLayer);
            EXPECT_EQ(v.ranges[i].to, v.toLayer);
        }
        const std::set<std::uint32_t> expected = WithinTwoSteps(c.stackID);
        EXPECT_EQ(std::set<std::uint32_t>(stacks.begin(), stacks.end()), expected) << c.stackID;
        EXPECT_EQ(stacks.size(), expected.size()) << "each stack once";

        std::set<std::uint32_t> low;
        for (std::uint32_t cover : {Grid::highToLow[c.stackID].first, Grid::highToLow[c.stackID].second}) {
            // 0xFFFFFFFF means that the stack has no second covering cell, and it must not reach
            // GetCell as an index.
            if (cover == 0xFFFFFFFFu)
                continue;
            // Where two cells cover the stack, their surroundings can overlap. The set merges
            // them, and lowCells has to do the same for the counts to agree.
            low.insert(cover);
            const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.GetCell(cover).neighbors;
            low.insert(n.cell, n.cell + n.count);
        }
        EXPECT_EQ(std::set<std::uint32_t>(v.lowCells, v.lowCells + v.lowCellCount), low) << c.stackID;
        EXPECT_EQ(v.lowCellCount, low.size()) << "each coarse cell once";
    }
    // Cell 0 has only five neighbours. A stack with nothing but six-sided cells around it has 1 +
    // 6 + 12 = 19.
    EXPECT_EQ(Kelmites::SightVolumeOf({0, 16}).rangeCount, 16u); // a corner: 1 + 5 + 10
}

TEST_F(KelmiteSight, TheTableHoldsEveryStacksVolumeInTheWalksOrder)
{
    const Kelmites::SightStackTable& table = Kelmites::SightStackTable::Get();
    Grid::VisibilityState::TVisibleRange ranges[Kelmites::SightVolume::maxStacks];
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
        // The table holds stacks without layers, so one layer is enough here: the layer moves from
        // and to of a range, but not which stacks are in it. Only the first n entries of ranges
        // belong to this stack, the rest are left from earlier ones.
        const std::uint32_t n = Kelmites::SightRangesOf({s, 31}, ranges);
        ASSERT_EQ(table.CountOf(s), n) << s;
        for (std::uint32_t r = 0; r < n; ++r)
            ASSERT_EQ(table.StacksOf(s)[r], ranges[r].cell) << s << " " << r;
    }
}

TEST_F(KelmiteSight, VolumeListsTheStacksInTheOrderTheWalkFindsThem)
{
    // Promise 1's order: the stack, its neighbours, then theirs, each where first found; over
    // stacks all across the grid, each volume asked twice (the second from a fresh start).
    const auto order = [](std::uint32_t s) {
        std::vector<std::uint32_t> out{s};
        // The linear search keeps each stack at the place where it was first found, an order that
        // a std::set would lose.
        const auto add = [&out](std::uint32_t c) {
            if (std::find(out.begin(), out.end(), c) == out.end())
                out.push_back(c);
        };
        const BaseGrid::TNeighbors& first = Around(s);
        // The neighbours all go in before any of their own neighbours. Merging the two loops would
        // list the same stacks in another order.
        for (std::uint8_t a = 0; a < first.count; ++a)
            add(first.cell[a]);
        for (std::uint8_t a = 0; a < first.count; ++a)
            for (std::uint8_t b = 0; b < Around(first.cell[a]).count; ++b)
                add(Around(first.cell[a]).cell[b]);
        return out;
    };
    for (std::uint32_t s = 0; s < Grid::fineCellCount; s += 97)
        for (int repeat = 0; repeat < 2; ++repeat) {
            const Kelmites::SightVolume v = Kelmites::SightVolumeOf({s, 16});
            std::vector<std::uint32_t> stacks;
            for (std::uint32_t i = 0; i < v.rangeCount; ++i)
                stacks.push_back(v.ranges[i].cell);
            ASSERT_EQ(stacks, order(s)) << s;
        }
}

TEST_F(KelmiteSight, AddRaisesExactlyTheVolumeOnceAndRemoveTakesItBack)
{
    const auto f = KFaction::CreateInFreeSlot();
    const CellIdU at{faceStack, 1};
    // With false as the last argument the processing is left undone: the counters rise at once,
    // but the visible flag stays 0 and the family stays dirty.
    f->AddUnitSight(at, 0.0f, false);
    const std::set<std::uint32_t> near = WithinTwoSteps(faceStack);
    // The window reaches four steps out, two beyond the volume, so a counter raised just outside
    // it is caught too.
    std::set<std::uint32_t> window;
    for (std::uint32_t s : near)
        for (std::uint32_t n : WithinTwoSteps(s))
            window.insert(n);
    // From layer 1 the volume would run from -1 to 3. Its low end is cut at 0, which leaves layers
    // 0 to 3.
    for (std::uint32_t s : window)
        for (std::uint32_t layer = 0; layer < 32; ++layer)
            ASSERT_EQ(CounterAt(*f, {s, layer}), (near.count(s) && layer <= 3) ? 1 : 0) << s << " " << layer;
    const std::uint8_t family = GridSetup<6>::FamilyOf(faceStack);
    EXPECT_EQ(f->sight->visibility.families[family].dirty, 1); // not flushed
    EXPECT_EQ(f->sight->visibility.stacks[faceStack].entries[1].visible, 0);

    // Taking the sight back has no flag for the processing: dirty is 0 afterwards, although the
    // add before it was not flushed.
    f->RemoveUnitSight(at, 1.0f);
    for (std::uint32_t s : window)
        for (std::uint32_t layer = 0; layer < 32; ++layer)
            ASSERT_EQ(CounterAt(*f, {s, layer}), 0) << s << " " << layer;
    EXPECT_EQ(f->sight->visibility.families[family].dirty, 0);
}

TEST_F(KelmiteSight, AForeignEntityInACoveringCoarseCellAppearsAndIsLostWithTheSight)
{
    const auto f = KFaction::CreateInFreeSlot();
    const auto player = Objects::Faction::CreateServerFaction(TUniqueID{}, "player");
    const std::uint32_t low = Grid::highToLow[faceStack].first;
    // Entity layers here are voxel layers less 16, so voxel layer 10 becomes -6, the height of the
    // unit that will look.
    const auto entity = ObjectsTest::MakeTestEntity(player, {low, 10 - 16});
    Objects::vehicleGrid.Set(Objects::CellToGridIndex(entity->location), entity);
    // This one stands in a neighbour of the covering cell, which the sight volume takes in as
    // well. It is therefore its faction, not its place, that keeps it out of seeingReferences.
    const auto own = ObjectsTest::MakeTestEntity(f, {Grid::Setup<5>::grid.GetCell(low).neighbors.cell[0], 10 - 16});
    Objects::vehicleGrid.Set(Objects::CellToGridIndex(own->location), own);

    f->AddUnitSight({faceStack, 10}, 1.0f, true);
    EXPECT_TRUE(f->sight->seeingReferences.Contains(entity));
    EXPECT_FALSE(f->sight->seeingReferences.Contains(own));
    EXPECT_EQ(events.Hooks(), std::vector<std::string>{"SignalAppearanceToHostileFaction"});

    f->RemoveUnitSight({faceStack, 10}, 2.0f);
    EXPECT_FALSE(f->sight->seeingReferences.Contains(entity));
    EXPECT_EQ(events.Hooks(),
              (std::vector<std::string>{"SignalAppearanceToHostileFaction", "SignalDisappearanceToHostileFaction"}));
    // The vehicle grid is global, so the entities are taken out before another test looks at it.
    Objects::vehicleGrid.Clear();
}

// ---------------------------------------------------------------- world files

class KelmiteStoredFaction : public KelmiteFixture {};

TEST_F(KelmiteStoredFaction, TheLoaderCheckRefusesEachCorruptFixtureWithItsText)
{
    const auto taken = KFaction::CreateFromFile("taken", 7);
    const Kelmite held[] = {Unit({50, 5}), Unit({60, 6}, true)};
    taken->RestoreUnits(held, 2);
    Kelmite outside = Unit({0, 0});
    // A location holds the layer in its low eight bits and the stack above them: 43562 * 256 =
    // 0xAA2A00 = 11151872, the number in the error text. Stack 43562 is the first one past the
    // end.
    outside.location = 0xAA2A00;
    Kelmite layer32 = Unit({0, 0});
    layer32.location = (100u << 8) | 32u;
    // Many units, looked at side by side: the first fault in order gives the text.
    const auto many = [&](std::uint32_t sharing, std::uint32_t outsideAt) {
        std::vector<Kelmite> units;
        for (std::uint32_t j = 0; j < 2000; ++j)
            units.push_back(Unit({1000 + j, 9}));
        // These two are the only bad units, so many(1500, 1800) must name unit 1500 and many(1500,
        // 1200) unit 1200, whichever of them is found first.
        units[sharing] = Unit({50, 5});
        units[outsideAt] = outside;
        return units;
    };
    struct Case {
        std::uint8_t gridID;
        std::vector<Kelmite> units;
        const char* text;
    };
    // Within one faction two units may not share a voxel even when one or both are gone, because
    // kelmiteMap answers one index per voxel and holds gone units too. Between factions only two
    // live units clash, which is why {50, 5} of faction 7 is refused.
    const Case cases[] = {
        {3, many(1500, 1800), "Kelmite unit 1500 shares voxel 50[5] with a unit of Kelmite faction 7"},
        {3, many(1500, 1200), "Kelmite unit 1200 has location 11151872 outside the grid"},
        {255, {Unit({1, 1})}, "Kelmite faction grid id 255 names no slot"},
        {7, {Unit({1, 1})}, "Kelmite faction grid id 7 is already taken"},
        {3, {Unit({1, 1}), outside}, "Kelmite unit 1 has location 11151872 outside the grid"},
        {3, {layer32}, "Kelmite unit 0 has layer 32 above 31"},
        {3, {Unit({9, 4}), Unit({1, 1}), Unit({9, 4})}, "Kelmite units 0 and 2 share voxel 9[4]"},
        {3, {Unit({9, 4}, true), Unit({1, 1}), Unit({9, 4})}, "Kelmite units 0 and 2 share voxel 9[4]"},
        {3, {Unit({9, 4}, true), Unit({9, 4}, true)}, "Kelmite units 0 and 1 share voxel 9[4]"},
        {3, {Unit({1, 1}), Unit({50, 5})}, "Kelmite unit 1 shares voxel 50[5] with a unit of Kelmite faction 7"},
    };
    for (const Case& c : cases) {
        StringTemplate<char> error;
        EXPECT_FALSE(KFaction::CheckStoredFaction(c.gridID, c.units.data(), c.units.size(), error)) << c.text;
        EXPECT_EQ(std::string(error.c_str()), c.text);
    }
    // Checking creates nothing: after ten refusals faction 7 is still the only one listed.
    EXPECT_EQ(Kelmites::factions.size(), 1u);

    // Sound records pass: a live unit where another faction's unit is gone, a gone unit where
    // another faction's unit lives.
    const std::vector<Kelmite> sound = {Unit({9, 4}), Unit({43561, 31}), Unit({0, 0}, true), Unit({60, 6}),
                                        Unit({50, 5}, true)};
    // The old text proves that a passed check empties error instead of leaving it as it was.
    StringTemplate<char> error("old");
    EXPECT_TRUE(KFaction::CheckStoredFaction(3, sound.data(), sound.size(), error));
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_TRUE(KFaction::CheckStoredFaction(0, nullptr, 0, error));
}

TEST_F(KelmiteStoredFaction, RestoringMapsMarksAndSeesEveryUnit)
{
    const auto f = KFaction::CreateFromFile("stored", 4);
    const std::vector<Kelmite> units = {Unit({faceStack, 6}), Unit({faceStack, 7}, true), Unit({edgeStack, 0})};
    f->RestoreUnits(units.data(), units.size());
    ASSERT_EQ(f->kelmites.Count(), units.size());
    // The records keep the given order, gone ones included, so a unit's index in the stored list
    // is also the value that kelmiteMap answers for its voxel.
    EXPECT_TRUE(std::equal(units.begin(), units.end(), f->kelmites.begin()));
    EXPECT_EQ(f->kelmiteMap.Count(), units.size());
    for (std::uint32_t j = 0; j < units.size(); ++j) {
        const CellIdU c = units[j].Cell();
        EXPECT_EQ(f->kelmiteMap.Query(c), j);
        EXPECT_EQ(WorldAt(c).content, Content::Kelmite);
        EXPECT_EQ(WorldAt(c).kelmiteFaction, 4);
        const auto& known = f->sight->knownWorld[c.stackID][static_cast<int>(c.layer)];
        EXPECT_EQ(known.content, Content::Kelmite);
        EXPECT_EQ(known.kelmiteFaction, 4);
    }
    // The units at layers 6 and 7 see layers 4 to 8 and 5 to 9, so layer 6 lies in both.
    EXPECT_EQ(CounterAt(*f, {faceStack, 6}), 2); // the live and the gone unit both see
    EXPECT_EQ(f->sight->visibility.stacks[faceStack].entries[6].visible, 1); // processed at the end
}

TEST_F(KelmiteStoredFaction, AGoneUnitLeavesTheVoxelOfAnotherFactionsLiveUnitAlone)
{
    const auto first = KFaction::CreateFromFile("first", 1);
    const Kelmite firstUnits[] = {Unit({faceStack, 6}), Unit({faceStack, 7}, true)};
    first->RestoreUnits(firstUnits, 2);
    const Kelmite secondUnits[] = {Unit({faceStack, 6}, true), Unit({faceStack, 7})};
    StringTemplate<char> error;
    // The check has to come before CreateFromFile: it refuses a grid id whose slot is taken, and
    // the creation takes slot 2.
    ASSERT_TRUE(KFaction::CheckStoredFaction(2, secondUnits, 2, error)) << error.c_str();
    const auto second = KFaction::CreateFromFile("second", 2);
    // Voxel 7 already carries faction 1, written for its gone unit, so the live unit must
    // overwrite it, while the gone unit must leave voxel 6 as it is.
    second->RestoreUnits(secondUnits, 2);
    EXPECT_EQ(WorldAt({faceStack, 6}).kelmiteFaction, 1); // the live unit of the first keeps it
    EXPECT_EQ(WorldAt({faceStack, 7}).kelmiteFaction, 2); // the live unit of the second takes it
    EXPECT_EQ(second->kelmiteMap.Query({faceStack, 6}), 0u); // mapped, for the compaction to unset
}

/// What a restored faction holds: its voxel stores, its sight and its map.
struct RestoredState {
    std::vector<std::uint8_t> known;
    std::vector<std::uint8_t> counters;
    std::vector<float> changeTimes;
    std::vector<std::uint8_t> familyFlags; ///< changed, dirty
    std::uint64_t lowerings = 0;
    // One entry per unit in the order of kelmites: the index the map answers, or ~0u where the map
    // has none.
    std::vector<std::uint32_t> mapped;

    // Compares member by member, so a single differing byte, time or index makes two states
    // unequal.
    bool operator==(const RestoredState&) const = default;
};

RestoredState StateOf(const KFaction& f)
{
    // Everything is copied, because RestoreAll lets go of its factions before the states of two
    // runs are compared.
    RestoredState s;
    const auto* known = reinterpret_cast<const std::uint8_t*>(f.sight->knownWorld.pointer());
    s.known.assign(known, known + f.sight->knownWorld.GetContentSize());
    const Grid::VisibilityState& v = f.sight->visibility;
    const auto* counters = reinterpret_cast<const std::uint8_t*>(v.stacks.pointer());
    s.counters.assign(counters, counters + v.stacks.GetContentSize());
    for (const Grid::VisibilityState::TFamily& family : v.families) {
        s.changeTimes.push_back(family.changeTime);
        s.familyFlags.push_back(family.changed);
        s.familyFlags.push_back(family.dirty);
    }
    s.lowerings = v.lowerings;
    for (const Kelmite& unit : f.kelmites)
        s.mapped.push_back(f.kelmiteMap.Query(unit.Cell()).value_or(~0u));
    return s;
}

// A copy is needed because RestoreAll fills the one global world with Clear before it returns. A
// pointer into it would compare two emptied worlds.
std::vector<std::uint8_t> WorldBytes()
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Grid::world.pointer());
    return std::vector<std::uint8_t>(bytes, bytes + Grid::world.GetContentSize());
}

/// How RestoreAll restores.
enum class RestoreForm {
    inTurn,     ///< RestoreUnits, one faction after the other
    sightLater, ///< RestoreUnitsWithoutSight each in turn, then the sight of all
    allLater,   ///< the loader's: every faction created, then RestoreManyWithoutSight, then the sight
};

/// Restores the factions (one unit list each, grid ids 1 up) in the form; answers each
/// faction's state after the restore and again after its first unit's sight was taken away,
/// then the world's bytes.
std::vector<RestoredState> RestoreAll(const std::vector<std::vector<Kelmite>>& stored, RestoreForm form,
                                      std::vector<std::uint8_t>& world)
{
    std::vector<std::shared_ptr<KFaction>> made;
    std::vector<KFaction*> later;
    std::vector<KFaction::StoredUnits> units;
    // In turn, faction 1 has its units before faction 2 exists, while allLater only notes the
    // lists. Those notes point into stored, which must stay as it is until RestoreManyWithoutSight
    // has run.
    for (std::size_t k = 0; k < stored.size(); ++k) {
        made.push_back(KFaction::CreateFromFile("stored", static_cast<std::uint8_t>(k + 1)));
        if (form == RestoreForm::inTurn)
            made.back()->RestoreUnits(stored[k].data(), stored[k].size());
        else if (form == RestoreForm::sightLater)
            made.back()->RestoreUnitsWithoutSight(stored[k].data(), stored[k].size());
        else
            units.push_back({made.back().get(), stored[k].data(), stored[k].size()});
        later.push_back(made.back().get());
    }
    if (form == RestoreForm::allLater)
        KFaction::RestoreManyWithoutSight(units);
    // RestoreUnits has already added the sight in the inTurn form, and adding it again would count
    // each unit twice. The other forms add it once the units of all factions stand in the world.
    if (form != RestoreForm::inTurn)
        KFaction::AddRestoredSight(later);
    std::vector<RestoredState> states;
    for (const auto& f : made)
        states.push_back(StateOf(*f));
    // Taking one sight away shows whether the restored states also behave alike afterwards. For n
    // factions, entries 0 to n - 1 are the states after the restore and n to 2n - 1 those after
    // the removal. Each stored list needs at least one unit, since kelmites[0] is read.
    for (const auto& f : made) {
        f->RemoveUnitSight(f->kelmites[0].Cell(), 1.0f);
        states.push_back(StateOf(*f));
    }
    // The order counts: the world is copied before it is refilled, and the registry is emptied
    // because the next run claims the same grid ids from 1 up.
    world = WorldBytes();
    Objects::FlushScene();
    EmptyRegistry();
    FillWorld(Content::Clear);
    return states;
}

TEST_F(KelmiteStoredFaction, TheLoadersFormLeavesWhatRestoringEachFactionInTurnLeaves)
{
    // Units on runs of neighbouring stacks, every seventh gone; each faction's run overlaps
    // the one before it, and its gone units stand on voxels of the previous faction's live ones.
    const auto factionsOf = [](std::size_t factions, std::uint32_t units, std::uint32_t from) {
        std::vector<std::vector<Kelmite>> stored(factions);
        for (std::size_t k = 0; k < factions; ++k) {
            // Each run starts half a run after the last: with 700 units from 30000, faction 0
            // covers stacks 30000 to 30699 and faction 1 starts at 30350.
            const std::uint32_t base = from + static_cast<std::uint32_t>(k) * units / 2;
            for (std::uint32_t j = 0; j < units; ++j) {
                // Three bands of layers, 4 to 8, 13 to 17 and 22 to 26, keep the live units of
                // overlapping runs on different voxels. The fourth faction is back in the first
                // band, but starts one and a half runs on, past the end of the first faction.
                const std::uint32_t layer = 4 + static_cast<std::uint32_t>(k % 3) * 9 + j % 5;
                stored[k].push_back(Unit({base + j, layer}, j % 7 == 3));
            }
            // Unit 0 of the previous faction is live, as 0 % 7 is not 3, and lies in another band
            // than this faction's own units. The extra gone unit thus shares a voxel across
            // factions but not within its own.
            if (k > 0)
                stored[k].push_back(Unit(stored[k - 1][0].Cell(), true));
        }
        return stored;
    };
    // The size of the pool depends on the machine, so the faction counts are derived from it to
    // fall on both sides of the number of workers. With a single worker the smaller case still
    // keeps one faction.
    const std::size_t workers = System::ParallelLoop::Shared().WorkerCount();
    struct Case {
        const char* name;
        std::vector<std::vector<Kelmite>> stored;
    };
    const Case cases[] = {
        {"few units of two factions", factionsOf(2, 5, edgeStack)},
        {"one faction over two families, by the pool's blocks", factionsOf(1, 3000, faceStack - 1500)},
        {"fewer factions than workers", factionsOf(workers > 1 ? workers - 1 : 1, 600, faceStack)},
        {"more factions than workers, side by side", factionsOf(workers + 2, 700, 30000)},
        // A gone unit yields only to a live unit of a faction before it, not after it.
        {"gone units on voxels of live units before and after them",
         {{Unit({faceStack, 6}), Unit({faceStack, 7}, true)}, {Unit({faceStack, 6}, true), Unit({faceStack, 7})}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> inTurnWorld;
        // Restoring in turn is the reference that both deferred forms must match byte for byte.
        const std::vector<RestoredState> inTurn = RestoreAll(c.stored, RestoreForm::inTurn, inTurnWorld);
        for (const RestoreForm form : {RestoreForm::sightLater, RestoreForm::allLater}) {
            const char* formName = form == RestoreForm::sightLater ? "sight later" : "all later";
            std::vector<std::uint8_t> laterWorld;
            const std::vector<RestoredState> later = RestoreAll(c.stored, form, laterWorld);
            // An ASSERT, because the loop below indexes both lists by the size of the first.
            ASSERT_EQ(inTurn.size(), later.size()) << c.name << ", " << formName;
            for (std::size_t k = 0; k < inTurn.size(); ++k)
                EXPECT_TRUE(inTurn[k] == later[k]) << c.name << ", " << formName << ": faction state " << k;
            EXPECT_TRUE(inTurnWorld == laterWorld) << c.name << ", " << formName;
        }
    }
}

} // namespace
