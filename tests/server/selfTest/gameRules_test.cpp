// The game-rule self-tests in process, on one generated world under the server's rules: the
// storage and production tests, the targeting test and its parts (the vehicle's reach, the
// judgement of a traced shot, the cap), and the grid-family layout. Each body runs for a small
// table of fixed seeds, so a failure names its seed and its test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "server/selfTest/economy.h"
#include "server/selfTest/scene.h"
#include "server/selfTest/selfTest.h"
#include "server/selfTest/targeting.h"
#include "shared/objects/attackCells.h"
#include "shared/objects/choice.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/choices.h"
#include "shared/rules/combat.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/terrain.h"
#include "support/fixed_planet.h"
#include "tests/server/selfTest/selfTestWorld.h"

namespace {

using Cell = GridSetup<5>::CellIdI;

constexpr std::uint32_t seeds[] = {1, 20261216, 0xFFFFFFFFu};

/// The server's rules of insertion, sight, combat and choices over one generated world, with a
/// Nexus; the scene emptied after each test.
class SelfTestWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SelfTestSupport::EnsureStartup();
        Grid::SetTerrainSeed(4242);
        Grid::GeneratePlanet(Testing::FixedPlanet(20261215), Grid::WorldDiscovery::FullTerrain);
    }

    SelfTestWorld() : worldScope(world), sightScope(sight), combatScope(combat), choiceScope(choices)
    {
        savedNexus = Objects::Faction::nexus;
        savedRules = Objects::GetRuleValues();
        Objects::Faction::CreateNexus();
    }
    ~SelfTestWorld() override
    {
        ::Test::SceneReset();
        Objects::factions.clear();
        Objects::Faction::nexus = savedNexus;
        Objects::GetRuleValues() = savedRules;
    }

    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope;
    Rules::ServerSight sight;
    Objects::ScopedSightRules sightScope;
    Rules::ServerCombat combat;
    Objects::ScopedCombatRules combatScope;
    Rules::ServerChoices choices;
    Objects::ScopedChoiceRules choiceScope;
    std::shared_ptr<Objects::Faction> savedNexus;
    Objects::RuleValues savedRules;
};

TEST_F(SelfTestWorld, StorageUnitsFillsTheContainersRoundByRound)
{
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        ::Test::StorageUnits test;
        ::Test::RunWithSeedNote(test, seed);
        EXPECT_TRUE(Objects::structures.empty()) << "the scene is reset at the end";
    }
}

TEST_F(SelfTestWorld, VehiclePlantProducesAndDeploysTwoVehiclesAtATime)
{
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        Objects::GetRuleValues().unitLimitEnabled = true;
        ::Test::VehiclePlant test;
        ::Test::RunWithSeedNote(test, seed);
        EXPECT_TRUE(Objects::vehicles.empty());
        EXPECT_TRUE(Objects::GetRuleValues().unitLimitEnabled) << "the limits are switched on again";
    }
}

TEST_F(SelfTestWorld, VehiclePlantDeploysOnThePlanetTheTargetingTestLeaves)
{
    // This targeting planet lies below layer 0 around the plant: without ground under the
    // cleared cells no deploy cell was offered and the production test failed.
    ::Test::AutoTargeting targeting;
    ::Test::RunWithSeedNote(targeting, 1797423868u);
    ::Test::VehiclePlant test;
    ::Test::RunWithSeedNote(test, 1797423873u);
    EXPECT_TRUE(Objects::vehicles.empty());
}

TEST_F(SelfTestWorld, AQueuedVehicleNeverStandsOnlyOnWater)
{
    ::Test::SceneReset();
    const auto faction = ::Test::NewFaction();
    const auto plant = ::Test::Spawn<Objects::VehiclePlant>(faction, ::Test::BaseCell(1));
    Objects::GetRuleValues().unitLimitEnabled = false;
    std::uint32_t seed = 99;
    for (int i = 0; i < 8; ++i)
        ::Test::VehiclePlant::EnqueueRandom(*plant, seed);
    for (std::uint64_t i = 0; i < plant->queue.Count(); ++i) {
        const auto* vehicle = dynamic_cast<const Objects::Vehicle*>(plant->queue[i].entity.get());
        ASSERT_NE(vehicle, nullptr);
        EXPECT_NE(vehicle->chassis->requirement, Objects::Component::VehicleBase::Requirement::Water);
    }
}

