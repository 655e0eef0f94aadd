// The voxel store: tests on a coarse location, the coarse-location changes and the families they
// mark, crater carving, and family deltas from inside and from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/shared/sphereGrid/grid_fixture.h"

namespace {

using Grid::CellStack;
using Grid::Content;
using Grid::LCellIdI;
using Grid::WorldData;
using GridTest::GridFixture;
using Voxel = CellStack::CompactCell;

// Indexes 0 to 6 in the tables below are valid for inner only. At corner the layer ends at index
// 5, so a row with index 6 would reach past it.
constexpr std::uint32_t inner = 5000; // a coarse cell with seven columns
constexpr std::uint32_t corner = 0;   // a coarse corner cell: six columns

/// Fills every voxel of the store with the content, no structures.
void Fill(WorldData& store, std::uint8_t content)
{
    // The Kelmite byte goes to 0 as well, so a test that later expects kelmiteFaction 0 starts
    // from a known value. Fill first and place single voxels afterwards, since this overwrites
    // them.
    for (CellStack& column : store)
        for (Voxel& v : column.voxels)
            v = Voxel{0, content, 0};
}

/// The voxels of the location's layer: centre first, then the neighbours in order.
std::vector<Voxel*> Layer(WorldData& store, const LCellIdI& at)
{
    // The height must lie in -16 to 15. Adding 16 turns it into the layer index, so -16 gives 0, 4
    // gives 20 and 15 gives 31. The pointers lead into the store itself, so writing through them
    // changes it.
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    std::vector<Voxel*> out;
    for (std::uint32_t i = 0; i < columns.count; ++i)
        out.push_back(&store[columns.cell[i]][at.height + 16]);
    return out;
}

/// Sets voxel i of the location's layer (0 the centre, 1 + k neighbour k).
void Put(WorldData& store, const LCellIdI& at, unsigned i, std::uint8_t content, std::uint8_t structures = 0)
{
    // The height range of Layer holds here too, and i must be below the column count. The Kelmite
    // byte stays as it was, but the structure count is overwritten even when the caller names only
    // a content, because its default is 0.
    Voxel* v = Layer(store, at)[i];
    v->content = content;
    v->structureCount = structures;
}

TEST_F(GridFixture, LocationHasSevenColumnsOrSixAtCorners)
{
    EXPECT_EQ(Grid::LowColumns(LCellIdI{inner, 0}).count, 7u);
    EXPECT_EQ(Grid::LowColumns(LCellIdI{corner, 0}).count, 6u);
}

// ---------------------------------------------------------------- clearance rules

struct ClearRow {
    const char* what;
    int height;
    // Each listed voxel replaces the one in the layer whole, in the order Kelmite, content,
    // structures: {3, {0, Content::Clear, 1}} gives neighbour 2 one structure and no Kelmite.
    std::vector<std::pair<unsigned, Voxel>> voxels; // voxel index, content (on an all-Clear layer)
    // isAllClear serves two checks, IsAllClear and IsClear with ClearRule::ContentOnly, which must
    // agree in each row.
    bool isClear, isAllClear, isLiquidOrClear;
};

// The rows separate three rules. IsClear wants Clear content and bears one structure in a voxel
// but not two; IsAllClear looks at content alone; IsLiquidOrClear also takes water but refuses a
// single structure. Outside the column the height alone decides: 16 passes them, -17 fails them.
TEST_F(GridFixture, ClearanceRules)
{
    const ClearRow rows[] = {
        {"all clear", 0, {}, true, true, true},
        {"one structure in a neighbour", 0, {{3, {0, Content::Clear, 1}}}, true, true, false},
        {"two structures in the centre", 0, {{0, {0, Content::Clear, 2}}}, false, true, false},
        {"water in a neighbour", 0, {{6, {0, Content::Water, 0}}}, false, false, true},
        {"water with a structure", 0, {{6, {0, Content::Water, 1}}}, false, false, false},
        {"rock in the last neighbour", 5, {{6, {0, Content::Rock, 0}}}, false, false, false},
        {"lowest layer clear", -16, {}, true, true, true},
        {"height 16 over rock", 16, {}, true, true, true},
        {"height -17 below anything", -17, {}, false, false, false},
    };
    for (const ClearRow& r : rows) {
        WorldData store;
        // The other layers stay Rock, so a query that read a layer next to the requested one would
        // answer false where a clear row expects true.
        Fill(store, Content::Rock);
        const LCellIdI at{inner, r.height};
        // Heights 16 and -17 have no layer in the store, as Layer would index 32 and -1. Those
        // rows go straight to the queries.
        if (r.height >= -16 && r.height <= 15) {
            for (Voxel* v : Layer(store, at))
                *v = Voxel{0, Content::Clear, 0};
            for (const auto& [i, v] : r.voxels)
                *Layer(store, at)[i] = v;
        }
        EXPECT_EQ(store.IsClear(at), r.isClear) << r.what;
        EXPECT_EQ(store.IsClear(at, Grid::ClearRule::ContentOnly), r.isAllClear) << r.what;
        EXPECT_EQ(store.IsAllClear(at), r.isAllClear) << r.what;
        EXPECT_EQ(store.IsLiquidOrClear(at), r.isLiquidOrClear) << r.what;
    }
}

// The centre must be Foundation or Road, while a neighbour may also be Clear but not Rock. Rows
// with a height outside the column must leave contents empty, because Put indexes the store
// directly.
TEST_F(GridFixture, Paving)
{
    struct Row {
        const char* what;
        int height;
        std::vector<std::pair<unsigned, std::uint8_t>> contents; // on an all-Foundation layer
        bool paved;
    };
    const Row rows[] = {
        {"foundation everywhere", 0, {}, true},
        {"road centre, clear and road around", 0, {{0, Content::Road}, {2, Content::Clear}, {4, Content::Road}}, true},
        {"clear centre", 0, {{0, Content::Clear}}, false},
        {"rock neighbour", 0, {{5, Content::Rock}}, false},
        {"height -17 reads the granite core", -17, {}, false},
        {"height 16 reads clear", 16, {}, false},
    };
    for (const Row& r : rows) {
        WorldData store;
        Fill(store, Content::Foundation);
        const LCellIdI at{inner, r.height};
        for (const auto& [i, c] : r.contents)
            Put(store, at, i, c);
        EXPECT_EQ(store.IsPaved(at), r.paved) << r.what;
    }
    // Below the column every one of the seven reads the core voxel.
    WorldData store;
    // voxelBelow is a global read for heights under the column, so its old value has to be put
    // back. EXPECT_TRUE does not leave the function on failure, so the restore is reached either
    // way.
    const Voxel core = Grid::voxelBelow;
    Grid::voxelBelow.content = Content::Foundation;
    EXPECT_TRUE(store.IsPaved(LCellIdI{inner, -17}));
    Grid::voxelBelow = core;
}

// GetGroundSupport returns whether a voxel is unknown and hands back the weakest and strongest
// content through its two references. Unknown ranks as the strongest: with neighbour 5 unknown
// over Granite, weakest stays Granite and strongest becomes Unknown. Codes 13 and 200 come back as
// Unknown, not as their own number.
TEST_F(GridFixture, GroundSupport)
{
    struct Row {
        const char* what;
        int height;
        std::vector<std::pair<unsigned, std::uint8_t>> contents; // on an all-Granite layer
        Content weakest, strongest;
        bool anyUnknown;
    };
    // Earth and Grass rank alike, so in the tie row the lower index wins: Earth at index 2 is kept
    // over Grass at index 3.
    const Row rows[] = {
        {"granite everywhere", 0, {}, Content::Granite, Content::Granite, false},
        {"sand weakest", 0, {{0, Content::Rock}, {1, Content::Sand}}, Content::Sand, Content::Granite, false},
        {"tie keeps the earlier voxel", 0, {{0, Content::Rock}, {2, Content::Earth}, {3, Content::Grass}},
         Content::Earth, Content::Granite, false},
        {"clear is weakest", 0, {{4, Content::Clear}}, Content::Clear, Content::Granite, false},
        {"unknown neighbour", 0, {{6, Content::Unknown}}, Content::Granite, Content::Unknown, true},
        {"code 200 in the centre ranks as unknown", 0, {{0, 200}}, Content::Granite, Content::Unknown, true},
        {"code 13 in a neighbour ranks as unknown", 0, {{1, 13}}, Content::Granite, Content::Unknown, true},
        {"height -17 reads the core", -17, {}, Content::Granite, Content::Granite, false},
        {"height 16 reads clear", 16, {}, Content::Clear, Content::Clear, false},
    };
    for (const Row& r : rows) {
        WorldData store;
        Fill(store, Content::Granite);
        const LCellIdI at{inner, r.height};
        for (const auto& [i, c] : r.contents)
            Put(store, at, i, c);
        // Road is the expected result of no row, so an output left unwritten by the call would
        // fail the comparison.
        Content weakest = Content::Road, strongest = Content::Road;
        EXPECT_EQ(store.GetGroundSupport(at, weakest, strongest), r.anyUnknown) << r.what;
        EXPECT_EQ(weakest, r.weakest) << r.what;
        EXPECT_EQ(strongest, r.strongest) << r.what;
    }
}

// The neighbour's structure is still in place when the centre gets its own, so it is the centre
// voxel that turns the answer. At -17 and 16 there is no voxel in the column, and the answer is
// false.
TEST_F(GridFixture, StructureAtLooksAtTheCentreOnly)
{
    Fill(Grid::world, Content::Clear);
    const LCellIdI at{inner, 2};
    Put(Grid::world, at, 3, Content::Clear, 1);
    EXPECT_FALSE(Grid::HasStructureAt(at));
    Put(Grid::world, at, 0, Content::Clear, 1);
    EXPECT_TRUE(Grid::HasStructureAt(at));
    EXPECT_FALSE(Grid::HasStructureAt(LCellIdI{inner, -17}));
    EXPECT_FALSE(Grid::HasStructureAt(LCellIdI{inner, 16}));
}

// DescribeClearance names the first voxel that fails in layer order, so water at index 3 is
// reported and the rock at index 5 is not. The neighbour number is the index less one: index 3
// reads "Neighbor 2". The two spaces before a structure count are part of the expected text.
TEST_F(GridFixture, DescribeClearanceTexts)
{
    struct Row {
        int height;
        std::vector<std::pair<unsigned, Voxel>> voxels; // on an all-Clear world
        const char* text;
    };
    const Row rows[] = {
        {16, {}, "Clear: Over max height"},
        {-17, {}, "Not clear: Below bottom height"},
        {0, {}, "Clear"},
        {0, {{0, {0, Content::Rock, 0}}}, "Not clear: Central stack content is 'Rock'"},
        {0, {{0, {0, 77, 0}}}, "Not clear: Central stack content is '<Invalid Enumeration Value>'"},
        {0, {{0, {0, Content::Clear, 2}}}, "Not clear: Central stack struct count is  2"},
        {0, {{0, {0, Content::Clear, 1}}, {1, {0, Content::Clear, 1}}}, "Clear"},
        {3, {{3, {0, Content::Water, 0}}, {5, {0, Content::Rock, 0}}}, "Not clear: Neighbor 2 stack content is 'Water'"},
        {-16, {{5, {0, Content::Clear, 2}}}, "Not clear: Neighbor 4 stack struct count is  2"},
        {15, {{1, {0, Content::Clear, 3}}, {2, {0, Content::Lava, 0}}}, "Not clear: Neighbor 0 stack struct count is  3"},
    };
    for (const Row& r : rows) {
        // The rows share the global world, so it is refilled each time to keep one row's voxels
        // out of the next.
        Fill(Grid::world, Content::Clear);
        const LCellIdI at{inner, r.height};
        for (const auto& [i, v] : r.voxels)
            *Layer(Grid::world, at)[i] = v;
        EXPECT_STREQ(Grid::DescribeClearance(at).c_str(), r.text);
        // Above the column the text is the longer "Clear: Over max height", so the exact
        // comparison with "Clear" applies only inside it.
        if (r.height >= -16 && r.height <= 15) { // "Clear" exactly when IsClear holds
            EXPECT_EQ(std::strcmp(r.text, "Clear") == 0, Grid::world.IsClear(at)) << r.text;
        }
    }
}

// ---------------------------------------------------------------- coarse-location changes

/// The families a change of these columns marks: each column's own and its neighbours'.
std::set<unsigned> FamiliesAround(const std::vector<std::uint32_t>& columns)
{
    // This is the wide marking of coarse-location changes. Craters and family deltas are held to a
    // narrower one below: only the families whose own voxels were written.
    std::set<unsigned> out;
    for (std::uint32_t c : columns) {
        out.insert(Grid::FineFamilyOf(c));
        const BaseGrid::TNeighbors& n = Grid::FineNeighbors(c);
        for (unsigned k = 0; k < n.count; ++k)
            out.insert(Grid::FineFamilyOf(n.cell[k]));
    }
    return out;
}

std::set<unsigned> Pending()
{
    // A set drops order and repeats, so comparisons depend only on which families are marked.
    const std::vector<unsigned> p = GridTest::PendingFamilies();
    return std::set<unsigned>(p.begin(), p.end());
}

// A height below the column acts on the lowest layer, here -20 on index 0, while a height above it
// is refused. The return value says whether a voxel changed, so the second call on the same cell
// gives false and marks nothing.
TEST_F(GridFixture, ClearLowCellBelowTheBottomClearsTheLowestLayer)
{
    Fill(Grid::world, Content::Rock);
    const LCellIdI at{corner, -20};
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    EXPECT_TRUE(Grid::ClearLowCell(at, 2.5f));
    std::vector<std::uint32_t> cells(columns.cell, columns.cell + columns.count);
    for (std::uint32_t c : cells) {
        EXPECT_EQ(Grid::world[c][0].content, Content::Clear) << c;
        EXPECT_EQ(Grid::world[c][1].content, Content::Rock) << c;
    }
    EXPECT_EQ(Pending(), FamiliesAround(cells));
    for (unsigned f : Pending())
        EXPECT_EQ(GridTest::FamilyTime(f), 2.5f);

    // The marks of the first call are dropped here. Left standing, they would make the final check
    // for no pending family fail.
    GridTest::ClearFamilyStates();
    EXPECT_FALSE(Grid::ClearLowCell(at, 3.0f)) << "nothing left to clear";
    EXPECT_FALSE(Grid::ClearLowCell(LCellIdI{corner, 16}, 3.0f)) << "above the column";
    EXPECT_TRUE(Pending().empty());
}

// Voxel 2 must keep its 3 structures and Kelmite value 7 while its Rock turns Clear. The call
// still returns true with voxel 5 clear beforehand, because the other six change.
TEST_F(GridFixture, ClearLowCellChangesContentOnly)
{
    Fill(Grid::world, Content::Rock);
    const LCellIdI at{inner, 4};
    Layer(Grid::world, at)[2]->structureCount = 3;
    Layer(Grid::world, at)[2]->kelmiteFaction = 7;
    Put(Grid::world, at, 5, Content::Clear);
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    EXPECT_TRUE(Grid::ClearLowCell(at, 1.0f));
    const Voxel v = *Layer(Grid::world, at)[2];
    EXPECT_EQ(v.content, Content::Clear);
    EXPECT_EQ(v.structureCount, 3);
    EXPECT_EQ(v.kelmiteFaction, 7);
    // Column 5 was already clear: its families are marked only through its changed neighbours.
    std::vector<std::uint32_t> changed;
    for (std::uint32_t i = 0; i < columns.count; ++i)
        if (i != 5)
            changed.push_back(columns.cell[i]);
    EXPECT_EQ(Pending(), FamiliesAround(changed));
}

// The return rule matches ClearLowCell: Sand over Sand gives false and no marks, Road over Sand
// gives true and leaves families pending.
TEST_F(GridFixture, SetLowCellContentAlreadyPresentMarksNothing)
{
    Fill(Grid::world, Content::Sand);
    const LCellIdI at{inner, -3};
    EXPECT_FALSE(Grid::SetLowCellContent(at, Content::Sand, 1.0f));
    EXPECT_TRUE(Pending().empty());
    EXPECT_TRUE(Grid::SetLowCellContent(at, Content::Road, 1.0f));
    for (Voxel* v : Layer(Grid::world, at))
        EXPECT_EQ(v->content, Content::Road);
    EXPECT_FALSE(Pending().empty());
}

// The result tells whether lava stood in the way, not whether something changed: an already clear
// location gives true, where ClearLowCell gives false. The search for lava has to finish before
// the first write, or voxels 0 to 3 could be Clear by the time the lava at index 4 is met.
TEST_F(GridFixture, ClearLowCellUnlessLava)
{
    const LCellIdI at{inner, 1};
    // Lava in one neighbour: refused, all seven as they were, nothing marked.
    Fill(Grid::world, Content::Rock);
    Put(Grid::world, at, 4, Content::Lava);
    EXPECT_FALSE(Grid::ClearLowCellUnlessLava(at, 1.0f));
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(Layer(Grid::world, at)[i]->content, i == 4 ? Content::Lava : Content::Rock) << i;
    EXPECT_TRUE(Pending().empty());
    // Nothing to clear: still true, nothing marked.
    Fill(Grid::world, Content::Clear);
    EXPECT_TRUE(Grid::ClearLowCellUnlessLava(at, 1.0f));
    EXPECT_TRUE(Pending().empty());
    // Rock: cleared.
    Fill(Grid::world, Content::Rock);
    EXPECT_TRUE(Grid::ClearLowCellUnlessLava(at, 1.0f));
    for (Voxel* v : Layer(Grid::world, at))
        EXPECT_EQ(v->content, Content::Clear);
    // Below the column the core voxel is read: a lava core refuses.
    const Voxel core = Grid::voxelBelow;
    // The store holds no lava by now, so the refusal at -17 can come only from the core voxel.
    Grid::voxelBelow.content = Content::Lava;
    EXPECT_FALSE(Grid::ClearLowCellUnlessLava(LCellIdI{inner, -17}, 1.0f));
    Grid::voxelBelow = core;
    EXPECT_TRUE(Grid::ClearLowCellUnlessLava(LCellIdI{inner, 16}, 1.0f));
}

// ---------------------------------------------------------------- craters

/// The families holding a Clear voxel.
std::set<unsigned> FamiliesWithClear()
{
    // This equals the changed families only if the world held no Clear voxel beforehand, which is
    // why the crater test fills it with Rock first.
    std::set<unsigned> out;
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (const Voxel& v : Grid::world[c].voxels)
            if (v.content == Content::Clear)
                out.insert(Grid::FineFamilyOf(c));
    return out;
}

// A family is pending exactly when one of its voxels turned Clear, without the neighbouring
// families that ClearLowCell adds. Radius 0 carves and marks nothing; radius 5 must reach more
// than two families.
TEST_F(GridFixture, CarveCraterMarksExactlyTheChangedFamilies)
{
    // Fine cell 12 is an edge cell beside corner 0: a crater there reaches into the faces around.
    for (float radius : {0.0f, 0.5f, 1.0f, 2.5f, 5.0f}) {
        Fill(Grid::world, Content::Rock);
        // Marks outlive a carve. Without this step those of an earlier radius would count as if
        // the present one had made them.
        GridTest::ClearFamilyStates();
        Grid::CarveCrater(GridSetup<6>::CellIdI{12, 0}, radius, 4.0f);
        const std::set<unsigned> changed = FamiliesWithClear();
        EXPECT_EQ(Pending(), changed) << radius;
        for (unsigned f : changed)
            EXPECT_EQ(GridTest::FamilyTime(f), 4.0f);
        if (radius == 0.0f) {
            EXPECT_TRUE(changed.empty());
        }
        if (radius == 5.0f) {
            EXPECT_GT(changed.size(), 2u);
        }
    }
}

TEST_F(GridFixture, CarveSphereClearsLayerBottomsInside)
{
    Fill(Grid::world, Content::Granite);
    // One flag for each of the 41 families, indexed by family number. They must start at zero, or
    // the check for 1 at the end would prove nothing.
    std::uint8_t flags[41] = {};
    const std::uint32_t cell = 20000;
    Grid::CarveSphere(GridSetup<6>::CellIdI{cell, 0}, 1.0f, flags);
    // Around the middle of layer 0 (radius 40.35) a ball of 1 holds the bottoms of layers 0 and 1
    // (0.35 away); those of layers -1 and 2 lie 1.05 away.
    for (int h = -16; h <= 15; ++h)
        EXPECT_EQ(Grid::world[cell][h + 16].content, (h == 0 || h == 1) ? Content::Clear : Content::Granite) << h;
    EXPECT_EQ(flags[Grid::FineFamilyOf(cell)], 1);
}

// Content and structure counts are reset in both stores, but the Kelmite byte survives: voxel
// [10][3] starts as 4, Rock, 2 and ends as 4, Unknown, 0. The zone mask goes from 0x0012 to
// 0xFFFF, with its sixteen bits set.
TEST_F(GridFixture, ClearWorldEmptiesBothStoresAndOpensTheZones)
{
    Fill(Grid::world, Content::Rock);
    Fill(Grid::discovery, Content::Sand);
    Grid::world[10][3] = Voxel{4, Content::Rock, 2};
    Game::empZoneMask = 0x0012;
    Grid::ClearWorld();
    EXPECT_EQ(Game::empZoneMask, 0xFFFF);
    EXPECT_EQ(Grid::world[10][3].kelmiteFaction, 4);
    EXPECT_EQ(Grid::world[10][3].content, Content::Unknown);
    EXPECT_EQ(Grid::world[10][3].structureCount, 0);
    for (const WorldData* store : {&Grid::world, &Grid::discovery})
        for (const CellStack& column : *store)
            for (const Voxel& v : column.voxels)
                ASSERT_TRUE(v.content == 0 && v.structureCount == 0);
}

// ---------------------------------------------------------------- family deltas

/// A run array of either kind from {count, value} pairs.
template <class Runs>
Runs RunsOf(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> runs)
{
    // The runs are taken over as given, without a length check or merging, and runs of count 0 are
    // kept. The refusal tests need this to build malformed deltas.
    Runs out(runs.size());
    std::uint64_t i = 0;
    for (const auto& [count, value] : runs) {
        out[i].count = count;
        out[i++].value.code = value;
    }
    return out;
}

Grid::TypeDeltaBlocks Blocks(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> runs)
{
    return RunsOf<Grid::TypeDeltaBlocks>(runs);
}

// The run covers 1040 * 32 = 33280 positions, the cells of family 5 times the layers. Value 0
// means leave the voxel alone; it does not write Unknown, although that content has code 0. With
// nothing written, the family stays unmarked even though markChanged is true.
TEST_F(GridFixture, FamilyDeltaOfZerosChangesNothing)
{
    WorldData store;
    Fill(store, Content::Rock);
    std::vector<CellStack> before(store.begin(), store.end());
    const auto zeros = Blocks({{1040 * 32, 0}});
    store.ApplyFamilyDelta(5, zeros, true);
    EXPECT_TRUE(store.TryApplyFamilyDelta(5, zeros, true));
    EXPECT_EQ(std::memcmp(before.data(), store.pointer(), before.size() * sizeof(CellStack)), 0);
    EXPECT_TRUE(Pending().empty());
    // A run of nothing writes nothing, so it changes no family either.
    store.ApplyFamilyDelta(5, Blocks({{0, Content::Sand}, {1040 * 32, 0}}), true);
    EXPECT_TRUE(Pending().empty());
    // An empty delta is no delta at all.
    EXPECT_TRUE(store.TryApplyFamilyDelta(5, Grid::TypeDeltaBlocks(), true));
    EXPECT_TRUE(Pending().empty());
}

// A delta marks only the family it is given for, even though the cells at that family's border
// change too; ClearLowCell would mark the neighbours as well. The call takes no time argument, and
// the mark carries time 0. The structure count set in cell 6200 must outlast the change of
// content.
TEST_F(GridFixture, FamilyDeltaOfClearOverTheWholeFamily)
{
    WorldData store;
    Fill(store, Content::Rock);
    store[6200][7].structureCount = 2; // family 5 runs from cell 6122
    store.ApplyFamilyDelta(5, Blocks({{1040 * 32, Content::Clear}}), true);
    // Family 5 starts at 1962 + 4 * 1040 = 6122. The loop runs from 6121 to 7162, one cell beyond
    // each end, to catch a write that spills into the families beside it.
    const std::uint32_t first = Grid::FineFamilyFirstCell(5);
    for (std::uint32_t c = first - 1; c <= first + 1040; ++c)
        for (const Voxel& v : store[c].voxels)
            ASSERT_EQ(v.content, (c >= first && c < first + 1040) ? Content::Clear : Content::Rock) << c;
    EXPECT_EQ(store[6200][7].structureCount, 2);
    EXPECT_EQ(Pending(), (std::set<unsigned>{5}));
    EXPECT_EQ(GridTest::FamilyTime(5), 0.0f);
}

// Positions go through the cells of one layer before moving to the next. The first run skips
// positions 0 to 1961, which is layer index 0, the sand takes 1962 and 1963, and the last run
// covers the other 60820, which makes 1962 * 32 = 62784 in total.
TEST_F(GridFixture, FamilyDeltaIsLayerMajor)
{
    WorldData store;
    Fill(store, Content::Unknown);
    // Family 0 has 1962 cells: position 1962 is layer index 1 of cell 0, position 1963 of cell 1.
    store.ApplyFamilyDelta(0, Blocks({{1962, 0}, {2, Content::Sand}, {1962 * 31 - 2, 0}}), false);
    EXPECT_EQ(store[0][1].content, Content::Sand);
    EXPECT_EQ(store[1][1].content, Content::Sand);
    EXPECT_EQ(store[2][1].content, Content::Unknown);
    EXPECT_EQ(store[0][0].content, Content::Unknown);
    EXPECT_TRUE(Pending().empty()) << "markChanged false";
}

TEST_F(GridFixture, FamilyDeltaWritesEachPositionAsAWalkInPositionOrderWould)
{
    // Runs of every length, zeros among them, over stores of mixed content: each position p is
    // layer p / range of cell first + p % range, and a run of value 0 leaves it.
    for (const unsigned family : {0u, 5u, 40u}) {
        const std::uint32_t first = Grid::FineFamilyFirstCell(family);
        const std::uint32_t range = Grid::FineFamilyCellCount(family);
        const std::uint64_t total = std::uint64_t{range} * CellStack::Range;
        std::vector<Grid::TypeDeltaBlock> list;
        std::uint64_t covered = 0;
        for (std::uint32_t k = 0; covered < total; ++k) {
            Grid::TypeDeltaBlock run;
            // Lengths run from 1 to 2 * range, so a run can begin inside a layer and cross into
            // later ones; the min cuts the last run to end exactly at total. For family 5, k = 1
            // gives 1 + 7919 % 2080 = 1680, covering positions 1 to 1680: the rest of layer 0 and
            // 641 cells of layer 1.
            run.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(1 + (k * 7919u) % (2 * range), total - covered));
            // One run in four carries 0 and leaves its voxels. The others get a nonzero code of at
            // most 12, the highest valid content; k = 5 gives 6.
            run.value.code = static_cast<std::uint8_t>(k % 4 == 0 ? 0 : 1 + k % 12);
            list.push_back(run);
            covered += run.count;
        }
        Grid::TypeDeltaBlocks runs(list.size());
        std::copy(list.begin(), list.end(), runs.begin());
        WorldData store;
        // Varied values in the three bytes let the raw comparison catch a changed Kelmite or
        // structure byte, not just a wrong content.
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int l = 0; l < CellStack::Range; ++l)
                store[c][l] = Voxel{static_cast<std::uint8_t>(c % 5), static_cast<std::uint8_t>((c + l) % 13),
                                    static_cast<std::uint8_t>(l % 3)};
        std::vector<CellStack> expected(store.begin(), store.end());
        // The position counts on through runs of value 0 too, since skipped voxels still use up
        // their places in the family.
        std::uint64_t at = 0;
        for (const Grid::TypeDeltaBlock& run : runs)
            for (std::uint32_t n = 0; n < run.count; ++n, ++at)
                if (run.value.code != 0)
                    expected[first + at % range][static_cast<int>(at / range)].content = run.value.code;
        store.ApplyFamilyDelta(static_cast<std::uint8_t>(family), runs, true);
        EXPECT_EQ(std::memcmp(expected.data(), store.pointer(), expected.size() * sizeof(CellStack)), 0) << family;
        // Marks from earlier rounds are still pending, so only membership is checked and not the
        // whole set.
        EXPECT_EQ(Pending().count(family), 1u) << family;
    }
}

