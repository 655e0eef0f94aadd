// World creation: Nexus ports at the poles, the Nexus bases around them (structures by
// distance, layers within the column at a high pole), start locations and start bases.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server/rules/nexus.h"
#include "server/settings/startupState.h"
#include "shared/objects/placementGrid.h"
#include "shared/grid/base_grid.h"
#include "shared/sphereGrid/grid_access.h"
#include "tests/server/journal/journalScene.h"

namespace {

using Cell = GridSetup<5>::CellIdI;

// Calls the world creation functions one at a time and checks what they leave in the global
// structure and vehicle lists and in the voxel world. Spawning the ports also builds the bases
// around them when haveBases is set; start locations and start bases have functions of their own.
// Coarse cells 0 to 11 are the twelve poles, and layer k of a column is stored at voxel index k +
// 16. Spawning adds to the lists, so a test flushes the scene before it spawns again.
class WorldCreation : public JournalTest::JournalScene {
protected:
    WorldCreation()
    {
        Settings::GetValues().gameGoal = Settings::GameGoal::ConquerNexus;
        // A fixed random state makes the random choices the same in every run.
        Server::randomState = 20261216;
    }

    static const GridSetup<5>& Coarse() { return Grid::Setup<5>::grid; }

    // No root is taken, so limits are compared as squares: 0.25 stands for a distance of 0.5, 0.35
    // for about 0.59.
    static float Squared(std::uint32_t a, std::uint32_t b)
    {
        const auto d = Coarse().GetCell(a).position - Coarse().GetCell(b).position;
        return d.x * d.x + d.y * d.y + d.z * d.z;
    }

    /// Steps from the cell to the nearest pole, up to 6 (7 beyond).
    static std::map<std::uint32_t, std::uint32_t> Steps(std::uint32_t pole)
    {
        std::map<std::uint32_t, std::uint32_t> d{{pole, 0}};
        std::vector<std::uint32_t> queue{pole};
        // Breadth first, by index because the queue grows inside the loop. The first visit to a
        // cell comes along a shortest path, so a known cell is not entered again. Cells at six
        // steps are not expanded, so anything farther is absent from the map.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const auto& n = Coarse().GetCell(queue[q]).neighbors;
            for (std::uint8_t k = 0; k < n.count; ++k)
                if (!d.count(n.cell[k]) && d[queue[q]] < 6) {
                    d[n.cell[k]] = d[queue[q]] + 1;
                    queue.push_back(n.cell[k]);
                }
        }
        return d;
    }

    static std::set<std::uint32_t> PortPoles()
    {
        std::set<std::uint32_t> poles;
        for (const auto& s : Objects::structures)
            if (s->IsNexusPort())
                poles.insert(s->location.stackID);
        return poles;
    }

    /// Raises the ground of the cell's fine columns (with centreOnly its centre column) so its
    /// surface is at layer top.
    static void Raise(std::uint32_t cell, std::int32_t top, bool centreOnly = false)
    {
        Grid::TLowColumns columns = Grid::LowColumns(Cell{cell, 0});
        if (centreOnly)
            columns.count = 1;
        // Fills from the bottom of the column, layer -16. For top 9 the voxels 0 to 24 become
        // Granite, which leaves voxel 25, layer 9, as the first one not filled here.
        for (std::uint32_t i = 0; i < columns.count; ++i)
            for (int k = 0; k < top + 16; ++k)
                Grid::world[columns.cell[i]][k].content = Grid::CellStack::CompactCell::Granite;
    }
};

TEST_F(WorldCreation, PortsStandAtTheFlaggedPolesOrAtAllTwelveWithEmpZones)
{
    std::set<std::uint32_t> flagged;
    for (std::uint32_t p = 0; p < 12; ++p)
        if (BaseGrid::isolatedCorner[p])
            flagged.insert(p);
    ASSERT_EQ(flagged.size(), 3u);

    Settings::GetValues().empZones = false;
    Game::SpawnNexusPorts();
    EXPECT_EQ(PortPoles(), flagged);
    for (const auto& s : Objects::structures)
        EXPECT_EQ(s->owner, Objects::Faction::nexus);

    Objects::FlushScene();
    Settings::GetValues().empZones = true;
    Game::SpawnNexusPorts();
    EXPECT_EQ(PortPoles().size(), 12u);

    Objects::FlushScene();
    Settings::GetValues().gameGoal = Settings::GameGoal::None;
    Game::SpawnNexusPorts();
    EXPECT_TRUE(Objects::structures.empty());
}

TEST_F(WorldCreation, BaseStructuresFollowTheirDistanceFromThePole)
{
    Settings::GetValues().empZones = false;
    Settings::GetValues().haveBases = true;
    Game::SpawnNexusPorts();
    std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint8_t, int>>> byPole; // pole -> d -> code -> n
    for (std::uint32_t pole : PortPoles()) {
        const auto steps = Steps(pole);
        for (const auto& s : Objects::structures) {
            // A missing entry is a structure more than six steps away, such as one of another
            // pole's base; step 0 is the port itself.
            const auto it = steps.find(s->location.stackID);
            if (it == steps.end() || it->second == 0)
                continue;
            EXPECT_EQ(s->location.height, 0); // the port's layer on flat ground
            EXPECT_EQ(Coarse().GetCell(s->location.stackID).family, 0) << "on the edges leaving the pole";
            byPole[pole][it->second][s->GetTypeCode()]++;
        }
    }
    using namespace Objects;
    ASSERT_EQ(byPole.size(), 3u);
    for (auto& [pole, byDistance] : byPole) {
        // Each distance from 1 to 5 holds five structures in all, matching the five edges that
        // leave a pole.
        EXPECT_EQ(byDistance[1], (std::map<std::uint8_t, int>{{TypeCode::Connector, 5}})) << pole;
        EXPECT_EQ(byDistance[2], (std::map<std::uint8_t, int>{{TypeCode::Generator, 4}, {TypeCode::MunitionStorage, 1}}))
            << pole;
        EXPECT_EQ(byDistance[3], (std::map<std::uint8_t, int>{{TypeCode::VehiclePlant, 4}, {TypeCode::MunitionFactory, 1}}))
            << pole;
        EXPECT_EQ(byDistance[4], (std::map<std::uint8_t, int>{{52, 5}})) << pole;
        EXPECT_EQ(byDistance[5], (std::map<std::uint8_t, int>{{48, 5}})) << pole;
        // Steps looks one step past the end of the base, so a structure placed too far out would
        // be noticed here.
        EXPECT_EQ(byDistance.count(6), 0u);
    }
}

