// The placement tables: slot numbering, the queries at the column's edges, the blocking and
// free-cell tests (own units and hostile ones by what the faction has seen), nearby structures,
// the surface search, the deploy cells around a structure, the whole-table check and the writers'
// fatal reports; the occupancy summaries beside the slots, against the slots, after every write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structures.h"
#include "shared/rules/sight.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using Objects::Cell;

class PlacementGrid : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureBothGrids(); }
    PlacementGrid() { Grid::PrepareStores(); }
    ~PlacementGrid() override
    {
        Objects::vehicles.clear();
        Objects::structures.clear();
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
        Game::empZoneMask = 0xFFFF;
    }

    std::shared_ptr<Objects::WorldEntity> Vehicle(const Cell& at, const std::shared_ptr<Objects::Faction>& owner = nullptr)
    {
        std::shared_ptr<Objects::WorldEntity> v = ObjectsTest::MakeTestEntity(owner, at);
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, v);
        return v;
    }
    template <class T> std::shared_ptr<Objects::Structure> Build(const Cell& at, const std::shared_ptr<Objects::Faction>& owner = nullptr)
    {
        std::shared_ptr<Objects::Structure> s = std::make_shared<T>(owner, at);
        Objects::InsertIntoGrid(Objects::structureGrid, at, s);
        return s;
    }
    /// Every fine column of the stack: ground up to layer ground - 1, open above.
    static void Ground(std::uint32_t column, int ground)
    {
        for (int k = 0; k < 32; ++k)
            Grid::world[column][k] = {0, k < ground + 16 ? std::uint8_t(Grid::CellStack::CompactCell::Granite)
                                                         : std::uint8_t(Grid::CellStack::CompactCell::Clear), 0};
    }
    static void FlatStack(std::uint32_t stack, int ground)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            Ground(c.cell[k], ground);
    }
    std::uint32_t Beside(std::uint32_t stack, int k = 0) const { return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k]; }
};

using Cells = std::vector<std::pair<std::uint32_t, std::int32_t>>; // (stackID, height), printable

/// The deploy cells: a hexagonal stack whose neighbours all lie in some corner region (so an
/// open EMP mask opens all of them), on a world of flat ground whose top solid layer is -1.
class DeployCells : public PlacementGrid {
protected:
    DeployCells()
    {
        for (std::uint32_t c = 0; c < GridSetup<6>::CellCount; ++c)
            Ground(c, 0);
        wheels.requirement = Objects::Component::VehicleBase::Requirement::AnyBlock;
        wheels.maxClimb = 1;
        wheels.maxDrop = -1;
    }

    static std::uint32_t OpenHexagon()
    {
        for (std::uint32_t s = 1000; s < GridSetup<5>::CellCount; ++s) {
            const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[s].neighbors;
            bool all = n.count == 6;
            for (std::uint8_t k = 0; all && k < n.count; ++k)
                all = Grid::Setup<5>::grid.cells[n.cell[k]].cornerFlags != 0;
            if (all)
                return s;
        }
        ADD_FAILURE() << "no hexagon with every neighbour in a corner region";
        return 0;
    }
    /// The fine column at the centre of a coarse stack: no other coarse stack's seven voxels
    /// include it, so a change there touches only that stack.
    static std::uint32_t CentreColumn(std::uint32_t stack) { return Grid::LowColumns(Cell{stack, 0}).cell[0]; }
    /// Whether the fine column is one of the seven voxels' columns of stack.
    static bool ReadBy(std::uint32_t column, std::uint32_t stack)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        return std::find(c.cell, c.cell + c.count, column) != c.cell + c.count;
    }

    Cells Offered(const Objects::Structure& structure, const Objects::Component::VehicleBase* chassis) const
    {
        std::vector<Objects::Choice> choices{Objects::Choice{Cell{1, 1}, 7}}; // emptied first
        Objects::CollectDeployCells(structure, chassis, choices);
        Cells cells;
        for (const Objects::Choice& c : choices) {
            EXPECT_EQ(c.flag, 0u);
            cells.emplace_back(c.cell.stackID, c.cell.height);
        }
        return cells;
    }
    /// Every neighbour of stack at height, in cell-record order, but those listed in without.
    Cells Ring(std::uint32_t stack, std::int32_t height, std::vector<std::uint32_t> without = {}) const
    {
        Cells cells;
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[stack].neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            if (std::find(without.begin(), without.end(), n.cell[k]) == without.end())
                cells.emplace_back(n.cell[k], height);
        return cells;
    }

    const std::uint32_t s = OpenHexagon();
    Objects::Component::VehicleBase wheels; ///< needs ground; climbs and drops one layer
};