/// Records of the game log seen through its forwarding hook.
std::vector<std::pair<Logging::Severity, std::string>> logged;
void CollectLog(const Logging::IConnection*, const Logging::MessageType& type, const Logging::IEntity*,
                const StringTemplate<char>& text)
{
    // The hook is a plain function without a context argument, so the records go to a variable at
    // namespace scope. The text is copied into a std::string, so the record does not depend on the
    // log's own buffer.
    logged.emplace_back(type.severity, text.c_str());
}

// The whole delta has to be checked before the first write: the code 13 row begins with a sound
// run of 100 Clear voxels, yet the store must stay Rock. A refusal logs a single nonfatal error
// that names the family. Empty runs are refused here, although ApplyFamilyDelta accepts one.
TEST_F(GridFixture, MalformedFamilyDeltasFromOutsideAreRefusedWhole)
{
    struct Row {
        const char* what;
        unsigned family;
        Grid::TypeDeltaBlocks delta;
    };
    // In the wrap row the counts add up to 0xFFFFFFFF + 33281 = 2^32 + 33280, which a 32-bit sum
    // would take for 33280, the right size. The family 0 row is too short, because that family
    // needs 62784 positions.
    Row rows[] = {
        {"family 41", 41, Blocks({{1040 * 32, Content::Clear}})},
        {"family 255", 255, Blocks({{1040 * 32, Content::Clear}})},
        {"runs short of the family", 5, Blocks({{1040 * 32 - 1, Content::Clear}})},
        {"runs beyond the family", 5, Blocks({{1040 * 32, Content::Clear}, {1, Content::Clear}})},
        {"family 0 given a face family's size", 0, Blocks({{1040 * 32, Content::Clear}})},
        {"content code 13", 5, Blocks({{100, Content::Clear}, {1, 13}, {1040 * 32 - 101, 0}})},
        {"content code 255", 5, Blocks({{1040 * 32, 255}})},
        {"counts that wrap 32 bits", 5, Blocks({{0xFFFFFFFFu, Content::Clear}, {1040 * 32 + 1, Content::Clear}})},
        {"an empty run first", 5, Blocks({{0, Content::Clear}, {1040 * 32, 0}})},
        {"an empty run between", 5, Blocks({{100, 0}, {0, Content::Sand}, {1040 * 32 - 100, 0}})},
        {"an empty run of zeros last", 5, Blocks({{1040 * 32, 0}, {0, 0}})},
    };
    Logging::SetForwardHook(&CollectLog);
    for (Row& r : rows) {
        WorldData store;
        Fill(store, Content::Rock);
        // The list must be empty before the call, so that the count of one belongs to this row
        // alone.
        logged.clear();
        EXPECT_NE(WorldData::CheckFamilyDelta(r.family, r.delta), nullptr) << r.what;
        EXPECT_FALSE(store.TryApplyFamilyDelta(static_cast<std::uint8_t>(r.family), r.delta, true)) << r.what;
        ASSERT_EQ(logged.size(), 1u) << r.what;
        EXPECT_EQ(logged[0].first, Logging::Severity::NonFatalError);
        const std::string family = "family " + std::to_string(static_cast<std::uint8_t>(r.family)) + " refused";
        EXPECT_NE(logged[0].second.find(family), std::string::npos) << logged[0].second;
        for (const CellStack& column : store)
            for (const Voxel& v : column.voxels)
                ASSERT_EQ(v.content, Content::Rock) << r.what;
        EXPECT_TRUE(Pending().empty()) << r.what;
    }
    Logging::SetForwardHook(nullptr);
}