TEST_F(SelfTestWorld, AutoTargetingRestoresTheArtilleryRadius)
{
    const float radius = Objects::Component::GetCatalogue().artillery.explosionRadius;
    ASSERT_EQ(radius, 2.0f);
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        ::Test::AutoTargeting test;
        ::Test::RunWithSeedNote(test, seed);
        EXPECT_EQ(Objects::Component::GetCatalogue().artillery.explosionRadius, 2.0f);
        EXPECT_TRUE(Objects::vehicles.empty());
        EXPECT_TRUE(Objects::structures.empty());
    }
}

TEST_F(SelfTestWorld, TheIterationCapFailsNamingBothCounts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ::Test::AutoTargeting test;
            test.minimumIterations = 1;
            test.farShotsRequired = 1000000; // never reached
            test.iterationCap = 3;
            ::Test::RunWithSeedNote(test, 5);
        },
        "Too few traced shots with the generator beyond sight \\(with i='[0-9]+' and j='3'\\).*seed 5");
}

TEST(AutoTargetingReach, TheVehicleStandsWithinTwiceTheRadiusPlusTheRange)
{
    SelfTestSupport::EnsureStartup();
    // Same stack, so the distance is 0.7 per layer: 2 x 4 + 7 = 15 and 2 x 1 + 7 = 9.
    const Cell g{5000, -10};
    const struct {
        float radius;
        std::int32_t layer;
        bool accepted;
    } cases[] = {
        {4.0f, 11, true},  // 14.7
        {4.0f, 12, false}, // 15.4
        {1.0f, 2, true},   // 8.4
        {1.0f, 3, false},  // 9.1
        {1.0f, -10, false}, // the generator's own cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(::Test::AutoTargeting::AcceptsVehicleCell(Cell{5000, c.layer}, g, c.radius), c.accepted);
    }
}

/// A coarse cell's centre: its unit direction at the radius of its layer.
Math::TVec3<float> CentreOf(const Cell& cell)
{
    return Grid::Setup<5>::grid.GetCell(cell.stackID).position * (40.0f + 0.7f * static_cast<float>(cell.height));
}

float Distance(const Math::TVec3<float>& a, const Math::TVec3<float>& b)
{
    return std::sqrt(Math::LengthSquared(a - b));
}

/// Where a shot that reaches the centre of cell strikes: its aim point.
Math::TVec3<float> AimOf(const Cell& cell)
{
    return Objects::TrajectoryEndpoint::ForCell(cell, 0.0f).position;
}

TEST_F(SelfTestWorld, AShotIsJudgedOnlyWhenItFoundAPath)
{
    const Cell focus{100, 0};
    const Math::TVec3<float> far = CentreOf(Cell{100, 8}); // 5.6 above the focus
    std::uint32_t farShots = 0;
    // No path: neither counted nor judged, though the shooter stands on the focus itself.
    ::Test::AutoTargeting::JudgeShot(Objects::TraceNoPath, 10.0f, CentreOf(focus), AimOf(focus), focus, 2.0f, nullptr,
                                     farShots);
    EXPECT_EQ(farShots, 0u);
    // Reaching shots far from the shooter: counted only with the generator beyond sight (4).
    ::Test::AutoTargeting::JudgeShot(Objects::TraceReached, 3.9f, far, AimOf(focus), focus, 2.0f, nullptr, farShots);
    EXPECT_EQ(farShots, 0u);
    ::Test::AutoTargeting::JudgeShot(Objects::TraceReached, 4.5f, far, AimOf(focus), focus, 2.0f, nullptr, farShots);
    EXPECT_EQ(farShots, 1u);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(::Test::AutoTargeting::JudgeShot(Objects::TraceStopped, 4.5f, far, AimOf(focus), focus, 2.0f, nullptr,
                                                farShots),
                 "\\[tr == Objects::TurretTrajectory::ReachesTarget\\] evaluates to false");
    // One layer above the focus: the strike is 0.665 from it, within the radius, and no own
    // entity stands anywhere, so the blast check reported the area clear.
    EXPECT_DEATH(::Test::AutoTargeting::JudgeShot(Objects::TraceReached, 4.5f, CentreOf(Cell{100, 1}), AimOf(focus),
                                                focus, 2.0f, nullptr, farShots),
                 "\\[!chk\\] evaluates to false");
}