TEST_F(PlacementGrid, SlotsRunLayerByLayerAndClampBelowTheColumn)
{
    EXPECT_EQ(Objects::CellToGridIndex(Cell{0, -16}), 0u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{10891, -16}), 10891u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{0, 15}), 348544u - 10892u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{10891, 15}), 348543u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{7, -40}), 7u);
    EXPECT_EQ(Objects::CellToGridIndex(7, 3), 3u * 10892u + 7u);
    EXPECT_FALSE(Objects::GetStructure(Cell{7, 16}));
    EXPECT_FALSE(Objects::GetEntityAt(Cell{7, 16}));
    EXPECT_FALSE(Objects::GetStructure(7, 32));
    EXPECT_FALSE(Objects::GetVehicle(7, 32));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Objects::GetVehicle(Cell{7, 16}), "\\(rs\\)<\\(vehicleGrid.GetLength\\(\\)\\) \\(with rs='348551'");
}

/// The summary word of a stack as the slots of both tables give it: bit L for layer index L.
std::uint32_t SlotLayers(std::uint32_t stack)
{
    std::uint32_t word = 0;
    for (std::uint32_t layer = 0; layer < 32; ++layer)
        if (Objects::GetVehicle(stack, layer) || Objects::GetStructure(stack, layer))
            word |= std::uint32_t{1} << layer;
    return word;
}

/// Every lookup of placementLookups.h about one stack against the slots.
void ExpectLookupsAgreeWithSlots(std::uint32_t stack)
{
    const std::uint32_t word = SlotLayers(stack);
    ASSERT_EQ(Objects::LayersBasedOn(stack), word) << stack;
    for (std::int32_t h = -16; h <= 15; ++h)
        ASSERT_EQ(Objects::NothingBasedAt(stack, h), (word >> (h + 16) & 1u) == 0) << stack << " " << h;
    for (std::int32_t from = -18; from <= 17; from += 5)
        for (std::int32_t to = from - 1; to <= from + 33; to += 3) {
            bool nothing = true;
            for (std::int32_t h = from; h <= to; ++h)
                nothing = nothing && Objects::NothingBasedAt(stack, h);
            ASSERT_EQ(Objects::NothingBasedIn(stack, from, to), nothing) << stack << " " << from << ".." << to;
        }
}

TEST_F(PlacementGrid, TheOccupancySummaryFollowsEveryInsertionAndRemovalOfBothTables)
{
    // Random writes on a few stacks (so that slots fill, empty and fill again), among them the
    // first and last stack and the column's lowest and highest layers; after every write the
    // stack's summary and lookups against its slots, every so often both whole tables.
    std::mt19937 random(5600);
    const std::uint32_t stacks[] = {0, 1, 77, 5000, 5001, 10890, 10891};
    std::map<std::pair<bool, std::uint64_t>, std::shared_ptr<Objects::WorldEntity>> held; // (structure, slot)
    std::uint64_t inserts = 0;
    std::uint64_t removals = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t stack = stacks[random() % std::size(stacks)];
        const std::int32_t height = static_cast<std::int32_t>(random() % 32) - 16;
        const Cell at{stack, height};
        const bool structure = random() % 2 != 0;
        const std::pair<bool, std::uint64_t> key{structure, Objects::CellToGridIndex(at)};
        const auto found = held.find(key);
        if (found == held.end()) {
            if (structure) {
                const std::shared_ptr<Objects::Structure> s = std::make_shared<Objects::Connector>(nullptr, at);
                Objects::InsertIntoGrid(Objects::structureGrid, at, s);
                held[key] = s;
            } else {
                const std::shared_ptr<Objects::WorldEntity> v = ObjectsTest::MakeTestEntity(nullptr, at);
                Objects::InsertIntoGrid(Objects::vehicleGrid, at, v);
                held[key] = v;
            }
            ++inserts;
        } else {
            if (structure)
                Objects::RemoveFromGrid(Objects::structureGrid, at,
                                        std::static_pointer_cast<Objects::Structure>(found->second));
            else
                Objects::RemoveFromGrid(Objects::vehicleGrid, at, found->second);
            held.erase(found);
            ++removals;
        }
        ExpectLookupsAgreeWithSlots(stack);
        if (HasFatalFailure())
            return;
        if (step % 1000 == 999) {
            EXPECT_TRUE(Objects::vehicleGrid.SummaryAgrees()) << step;
            EXPECT_TRUE(Objects::structureGrid.SummaryAgrees()) << step;
        }
    }
    EXPECT_GT(inserts, 1000u);
    EXPECT_GT(removals, 1000u);
    EXPECT_FALSE(held.empty());

    // Clearing empties the summaries with the slots.
    Objects::vehicleGrid.Clear();
    Objects::structureGrid.Clear();
    EXPECT_TRUE(Objects::vehicleGrid.SummaryAgrees());
    EXPECT_TRUE(Objects::structureGrid.SummaryAgrees());
    for (const std::uint32_t stack : stacks) {
        EXPECT_EQ(Objects::LayersBasedOn(stack), 0u) << stack;
        ExpectLookupsAgreeWithSlots(stack);
    }
}