Grid::FactionDeltaBlocks FactionBlocks(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> runs)
{
    return RunsOf<Grid::FactionDeltaBlocks>(runs);
}

// The two run arrays each walk the same family positions, one writing content and the other the
// Kelmite byte. A slot code is one more than the value stored: 2 stores 1, 1 stores 0, and 0
// leaves the byte alone.
TEST_F(GridFixture, AReceivedDeltaWritesContentAndKelmiteSlots)
{
    WorldData store;
    Fill(store, Content::Rock);
    const std::uint32_t first = Grid::FineFamilyFirstCell(5);
    store[first + 2][0].kelmiteFaction = 7;
    // Content Kelmite in the first two positions; slot code 2 (slot 1) there, code 0 elsewhere
    // leaves the slot, so position 2 keeps its 7.
    const auto types = Blocks({{2, Content::Kelmite}, {1040 * 32 - 2, 0}});
    const auto factions = FactionBlocks({{2, 2}, {1040 * 32 - 2, 0}});
    EXPECT_TRUE(store.TryApplyFamilyDelta(5, types, factions, true));
    EXPECT_EQ(store[first][0].content, Content::Kelmite);
    EXPECT_EQ(store[first][0].kelmiteFaction, 1);
    EXPECT_EQ(store[first + 1][0].kelmiteFaction, 1);
    EXPECT_EQ(store[first + 2][0].kelmiteFaction, 7);
    EXPECT_EQ(store[first + 2][0].content, Content::Rock);
    EXPECT_EQ(Pending(), (std::set<unsigned>{5}));
    // Code 1 empties a slot again; an empty content array is allowed beside it.
    EXPECT_TRUE(store.TryApplyFamilyDelta(5, Grid::TypeDeltaBlocks(), FactionBlocks({{1, 1}, {1040 * 32 - 1, 0}}), false));
    EXPECT_EQ(store[first][0].kelmiteFaction, 0);
    EXPECT_EQ(store[first][0].content, Content::Kelmite);
}