TEST_F(WorldCreation, ABaseAtAPoleOfHeightNineWritesOnlyLayersOfTheColumn)
{
    // The range is cut to the column: 9 to 17 ends at 15, and -18 to -15 begins at -16. Without
    // the cut the voxel indices k + 16 would leave the range 0 to 31.
    EXPECT_EQ(Game::BaseLayers(9, 17).first, 9);
    EXPECT_EQ(Game::BaseLayers(9, 17).last, 15);
    EXPECT_EQ(Game::BaseLayers(-18, -15).first, -16);
    // Picks the first flagged pole, since with EMP zones off only flagged poles get a port.
    std::uint32_t pole = 0;
    while (!BaseGrid::isolatedCorner[pole])
        ++pole;
    // Six steps cover the whole base, which ends at five, so the port and all its surroundings
    // share the height of 9.
    for (const auto& [cell, d] : Steps(pole))
        Raise(cell, 9);
    Settings::GetValues().empZones = false;
    Settings::GetValues().haveBases = true;
    Game::SpawnNexusPorts();
    std::shared_ptr<Objects::Structure> port;
    for (const auto& s : Objects::structures)
        if (s->IsNexusPort() && s->location.stackID == pole)
            port = s;
    ASSERT_TRUE(port);
    EXPECT_EQ(port->location.height, 9);
    // The pole's column is open from the port up to the top layer, its ground below untouched.
    const std::uint32_t fine = Coarse().GetCell(pole).higherEquivalent;
    for (int k = 9; k <= 15; ++k)
        EXPECT_EQ(Grid::world[fine][k + 16].content, Grid::CellStack::CompactCell::Clear) << k;
    EXPECT_NE(Grid::world[fine][8 + 16].content, Grid::CellStack::CompactCell::Clear);
}

TEST_F(WorldCreation, AStartLocationKeepsAwayFromPortsAndWithoutFactionsFromEverything)
{
    Settings::GetValues().empZones = true;
    Game::SpawnNexusPorts();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Server::randomState = seed;
        const long long cell = Game::FindStartLocation();
        // At least 12 rules out the poles as well as negative results.
        ASSERT_GE(cell, 12) << seed;
        for (const auto& s : Objects::structures)
            EXPECT_GT(Squared(static_cast<std::uint32_t>(cell), s->location.stackID), 0.25f) << seed;
    }

    // No factions: away from every structure and vehicle.
    Objects::FlushScene();
    AddStructure<Objects::Generator>(Cell{site, 0});
    AddVehicle(Cell{Coarse().GetCell(site).neighbors.cell[0], 0});
    // The list is global; the copy puts the factions back for what runs after the test.
    const auto keep = Objects::factions;
    Objects::factions.clear();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Server::randomState = seed;
        const long long cell = Game::FindStartLocation();
        ASSERT_GE(cell, 12);
        EXPECT_GT(Squared(static_cast<std::uint32_t>(cell), site), 0.35f);
        EXPECT_GT(Squared(static_cast<std::uint32_t>(cell), Coarse().GetCell(site).neighbors.cell[0]), 0.35f);
    }
    Objects::factions = keep;
}

TEST_F(WorldCreation, AStartBaseStandsAtTheStartCellsHeight)
{
    Settings::GetValues().startBases = true;
    const auto& n = Coarse().GetCell(site).neighbors;
    // The neighbours alternate between 2 and 3, so the Generator's cell n.cell[1] stands at 3 and
    // the Mineral Container's n.cell[2] at 2. The heights of 0 expected below can therefore come
    // only from the start cell, not from each structure's own ground.
    for (std::uint8_t k = 0; k < n.count; ++k)
        Raise(n.cell[k], 2 + k % 2, true); // the neighbours stand higher, at two heights
    for (std::uint8_t k = 0; k < n.count; ++k)
        ASSERT_EQ(Objects::FindSurfaceHeight(Cell{n.cell[k], 0}, false), 2 + k % 2);
    ASSERT_EQ(Objects::FindSurfaceHeight(Cell{site, 0}, false), 0);
    Game::SpawnStartBase(ada, site);
    std::map<std::uint8_t, Cell> placed;
    for (const auto& s : Objects::structures)
        placed[s->GetTypeCode()] = s->location;
    using namespace Objects;
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[TypeCode::Mine].stackID, site);
    EXPECT_EQ(placed[TypeCode::Generator].stackID, n.cell[1]);
    EXPECT_EQ(placed[TypeCode::MineralContainer].stackID, n.cell[2]);
    for (const auto& [code, at] : placed)
        EXPECT_EQ(at.height, 0) << int(code);
    EXPECT_EQ(Objects::vehicles.size(), 3u);
}

} // namespace