TEST_F(PlacementGrid, TheOccupancySummaryFollowsADirectWriteOfASlot)
{
    // Set is the one way to write a slot besides the two writers (the tests' and benchmarks'
    // scenes use it): the summary follows it, on both tables, for a value and for empty.
    const auto v = ObjectsTest::MakeTestEntity(nullptr, Cell{42, 15});
    const auto s = std::make_shared<Objects::Connector>(nullptr, Cell{42, -16});
    Objects::vehicleGrid.Set(Objects::CellToGridIndex(Cell{42, 15}), v);
    Objects::structureGrid.Set(Objects::CellToGridIndex(Cell{42, -16}), s);
    EXPECT_EQ(Objects::vehicleGrid.Occupancy(42), 1u << 31);
    EXPECT_EQ(Objects::structureGrid.Occupancy(42), 1u);
    EXPECT_EQ(Objects::LayersBasedOn(42), (1u << 31) | 1u);
    ExpectLookupsAgreeWithSlots(42);
    Objects::vehicleGrid.Set(Objects::CellToGridIndex(Cell{42, 15}), v); // again: no change
    EXPECT_EQ(Objects::vehicleGrid.Occupancy(42), 1u << 31);
    Objects::vehicleGrid.Set(Objects::CellToGridIndex(Cell{42, 15}), nullptr);
    EXPECT_EQ(Objects::vehicleGrid.Occupancy(42), 0u);
    EXPECT_FALSE(Objects::NothingBasedAt(42, -16));
    EXPECT_TRUE(Objects::NothingBasedIn(42, -15, 15));
    EXPECT_FALSE(Objects::NothingBasedIn(42, -20, -16));
    EXPECT_TRUE(Objects::vehicleGrid.SummaryAgrees());
    EXPECT_TRUE(Objects::structureGrid.SummaryAgrees());
}

TEST_F(PlacementGrid, AStackPastTheLastOneNamesTheSlotsOfAnotherLayerAsBefore)
{
    // The slot arithmetic of a stack from 10892 on lands in the next layer's slots; the lookups
    // answer what those slots hold, and assert where the slot lies past the table.
    const auto v = ObjectsTest::MakeTestEntity(nullptr, Cell{3, -15});
    Objects::InsertIntoGrid(Objects::vehicleGrid, Cell{3, -15}, v);
    EXPECT_FALSE(Objects::NothingBasedAt(10892 + 3, -16));
    EXPECT_FALSE(Objects::NothingBasedIn(10892 + 3, -16, -16));
    EXPECT_TRUE(Objects::NothingBasedIn(10892 + 3, -15, -10));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Objects::NothingBasedIn(10892 + 3, 14, 15), "\\(rs\\)<\\(vehicleGrid.GetLength\\(\\)\\) \\(with rs='348547'");
}

TEST_F(PlacementGrid, AStructureIsFoundAtItsBaseOnly)
{
    const auto plant = Build<Objects::VehicleStore>(Cell{300, 3});
    ASSERT_EQ(plant->GetHeight(), 2);
    EXPECT_EQ(Objects::GetStructure(Cell{300, 3}), plant);
    EXPECT_FALSE(Objects::GetStructure(Cell{300, 4}));
    EXPECT_EQ(Objects::GetStructure(300, 19), plant);
    EXPECT_EQ(Objects::GetEntityAt(Cell{300, 3}), plant);
    const auto v = Vehicle(Cell{300, 3});
    EXPECT_EQ(Objects::GetEntityAt(Cell{300, 3}), v);
}