// Both arrays have to be checked before either is written. The content run here would clear the
// whole family, so a Clear voxel afterwards would show that writing began too early. The logged
// text must name the fault in the faction runs.
TEST_F(GridFixture, AReceivedDeltaWithBadFactionRunsIsRefusedWhole)
{
    struct Row {
        const char* what;
        Grid::FactionDeltaBlocks factions;
        const char* fault;
    };
    Row rows[] = {
        {"short", FactionBlocks({{1040 * 32 - 1, 2}}), "faction runs do not cover the family"},
        {"beyond", FactionBlocks({{1040 * 32, 2}, {1, 2}}), "faction runs exceed the family"},
        {"an empty run", FactionBlocks({{0, 2}, {1040 * 32, 0}}), "empty faction run"},
    };
    Logging::SetForwardHook(&CollectLog);
    for (Row& r : rows) {
        WorldData store;
        Fill(store, Content::Rock);
        logged.clear();
        // The content runs are sound: nothing of them may be written when the faction runs are not.
        EXPECT_FALSE(store.TryApplyFamilyDelta(5, Blocks({{1040 * 32, Content::Clear}}), r.factions, true)) << r.what;
        ASSERT_EQ(logged.size(), 1u) << r.what;
        EXPECT_NE(logged[0].second.find(r.fault), std::string::npos) << logged[0].second;
        for (const CellStack& column : store)
            for (const Voxel& v : column.voxels)
                ASSERT_TRUE(v.content == Content::Rock && v.kelmiteFaction == 0) << r.what;
        EXPECT_TRUE(Pending().empty()) << r.what;
    }
    Logging::SetForwardHook(nullptr);
}

