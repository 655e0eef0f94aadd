// The client's own visibility counts: what its entities' sight adds and takes back, moved with
// the unit and its EMP level, untouched by foreign units, and every voxel set at once for the
// session reset and the spectator.
#include "mirrorFixture.h"

#include <vector>

#include "client/mirror/visibilityCount.h"
#include "shared/rules/sphereVolume.h"

namespace {

using MirrorTest::Cell;
using Objects::Sphere;

/// The client's sight rules, keeping every sphere they were given.
class KeptSight : public Client::MirrorSight {
public:
    void AddVisibilitySphere(Objects::Faction& faction, const Sphere& sphere, float& time, bool process,
                             Objects::SeenList* seen) override
    {
        held.push_back(sphere);
        MirrorSight::AddVisibilitySphere(faction, sphere, time, process, seen);
    }
    void RemoveVisibilitySphere(Objects::Faction& faction, const Sphere& sphere, std::int32_t layer, float& time,
                                bool process) override
    {
        for (auto it = held.begin(); it != held.end(); ++it)
            if (it->x == sphere.x && it->y == sphere.y && it->z == sphere.z && it->r == sphere.r) {
                held.erase(it);
                break;
            }
        MirrorSight::RemoveVisibilitySphere(faction, sphere, layer, time, process);
    }

    std::vector<Sphere> held; ///< added and not taken back
};

class VisibilityCountTest : public MirrorTest::MirrorFixture {
protected:
    VisibilityCountTest()
    {
        Client::SetAllVisibilityCounts(0);
        Client::SetOwnFaction(own);
    }
    ~VisibilityCountTest() override { Client::SetAllVisibilityCounts(0); }

    /// Voxels whose count differs from base plus one for each held sphere that covers it.
    std::size_t Mismatches(std::int16_t base = 0) const
    {
        std::vector<std::int16_t> expected(std::size_t{Grid::fineCellCount} * 32, base);
        std::vector<Objects::FineVolumeStack> volume;
        for (const Sphere& s : sight.held) {
            Objects::GetSphereVolume(s, volume);
            for (const Objects::FineVolumeStack& v : volume)
                for (std::int32_t i = v.fromLayer; i < v.toLayer; ++i)
                    ++expected[std::size_t{v.stack} * 32 + static_cast<std::size_t>(i)];
        }
        std::size_t wrong = 0;
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (std::uint32_t k = 0; k < 32; ++k)
                wrong += Client::VisibilityCount(c, k) != expected[std::size_t{c} * 32 + k];
        return wrong;
    }
    /// Voxels with a count above base.
    static std::size_t Covered(std::int16_t base = 0)
    {
        std::size_t n = 0;
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (std::uint32_t k = 0; k < 32; ++k)
                n += Client::VisibilityCount(c, k) > base;
        return n;
    }

    KeptSight sight;
    Objects::ScopedSightRules scopedSight{sight};
    std::shared_ptr<Objects::Faction> own = std::make_shared<Objects::Faction>(TUniqueID{}, "own");
    std::shared_ptr<Objects::Faction> foreign = std::make_shared<Objects::Faction>(TUniqueID{}, "foreign");
};

TEST_F(VisibilityCountTest, AnOwnUnitsSightCountsWhereItIsAndLeavesWithIt)
{
    const Client::EntityPtr a = Vehicle(own, Cell{100, 0}, true);
    ASSERT_TRUE(a);
    ASSERT_EQ(sight.held.size(), 1u);
    const std::size_t one = Covered();
    EXPECT_GT(one, 0u);
    EXPECT_EQ(Mismatches(), 0u);

    // A second unit beside it: where both see, the count is 2.
    const Client::EntityPtr b = Vehicle(own, Cell{101, 0}, true);
    ASSERT_EQ(sight.held.size(), 2u);
    EXPECT_GT(Covered(1), 0u);
    EXPECT_EQ(Mismatches(), 0u);

    ASSERT_TRUE(Client::Relocate(*b, Cell{3000, 2}, true));
    EXPECT_EQ(Mismatches(), 0u);
    float time = 0.0f;
    Objects::Remove(a, Objects::RemovalType::ControlledExplosion, time, false, false);
    EXPECT_EQ(Mismatches(), 0u);
    Objects::Remove(b, Objects::RemovalType::ControlledExplosion, time, false, false);
    EXPECT_TRUE(sight.held.empty());
    EXPECT_EQ(Covered(), 0u);
    EXPECT_EQ(Mismatches(), 0u);
}

// Without the flag the level changes alone: the form for a unit whose sight is not in place yet,
// which its placing then counts at the new level.
TEST_F(VisibilityCountTest, AnEmpLevelShrinksTheCountedSight)
{
    const Client::EntityPtr s =
        Client::SpawnStructure(own, MirrorTest::NewID(), Cell{200, 0}, Objects::TypeCode::RadarTower, true, true);
    ASSERT_TRUE(s);
    const std::size_t full = Covered();
    Client::SetEmpLevel(*s, 3, true);
    EXPECT_LT(Covered(), full);
    EXPECT_EQ(Mismatches(), 0u);

    const Client::EntityPtr v =
        Client::SpawnVehicle(own, MirrorTest::NewID(), Cell{5000, 0}, Chassis().id, Tool().id, false, true);
    ASSERT_TRUE(v);
    Client::SetEmpLevel(*v, 2, false);
    ASSERT_EQ(sight.held.size(), 1u);
    Client::Place(v);
    ASSERT_EQ(sight.held.size(), 2u);
    EXPECT_EQ(Mismatches(), 0u);
    float time = 0.0f;
    Objects::Remove(v, Objects::RemovalType::ControlledExplosion, time, false, false);
    Objects::Remove(s, Objects::RemovalType::ControlledExplosion, time, false, false);
    EXPECT_EQ(Covered(), 0u);
}

TEST_F(VisibilityCountTest, ForeignUnitsCountNothing)
{
    const Client::EntityPtr v = Vehicle(foreign, Cell{100, 0}, false);
    ASSERT_TRUE(v);
    ASSERT_TRUE(Client::Relocate(*v, Cell{101, 0}, true));
    float time = 0.0f;
    Objects::Remove(v, Objects::RemovalType::ControlledExplosion, time, false, false);
    EXPECT_TRUE(sight.held.empty());
    EXPECT_EQ(Covered(), 0u);
}

TEST_F(VisibilityCountTest, EveryVoxelTakesOneCountForTheSpectatorAndTheResetClearsThem)
{
    Client::SetAllVisibilityCounts(1);
    EXPECT_EQ(Covered(), std::size_t{Grid::fineCellCount} * 32);
    EXPECT_EQ(Client::VisibilityCount(0, 0), 1);
    EXPECT_EQ(Client::VisibilityCount(Grid::fineCellCount - 1, 31), 1);
    // Own sight still counts on top.
    ASSERT_TRUE(Vehicle(own, Cell{100, 0}, true));
    EXPECT_EQ(Mismatches(1), 0u);
    Client::SetAllVisibilityCounts(0);
    EXPECT_EQ(Covered(), 0u);
    EXPECT_EQ(Client::VisibilityCount(Grid::fineCellCount - 1, 31), 0);
}

} // namespace