TEST_F(PlacementGrid, OnlyNonConnectorsAndVehiclesBlock)
{
    Build<Objects::Connector>(Cell{400, 0});
    Build<Objects::Generator>(Cell{401, 0});
    EXPECT_TRUE(Objects::NothingBlockingHere(Cell{400, 0}));
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{401, 0}));
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{402, 16}));
    EXPECT_TRUE(Objects::NothingBlockingHere(Cell{402, 0}));
    Vehicle(Cell{400, 0});
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{400, 0}));
    EXPECT_FALSE(Objects::IsCellEmpty(Cell{401, 0}));
    EXPECT_TRUE(Objects::IsCellEmpty(Cell{402, 0}));
}

TEST_F(PlacementGrid, AVehicleMayPlanThroughItselfAndEmptyCells)
{
    const auto mine = std::make_shared<Objects::Faction>(TUniqueID{}, "mine");
    const auto self = Vehicle(Cell{500, 0}, mine);
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(Cell{500, 0}, *self));
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(Cell{501, 0}, *self));
    Vehicle(Cell{502, 0}, mine); // own units are always seen
    EXPECT_FALSE(Objects::IsCellFreeForVehicle(Cell{502, 0}, *self));
}

TEST_F(PlacementGrid, AHostileVehicleBlocksOnlyWhileTheFactionCouldSeeIt)
{
    Rules::ServerSight rules;
    const Objects::ScopedSightRules scope(rules);
    const auto me = Objects::Faction::CreateServerFaction(TUniqueID{}, "me");
    const auto them = Objects::Faction::CreateServerFaction(TUniqueID{}, "them");
    const auto self = Vehicle(Cell{500, 0}, me);
    const auto hostile = Vehicle(Cell{501, 0}, them);
    const Cell there{501, 0};
    self->changeTime = 5.0f;
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(there, *self)); // never seen

    float t = 2.0f;
    ASSERT_TRUE(me->SignalAppearance(hostile, t, false, 1));
    float gained = 0.0f;
    ASSERT_TRUE(me->sight->gainedVisualAt.Query(hostile, gained));
    self->changeTime = gained;
    EXPECT_FALSE(Objects::IsCellFreeForVehicle(there, *self)); // seen at the unit's time
    self->changeTime = gained - 0.5f;
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(there, *self)); // the unit's time is before the sighting

    me->SignalDisappearance(hostile, t, true, false);
    float lost = 0.0f;
    ASSERT_TRUE(me->sight->lostVisualAt.Query(hostile, lost));
    self->changeTime = lost;
    EXPECT_FALSE(Objects::IsCellFreeForVehicle(there, *self)); // still seen at that moment
    self->changeTime = lost + 0.5f;
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(there, *self)); // lost since
    // The hostile's own view: the asking unit is the occupant that was never seen.
    hostile->changeTime = 5.0f;
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(Cell{500, 0}, *hostile));
}

TEST_F(PlacementGrid, NearbyStructuresSkipTheCentreAndKeepForeignNexusPorts)
{
    const auto me = std::make_shared<Objects::Faction>(TUniqueID{}, "me");
    const auto them = std::make_shared<Objects::Faction>(TUniqueID{}, "them");
    const std::uint32_t c = 600;
    Build<Objects::Connector>(Cell{c, 0}, me);                       // the centre: never
    const auto mineNear = Build<Objects::Connector>(Cell{Beside(c, 0), -1}, me);
    const auto port = Build<Objects::NexusPort>(Cell{Beside(c, 1), 1}, them);
    Build<Objects::Connector>(Cell{Beside(c, 2), 0}, them);           // foreign: not taken
    Build<Objects::Connector>(Cell{Beside(c, 3), 2}, me);             // too high
    Objects::NearbyStructures list;
    Objects::CollectNearbyStructures(me.get(), false, Cell{c, 0}, list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0], mineNear);
    EXPECT_EQ(list.entries[1], port);
    Objects::CollectNearbyStructures(me.get(), true, Cell{c, 0}, list);
    EXPECT_EQ(list.count, 3u);
    // At the bottom layer only -16 and -15 are looked at.
    Build<Objects::Connector>(Cell{Beside(c, 4), -16}, me);
    Build<Objects::Connector>(Cell{Beside(c, 4), -14}, me);
    Objects::CollectNearbyStructures(me.get(), false, Cell{c, -16}, list);
    EXPECT_EQ(list.count, 1u);
}