using GridDeathTest = GridFixture;

// Faults that TryApplyFamilyDelta answers with false end the process in ApplyFamilyDelta, so data
// from outside has to go through the former. The three calls break the family range, the length
// (100 of 33280) and the content code. EXPECT_DEATH matches a regular expression against the
// child's error output, hence the escaped parentheses and star.
TEST_F(GridDeathTest, MalformedFamilyDeltasFromInsideAreFatal)
{
    WorldData store;
    EXPECT_DEATH(store.ApplyFamilyDelta(41, Blocks({{1040 * 32, 1}}), false),
                 "\\(family\\)<\\(BaseGrid::NumFamilies\\)");
    EXPECT_DEATH(store.ApplyFamilyDelta(5, Blocks({{100, 1}}), false), "\\(at\\)==\\(range\\* CellStack::Range\\)");
    EXPECT_DEATH(store.ApplyFamilyDelta(5, Blocks({{1040 * 32, 13}}), false), "evaluates to false");
}

// The serial form is a size code followed by the columns byte for byte: 43562 columns * 32 voxels
// * 3 bytes = 4181952. The very last voxel gets values of its own, so a read that stopped early
// would show.
TEST_F(GridFixture, StoreSerialFormIsTheRawColumns)
{
    WorldData store;
    Fill(store, Content::Earth);
    store[43561][31] = Voxel{1, 2, 3};
    ByteStream out;
    ASSERT_TRUE(store.Serialize(out, true));
    EXPECT_EQ(out.Used(), 4181952u + 3u); // the count 43562 takes a 3-byte size code
    WorldData back;
    MemReadStream in(out.Begin(), out.Cursor());
    ASSERT_TRUE(back.Deserialize(in, ISerializable::sizeInStream));
    EXPECT_EQ(std::memcmp(back.pointer(), store.pointer(), 4181952), 0);
    // Any other column count is refused and leaves the store as it was.
    Array<CellStack, Strategy::Primitive> shorter(100);
    ByteStream small;
    ASSERT_TRUE(shorter.Serialize(small, true));
    MemReadStream smallIn(small.Begin(), small.Cursor());
    // The 100-column stream is a well-formed array; it is the store that insists on its fixed
    // column count. The structure count 3 checked below comes from the earlier successful read.
    EXPECT_FALSE(back.Deserialize(smallIn, ISerializable::sizeInStream));
    EXPECT_EQ(back.Count(), Grid::fineCellCount);
    EXPECT_EQ(back[43561][31].structureCount, 3);
}