TEST_F(SelfTestWorld, AShotWithTheOwnVehicleInItsBlastAreaFailsNamingTheDistance)
{
    // The vehicle stands in the blast area of the aimed cell and the blast check sees it: the
    // targeting chose the shot anyway.
    ::Test::SceneReset();
    const auto own = ::Test::NewFaction();
    const Cell v = ::Test::BaseCell(1);
    const Cell focus{v.stackID, v.height - 1};
    auto vehicle = std::make_shared<Objects::Vehicle>(own, v, &Objects::Component::GetCatalogue().hoverbase,
                                                      &Objects::Component::GetCatalogue().artillery);
    float t = 0.0f;
    Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(vehicle), t, false, true);
    ASSERT_FALSE(Objects::IsBlastAreaClear(own.get(), focus, 1.0f));
    std::uint32_t farShots = 0;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(::Test::AutoTargeting::JudgeShot(Objects::TraceReached, 4.5f, CentreOf(v), AimOf(focus), focus, 1.0f,
                                                own.get(), farShots),
                 "\\(distance\\)>\\(v->turret->explosionRadius\\) \\(with distance='0\\.66[0-9]*' and "
                 "v->turret->explosionRadius='1'\\) evaluates to false");
}

TEST_F(SelfTestWorld, AShotIsJudgedAtItsStrikePointNotAtTheAimedCellsCentre)
{
    // The scene of seed 1797459678 at iteration 25: the generator's cell is aimed at, the vehicle
    // stands 1.595 from its centre with a blast radius of 1.581; the shell struck 0.035 above the
    // centre, 1.580 from the vehicle: its blast reaches the vehicle, whatever the centre's
    // distance, and a check that called the area clear is wrong.
    const Cell focus{1921, 1};
    const Math::TVec3<float> shooter = CentreOf(Cell{1891, 2});
    const float radius = 1.58101f;
    const Math::TVec3<float> strike = AimOf(focus);
    ASSERT_GT(Distance(CentreOf(focus), shooter), radius);
    ASSERT_LE(Distance(strike, shooter), radius) << "the strike point lies within the radius of the vehicle";
    std::uint32_t farShots = 0;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(::Test::AutoTargeting::JudgeShot(Objects::TraceReached, 1.595f, shooter, strike, focus, radius, nullptr,
                                                farShots),
                 "\\[!chk\\] evaluates to false");
}

TEST_F(SelfTestWorld, AutoTargetingPassesOnTheSeedsWhoseStrikesFellJustInsideTheRadius)
{
    // With these seeds some chosen shot had the vehicle just outside the aimed cell's blast area
    // and its strike point just inside the radius of the vehicle; with 465361024 the blast-safety
    // rule called such a shot's area clear until it kept clear what the blast can touch.
    for (const std::uint32_t seed : {1797459523u, 1797459562u, 1797459580u, 1797459602u, 1797459678u, 465361024u}) {
        SCOPED_TRACE(seed);
        ::Test::AutoTargeting test;
        ::Test::RunWithSeedNote(test, seed);
        EXPECT_EQ(Objects::Component::GetCatalogue().artillery.explosionRadius, 2.0f);
    }
}

TEST(HighGridFamiliesSelfTest, TheFineGridKeepsItsFamilyRanges)
{
    SelfTestSupport::EnsureStartup();
    const GridSetup<6>& fine = Grid::Setup<6>::grid;
    EXPECT_EQ(fine.GetCell(1961).family, 0);
    EXPECT_EQ(fine.GetCell(1962).family, 1);
    EXPECT_EQ(fine.GetCell(43561).family, 40);
    ::Test::HighGridFamilies test;
    std::uint32_t seed = 0;
    test.Run(seed);
}

TEST(HighGridFamiliesSelfTest, ACellOutsideItsFamilyFails)
{
    SelfTestSupport::EnsureStartup();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::uint32_t cell;
        std::uint8_t family;
        const char* report;
    } faults[] = {
        {1961, 1, "\\(family\\)==\\(stored\\) \\(with family='0', stored='1', j='1961', and offset='0'\\)"},
        {1962, 0, "\\(family\\)==\\(stored\\) \\(with family='1', stored='0', j='1962', and offset='1962'\\)"},
        {43561, 39, "\\(family\\)==\\(stored\\) \\(with family='40', stored='39', j='43561', and offset='42522'\\)"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.cell);
        EXPECT_DEATH(
            {
                Grid::Setup<6>::grid.cells[f.cell].family = f.family;
                ::Test::HighGridFamilies test;
                std::uint32_t seed = 0;
                test.Run(seed);
            },
            f.report);
    }
}

} // namespace