TEST_F(PlacementGrid, TheSurfaceOfAStack)
{
    const std::uint32_t s = 700;
    FlatStack(s, 0);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, -5}, false), 0);
    const Grid::TLowColumns c = Grid::LowColumns(Cell{s, 0});
    Ground(c.cell[2], 1);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 1);
    FlatStack(s, 0);
    Grid::world[c.cell[0]][16].structureCount = 2;
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0x1FFFFFFF);
    FlatStack(s, 0);
    for (std::uint32_t k = 0; k < c.count; ++k)
        Grid::world[c.cell[k]][16].content = Grid::CellStack::CompactCell::Water;
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0x1FFFFFFF); // open water is no surface
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, true), 1);
}

TEST_F(PlacementGrid, RemovingFromASlotAnotherEntityHoldsIsReported)
{
    const auto holder = Vehicle(Cell{800, 0});
    std::shared_ptr<Objects::WorldEntity> stray = ObjectsTest::MakeTestEntity(nullptr, Cell{800, 0});
    stray->isInsertedIntoGrid = true;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{801, 0}, stray), "Trying to remove Generator [0-9a-f]+ from location 175073/801");
    EXPECT_DEATH(Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{800, 0}, stray),
                 "Trying to remove Generator [0-9a-f]+ from location 175072/800\\[h=0\\], "
                 "but object is not mapped in the grid");
    EXPECT_DEATH(Objects::InsertIntoGrid(Objects::vehicleGrid, Cell{800, 0}, stray),
                 "isInsertedIntoGrid");
    (void)holder;
}

/// The log records about the entity aboutWhom, echoed to stderr where a death test reads them.
const Logging::IEntity* aboutWhom = nullptr;
void EchoAboutToStderr(const Logging::IConnection*, const Logging::MessageType& type, const Logging::IEntity* entity,
                       const StringTemplate<char>& text)
{
    if (entity && entity == aboutWhom)
        std::fprintf(stderr, "log about the occupant, %s: %s\n", Logging::SeverityName(type.severity), text.c_str());
}

TEST_F(PlacementGrid, RemovingFromASlotAnotherEntityHoldsLogsTheOccupantBeforeTheReport)
{
    const auto holder = Vehicle(Cell{800, 0});
    std::shared_ptr<Objects::WorldEntity> stray = ObjectsTest::MakeTestEntity(nullptr, Cell{800, 0});
    stray->isInsertedIntoGrid = true;
    aboutWhom = holder.get();
    const std::string name = "Generator [0-9a-f]+"; // ids differ in the death test's own process
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Logging::SetForwardHook(&EchoAboutToStderr);
            Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{800, 0}, stray);
        },
        "log about the occupant, NonFatalError: Found instead of " + name + "\n(.|\n)*Trying to remove " + name +
            " from location 175072/800\\[h=0\\], but object is not mapped in the grid");
    // Its true place and a clone are named.
    const auto elsewhere = Vehicle(Cell{802, 1});
    const auto clone = ObjectsTest::MakeTestEntity(nullptr, Cell{803, 2});
    clone->id = elsewhere->id;
    Objects::InsertIntoGrid(Objects::vehicleGrid, Cell{803, 2}, std::shared_ptr<Objects::WorldEntity>(clone));
    EXPECT_DEATH(Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{800, 0}, elsewhere),
                 "from location 175072/800\\[h=0\\], but object resides in 185966/802\\[h=1\\] "
                 "\\{found clone \\(Generator [0-9a-f]+\\) at 803\\[h=2\\]\\}");
}

TEST_F(PlacementGrid, VerifyGridNamesTheFirstVehicleThenTheFirstStructureNotInItsSlot)
{
    const auto v = Vehicle(Cell{900, 0});
    const auto w = Vehicle(Cell{900, 1});
    const auto plant = Build<Objects::VehicleStore>(Cell{901, 3});
    Objects::vehicles = {v, w};
    Objects::structures = {plant};
    Objects::VerifyGrid(); // all in place: returns

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto gone = std::make_shared<Objects::Generator>(nullptr, Cell{902, -2});
    Objects::structures.push_back(gone); // listed, never entered
    EXPECT_DEATH(Objects::VerifyGrid(), "GetStructure\\(\\(\\*s\\)->location\\) == \\*s \\(with "
                                        "\\(\\*s\\)->location.ToString\\(\\)='902\\[h=-2\\]'\\) evaluates to false");
    w->SetLocation(Cell{905, 1}); // moved without its slot: found first, before any structure
    EXPECT_DEATH(Objects::VerifyGrid(), "GetVehicle\\(\\(\\*v\\)->location\\) == \\*v \\(with "
                                        "\\(\\*v\\)->location.ToString\\(\\)='905\\[h=1\\]'\\) evaluates to false");
}