// The static_assert stops the build if an implicit copy comes back, for instance one that would
// let a store be passed by value.
TEST(WorldDataCopy, CopyIsExplicit)
{
    static_assert(!std::is_copy_constructible_v<WorldData> && !std::is_copy_assignable_v<WorldData>,
                  "a 4 MB store is copied only through CopyFrom");
    WorldData a, b;
    a[17][4].content = Content::Lava;
    b.CopyFrom(a);
    EXPECT_EQ(b[17][4].content, Content::Lava);
}

// Each voxel starts with something to clear, as the content runs from 1 to 12 and the structure
// count from 1 to 32. The Kelmite value wraps at 256: c = 250 and l = 1 give 257, stored as 1, and
// the check casts the same way.
TEST(WorldDataReset, ResetClearsContentAndStructuresAndKeepsEveryKelmiteByte)
{
    WorldData store;
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int l = 0; l < Grid::CellStack::Range; ++l)
            store[c][l] = Grid::CellStack::CompactCell{static_cast<std::uint8_t>(c + 7 * l), static_cast<std::uint8_t>(1 + (c + l) % 12),
                                                        static_cast<std::uint8_t>(1 + l)};
    store.ResetContent();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int l = 0; l < Grid::CellStack::Range; ++l) {
            const Grid::CellStack::CompactCell& v = store[c][l];
            ASSERT_EQ(v.kelmiteFaction, static_cast<std::uint8_t>(c + 7 * l)) << c << "[" << l << "]";
            ASSERT_EQ(v.content, Content::Unknown) << c << "[" << l << "]";
            ASSERT_EQ(v.structureCount, 0) << c << "[" << l << "]";
        }
}

