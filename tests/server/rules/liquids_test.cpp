// The liquids pass: spreading sideways and downwards one cell per pass, Clear the only content
// replaced, entities in Lava destroyed after the timing line, the Nexus port clearing Lava, a
// pass without change, and the setting switched off.
#include <gtest/gtest.h>

#include "tests/server/rules/liquidsScene.h"

namespace LiquidsTest {

// Runs the liquids pass on a flat world prepared voxel by voxel and reads back the contents, the
// marked families, the log and the removals. A pass works from the state it found, so liquid
// gained in one pass moves on only in the next. Entities reached by Lava are removed through the
// current world object, which one test replaces with a recorder to see when that happens.
class Liquids : public LiquidsScene {};

constexpr std::uint32_t start = 20000;

TEST_F(Liquids, WaterSpreadsOneCellPerPassAndFillsTheVoxelBelow)
{
    const std::uint32_t next = Neighbours(start).cell[0];
    // Found by way of neighbour 0, the same cell as next, so it lies beside next: water needs one
    // pass to reach next and a second to reach far.
    const std::uint32_t far = TwoAway(start);
    const std::uint32_t sand = Neighbours(start).cell[1];
    Put(start, ground + 1, Content::Water);
    Put(sand, ground + 1, Content::Sand);
    World::SimulateLiquidsIfEnabled();
    EXPECT_EQ(At(next, ground + 1), Content::Water);
    EXPECT_EQ(At(start, ground), Content::Water); // below the water
    EXPECT_EQ(At(far, ground + 1), Content::Clear);
    EXPECT_EQ(At(sand, ground + 1), Content::Sand); // only Clear is replaced
    EXPECT_EQ(At(start, ground - 1), Content::Granite);
    EXPECT_GT(MarkedFamilies(), 0);
    World::SimulateLiquidsIfEnabled();
    EXPECT_EQ(At(far, ground + 1), Content::Water);
    EXPECT_EQ(At(sand, ground + 1), Content::Sand);
    EXPECT_EQ(TimingLines(), 2);
}

/// Notes how many timing lines were logged when each removal came.
class WatchedWorld : public Rules::ServerWorld {
public:
    explicit WatchedWorld(const Liquids& scene) : scene(scene) {}
    // Records the call before passing it on, so the count is that of the timing lines already
    // logged when the removal came, and the removal still takes effect.
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override
    {
        removals.push_back({entity.get(), type, scene.Lines()});
        ServerWorld::Remove(entity, type, time, notInGrid, ignoreIndestructible);
    }
    struct Removal {
        const Objects::WorldEntity* entity;
        Objects::RemovalType type;
        int timingLinesBefore;
    };
    const Liquids& scene;
    std::vector<Removal> removals;
};

TEST_F(Liquids, LavaDestroysAVehicleAfterTheTimingLineButTheNexusPortClearsIt)
{
    auto vehicle = AddVehicle(Parts().cannon, Cell{site, 0});
    auto port = std::make_shared<Objects::NexusPort>(Objects::Faction::nexus, Cell{site + 2000, 0});
    float t = 0.0f;
    Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(port), t, true, true);
    // Lava beside one column of each, at the layer they stand on.
    for (const Cell& at : {vehicle->location, port->location}) {
        // cell[0] is the centre column, so cell[1] is an outer one with neighbours outside the
        // footprint. Lava goes only into those, and the pass itself has to carry it into the
        // footprint.
        const Grid::TLowColumns columns = Grid::LowColumns(at);
        for (std::uint8_t k = 0; k < Neighbours(columns.cell[1]).count; ++k) {
            const std::uint32_t n = Neighbours(columns.cell[1]).cell[k];
            bool inside = false;
            for (std::uint32_t c : columns.cell)
                inside = inside || c == n;
            if (!inside)
                Put(n, ground, Content::Lava);
        }
    }
    WatchedWorld watched(*this);
    Objects::ScopedWorld scope(watched);
    World::SimulateLiquidsIfEnabled();
    // One removal although Lava touches two entities: the port stays, and its own columns end up
    // Clear.
    ASSERT_EQ(watched.removals.size(), 1u);
    EXPECT_EQ(watched.removals[0].entity, vehicle.get());
    EXPECT_EQ(watched.removals[0].type, Objects::RemovalType::UncontrolledExplosion);
    EXPECT_EQ(watched.removals[0].timingLinesBefore, 1);
    for (std::uint32_t c : Grid::LowColumns(port->location).cell)
        EXPECT_EQ(At(c, ground), Content::Clear) << c;
    EXPECT_TRUE(port->isInserted);
}

TEST_F(Liquids, APassWithoutChangeMarksNothingAndSwitchedOffLogsNothing)
{
    // The flat world holds no liquid, so nothing changes, yet the pass still logs its timing line.
    // The count staying at 1 further down then shows that the switched-off call ran no pass.
    World::SimulateLiquidsIfEnabled();
    EXPECT_EQ(MarkedFamilies(), 0);
    EXPECT_EQ(TimingLines(), 1);
    EXPECT_EQ(log.records.back().type.severity, Logging::Severity::PerformanceMeasurement);

    Settings::GetValues().simulateLiquids = false;
    Put(start, ground, Content::Water);
    World::SimulateLiquidsIfEnabled();
    EXPECT_EQ(TimingLines(), 1);
    EXPECT_EQ(At(Neighbours(start).cell[0], ground), Content::Clear);
}

} // namespace LiquidsTest