TEST_F(DeployCells, OnFlatGroundEveryNeighbourBesideTheBase)
{
    const Objects::Generator plant(nullptr, Cell{s, 0});
    EXPECT_EQ(Offered(plant, &wheels), Ring(s, 0));
    EXPECT_EQ(Offered(plant, nullptr), Ring(s, 0)); // no chassis: stands anywhere, neither climbs nor drops
}

TEST_F(DeployCells, NothingOnAVehicleOrABlockingStructure)
{
    const Objects::Generator plant(nullptr, Cell{s, 0});
    Vehicle(Cell{Beside(s, 0), 0});
    Build<Objects::Generator>(Cell{Beside(s, 1), 0});
    Build<Objects::Connector>(Cell{Beside(s, 2), 0}); // connectors never block
    EXPECT_EQ(Offered(plant, &wheels), Ring(s, 0, {Beside(s, 0), Beside(s, 1)}));
}

TEST_F(DeployCells, NothingInAClosedEMPZone)
{
    const Objects::Generator plant(nullptr, Cell{s, 0});
    const std::uint32_t n0 = Beside(s, 0);
    Game::empZoneMask = static_cast<std::uint16_t>(~Grid::Setup<5>::grid.cells[n0].cornerFlags);
    const Cells some = Offered(plant, &wheels);
    EXPECT_TRUE(std::find(some.begin(), some.end(), std::make_pair(n0, 0)) == some.end());
    Game::empZoneMask = 0;
    EXPECT_TRUE(Offered(plant, &wheels).empty());
}

TEST_F(DeployCells, UpOntoTheGroundOnlyWithinTheClimbAndAClearTop)
{
    // Sunk one layer into the ground: the ring at 0 is one layer above the base and just over
    // the structure's top.
    const Objects::Generator plant(nullptr, Cell{s, -1});
    EXPECT_EQ(Offered(plant, &wheels), Ring(s, 0));
    Objects::Component::VehicleBase flat = wheels;
    flat.maxClimb = 0;
    EXPECT_TRUE(Offered(plant, &flat).empty());
    // Another structure's centre voxel (count 2) on the own stack just over the top closes the way up.
    for (int k = 0; k < 6; ++k)
        ASSERT_FALSE(ReadBy(CentreColumn(s), Beside(s, k)));
    Grid::world[CentreColumn(s)][16].structureCount = 2;
    EXPECT_TRUE(Offered(plant, &wheels).empty());

    // Two layers high, sunk two: the ring at 0 is two layers up, beyond a climb of 1.
    Grid::world[CentreColumn(s)][16].structureCount = 0;
    const Objects::VehicleStore store(nullptr, Cell{s, -2});
    ASSERT_EQ(store.GetHeight(), 2);
    EXPECT_TRUE(Offered(store, &wheels).empty());
    Objects::Component::VehicleBase climber = wheels;
    climber.maxClimb = 2;
    EXPECT_EQ(Offered(store, &climber), Ring(s, 0));
}

TEST_F(DeployCells, DownBesideTheBaseOnlyWithinTheDropAndAnOpenWay)
{
    // Standing one layer above the ground: the ring at 0 is one layer down.
    const Objects::Generator plant(nullptr, Cell{s, 1});
    EXPECT_EQ(Offered(plant, &wheels), Ring(s, 0));
    Objects::Component::VehicleBase flat = wheels;
    flat.maxDrop = 0;
    EXPECT_TRUE(Offered(plant, &flat).empty());
    // A solid voxel at the base's layer beside it closes that neighbour's way down.
    const std::uint32_t n0 = Beside(s, 0);
    for (int k = 1; k < 6; ++k)
        ASSERT_FALSE(ReadBy(CentreColumn(n0), Beside(s, k)));
    Grid::world[CentreColumn(n0)][17].content = Grid::CellStack::CompactCell::Granite;
    ASSERT_TRUE(Grid::world.IsClear(Cell{n0, 0}));
    Cells expected = Ring(s, 0, {n0});
    expected.emplace_back(n0, 2); // one layer up onto that voxel instead
    EXPECT_EQ(Offered(plant, &wheels), expected);
}

} // namespace