// A store that knows little is cleared a block of columns at a time, and an all-zero block is
// left alone: a single byte anywhere, at a block's first or last byte or in the last, shorter
// block, must still be cleared, and a Kelmite byte there kept.
TEST(WorldDataReset, OneWrittenByteIsClearedWhereverItSitsInAStoreThatKnowsNothing)
{
    struct Case {
        std::uint32_t column;
        int layer;
        int byte; // 0 Kelmite faction, 1 content, 2 structure count
    };
    const std::uint32_t last = Grid::fineCellCount - 1;
    // The columns sit at both sides of multiples of 64: 63 and 64, 127 and 128. Column last - 41
    // is 43520 = 680 * 64, which leaves a tail of 42 columns. With another block length, other
    // columns would be needed to stay at the edges.
    const Case cases[] = {
        {0, 0, 1},      {0, 0, 0},    {63, 31, 2},  {64, 0, 1},     {127, 31, 2},   {128, 16, 1},
        {20000, 7, 2},  {last, 31, 2}, {last, 31, 0}, {last - 41, 0, 1}, {last, 0, 1},
    };
    // One store serves all the cases, so each must leave it entirely zero for the next.
    WorldData store(WorldData::Unknown{});
    for (const Case& k : cases) {
        auto* voxel = reinterpret_cast<std::uint8_t*>(&store[k.column][k.layer]);
        voxel[k.byte] = 9;
        store.ResetContent();
        std::vector<std::uint8_t> expected(store.GetContentSize(), 0);
        // Kelmite is the first of a voxel's 3 bytes. For the last column and layer 31 the offset
        // is (43561 * 32 + 31) * 3 = 4181949. For bytes 1 and 2 the expected store is plain zeros.
        if (k.byte == 0)
            expected[(std::size_t{k.column} * Grid::CellStack::Range + k.layer) * 3] = 9;
        EXPECT_EQ(std::memcmp(store.pointer(), expected.data(), expected.size()), 0)
            << "column " << k.column << " layer " << k.layer << " byte " << k.byte;
        // ResetContent keeps Kelmite bytes, so a 9 written there has to be removed by hand or it
        // would upset the next comparison.
        voxel[0] = 0;
    }
}

} // namespace
