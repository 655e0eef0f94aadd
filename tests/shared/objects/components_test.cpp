// Tests of the component catalogue: values, list orders, lookups and the combination rules.
#include "shared/objects/components.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/objects/worldEntity.h"
#include "tests/shared/objects/component_catalogue.h"

namespace {

using namespace Objects;
using namespace Objects::Component;

// One row per chassis x tool: the values a vehicle of that combination gets at EMP level 0.
struct CombinationRow {
    // Looked up with FindVehicleBase, so this is the full name, not the short name that goes into
    // typeName.
    const char* base;
    const char* tool;
    const char* typeName;
    std::int32_t cost;
    std::int32_t health;
    // Indexed by work kind. The test loops up to WorkKindCount, so this array and actionCost need
    // that many entries.
    std::int32_t workRate[5];
    // Depends on the chassis alone: the last two kinds cost 64 on the Hoverbase and 32 on the
    // other two, whatever the tool.
    std::int32_t actionCost[5];
    float sight;
    // Includes the chassis bonus, so a Catamaran Base with a radar has 1.0 although the radar's
    // own range is 0.
    float range;
    // Rounded up after the penalty for excess weight. The Hovertank is two units over its load: 20
    // * 0.75 * 0.75 = 11.25 gives 12.
    std::int32_t speed;
};

// Three chassis times the nine listed tools. Costs are sums: 80 for the Heavy Base and 10 for the
// radar give 90. The tool scales the health, so the Heavy Base's 12 becomes 24 with a cannon. The
// chassis scales the work rates, so the terraformer's 10 becomes 20 on the Heavy Base and the
// Catamaran Base.
const CombinationRow combinations[] = {
    {"Hoverbase", "Radar", "Hoverradar", 50, 4, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 12.0f, 0.0f, 15},
    {"Hoverbase", "Cannon", "Hovertank", 55, 8, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 5.0f, 5.0f, 12},
    {"Hoverbase", "Artillery", "Hover Artillery", 65, 6, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 4.0f, 7.0f, 12},
    {"Hoverbase", "Missile Launcher", "Hover Launcher", 80, 6, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 4.0f, 8.0f, 1},
    {"Hoverbase", "EMP", "Hover EMP", 140, 4, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 3.0f, 17.0f, 7},
    {"Hoverbase", "Bomb", "Hoverbomb", 80, 4, {0, 50, 0, 0, 0}, {128, 128, 128, 64, 64}, 1.0f, 0.0f, 7},
    {"Hoverbase", "Terraformer", "Hoverformer", 80, 4, {10, 0, 0, 10, 10}, {128, 128, 128, 64, 64}, 4.0f, 0.0f, 15},
    {"Hoverbase", "Surveyor", "Hoversurveyor", 50, 4, {0, 0, 0, 0, 0}, {128, 128, 128, 64, 64}, 4.0f, 0.0f, 20},
    {"Hoverbase", "Mechanic", "Hovermechanic", 70, 4, {0, 0, 10, 0, 0}, {128, 128, 128, 64, 64}, 3.0f, 0.0f, 15},
    {"Heavy Base", "Radar", "Heavyradar", 90, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 12.0f, 0.0f, 15},
    {"Heavy Base", "Cannon", "Heavytank", 95, 24, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 5.0f, 5.0f, 15},
    {"Heavy Base", "Artillery", "Heavy Artillery", 105, 18, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 7.0f, 15},
    {"Heavy Base", "Missile Launcher", "Heavy Launcher", 120, 18, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 8.0f, 7},
    {"Heavy Base", "EMP", "Heavy EMP", 180, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 3.0f, 17.0f, 15},
    {"Heavy Base", "Bomb", "Heavybomb", 120, 12, {0, 100, 0, 0, 0}, {128, 128, 128, 32, 32}, 1.0f, 0.0f, 15},
    {"Heavy Base", "Terraformer", "Heavyformer", 120, 12, {20, 0, 0, 20, 20}, {128, 128, 128, 32, 32}, 4.0f, 0.0f, 15},
    {"Heavy Base", "Surveyor", "Heavysurveyor", 90, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 0.0f, 15},
    {"Heavy Base", "Mechanic", "Heavymechanic", 110, 12, {0, 0, 20, 0, 0}, {128, 128, 128, 32, 32}, 3.0f, 0.0f, 15},
    {"Catamaran Base", "Radar", "Catradar", 110, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 13.0f, 1.0f, 8},
    {"Catamaran Base", "Cannon", "Cattank", 115, 24, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 5.0f, 6.0f, 8},
    {"Catamaran Base", "Artillery", "Cat Artillery", 125, 18, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 8.0f, 8},
    {"Catamaran Base", "Missile Launcher", "Cat Launcher", 140, 18, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 9.0f, 8},
    {"Catamaran Base", "EMP", "Cat EMP", 200, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 3.0f, 18.0f, 8},
    {"Catamaran Base", "Bomb", "Catbomb", 140, 12, {0, 100, 0, 0, 0}, {128, 128, 128, 32, 32}, 2.0f, 1.0f, 8},
    {"Catamaran Base", "Terraformer", "Catformer", 140, 12, {20, 0, 0, 20, 20}, {128, 128, 128, 32, 32}, 5.0f, 1.0f, 8},
    {"Catamaran Base", "Surveyor", "Catsurveyor", 110, 12, {0, 0, 0, 0, 0}, {128, 128, 128, 32, 32}, 5.0f, 1.0f, 8},
    {"Catamaran Base", "Mechanic", "Catmechanic", 130, 12, {0, 0, 20, 0, 0}, {128, 128, 128, 32, 32}, 4.0f, 1.0f, 8},
};

TEST(ComponentCombinations, EveryChassisWithEveryListedTool)
{
    TestCatalogue::Ensure();
    // Catches a row lost from the table; the loop alone would pass with fewer.
    ASSERT_EQ(std::size(combinations), 27u);
    for (const CombinationRow& row : combinations) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.tool);
        const VehicleBase* base = FindVehicleBase(row.base);
        const Turret* tool = FindTurret(row.tool);
        // An assertion, not an expectation: a failed lookup returns null, and the calls below
        // dereference both pointers.
        ASSERT_NE(base, nullptr);
        ASSERT_NE(tool, nullptr);
        EXPECT_STREQ(CombinedTypeName(base, tool).c_str(), row.typeName);
        EXPECT_EQ(CombinedCost(base, tool), row.cost);
        EXPECT_EQ(CombinedMaxHealth(*base, *tool), row.health);
        for (std::int32_t k = 0; k < WorkKindCount; ++k) {
            EXPECT_EQ(CombinedWorkRate(base, *tool, k), row.workRate[k]) << "work kind " << k;
            EXPECT_EQ(ActionCost(*base, k), row.actionCost[k]) << "work kind " << k;
        }
        // Equality works here because the sights and ranges in the table are small whole numbers,
        // which a float holds without rounding.
        EXPECT_EQ(CombinedSight(base, *tool), row.sight);
        EXPECT_EQ(CombinedAttackRange(*base, *tool, 0), row.range);
        EXPECT_EQ(CombinedSpeed(*base, *tool, 0), row.speed);
    }
}

TEST(ComponentCombinations, RulesWorkedByHand)
{
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    // Weight 13 on a load capacity of 10: 15 * 0.75^3 = 6.33 gives 7; EMP level 1 pulls the
    // excess over 1 to a quarter: 1 + 5.33 * 0.25 = 2.33 gives 3.
    EXPECT_EQ(CombinedSpeed(c.heavyBase, c.missileLauncher, 0), 7);
    // The same vehicle one EMP level up. Only the part above 1 shrinks, so a damaged vehicle keeps
    // some speed.
    EXPECT_EQ(CombinedSpeed(c.heavyBase, c.missileLauncher, 1), 3);
    // 20 * 0.75^12 is about 0.63: below 1 the EMP rule does not apply, rounding up gives 1.
    EXPECT_EQ(CombinedSpeed(c.hoverbase, c.missileLauncher, 0), 1);
    EXPECT_EQ(CombinedSpeed(c.hoverbase, c.missileLauncher, 3), 1);
    // The range bonus adds to the sight of a tool that is no weapon, and to every range.
    EXPECT_EQ(CombinedSight(&c.catamaranBase, c.radar), 13.0f);
    EXPECT_EQ(CombinedSight(&c.catamaranBase, c.artillery), 4.0f);
    // The bonus is 1: the artillery's range goes from 7 to 8, while its sight, being a weapon's,
    // stays at 4.
    EXPECT_EQ(CombinedAttackRange(c.catamaranBase, c.artillery, 0), 8.0f);
    // EMP damage pulls the range towards 1.0: 1 + 7 * 0.25 and 1 + 7 * 0.0625.
    EXPECT_EQ(CombinedAttackRange(c.catamaranBase, c.artillery, 1), 2.75f);
    EXPECT_EQ(CombinedAttackRange(c.catamaranBase, c.artillery, 2), 1.4375f);
    // A range at or below the floor is not changed.
    EXPECT_EQ(CombinedAttackRange(c.heavyBase, c.radar, 2), 0.0f);
    // Without a chassis: the tool alone.
    EXPECT_EQ(CombinedWorkRate(nullptr, c.terraformer, WorkDigging), 10);
    // Without the Catamaran Base's bonus the radar sees 12, not 13.
    EXPECT_EQ(CombinedSight(nullptr, c.radar), 12.0f);
    EXPECT_EQ(CombinedCost(nullptr, &c.radar), 10);
    // The two costs together make the 90 of the Heavyradar row; a missing part adds nothing.
    EXPECT_EQ(CombinedCost(&c.heavyBase, nullptr), 80);
    // The leading space is part of the short name, which lets it follow "Heavy" directly; "tank"
    // has none and gives "Heavytank".
    EXPECT_STREQ(CombinedTypeName(nullptr, &c.artillery).c_str(), " Artillery");
}

TEST(ComponentCombinations, PowersBySquaring)
{
    EXPECT_EQ(IntPower(0.75f, 0), 1.0f);
    EXPECT_EQ(IntPower(0.75f, 1), 0.75f);
    // 27 / 64 has an exact float, so the test may ask for equality.
    EXPECT_EQ(IntPower(0.75f, 3), 0.421875f);
    EXPECT_EQ(IntPower(0.25f, 2), 0.0625f);
    // 0.75^12 as ((0.75^3)^2)^2, each step rounded to single precision.
    const float cube = 0.75f * 0.75f * 0.75f;
    const float sixth = cube * cube;
    // The twelfth power of 3, 531441, fits in the 24 bits of a float's significand, so the
    // products are exact here and the order of multiplying does not show in the result.
    EXPECT_EQ(IntPower(0.75f, 12), sixth * sixth);
}

TEST(ComponentCatalogue, ToolValues)
{
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    const Turret& a = c.artillery;
    EXPECT_STREQ(a.shortName.c_str(), " Artillery");
    EXPECT_EQ(a.id, 4);
    EXPECT_EQ(a.timeWeight, 80);
    EXPECT_EQ(a.towerType, 47);
    EXPECT_EQ(a.damage, 7);
    EXPECT_EQ(a.shotsPerRound, 1);
    // Differs from the default of 1 checked below, so the catalogue has to set it: a shot of
    // artillery uses no ammunition.
    EXPECT_EQ(a.ammunitionPerShot, 0);
    EXPECT_EQ(a.ammunitionResource, 1);
    EXPECT_EQ(a.explosionRadius, 2.0f);
    EXPECT_EQ(a.trajectory, TrajectoryType::Artillery);

    const Turret& e = c.emp;
    EXPECT_EQ(e.ammunitionResource, 3);
    EXPECT_EQ(e.ammunitionPerShot, 50);
    EXPECT_EQ(e.empBlast, 1);
    EXPECT_EQ(e.moveCancelsAttacks, 1);
    EXPECT_EQ(e.firesWhileMoving, 0);
    EXPECT_EQ(e.timeWeight, 30);
    EXPECT_EQ(e.towerType, 51);

    EXPECT_EQ(c.missileLauncher.trajectory, TrajectoryType::Missile);
    // Goes with the launcher's absence from the producible list; FindTurret still finds it.
    EXPECT_EQ(c.missileLauncher.notProducible, 1);
    EXPECT_EQ(c.missileLauncher.id, 12);
    EXPECT_EQ(c.cannon.firesWhileMoving, 1);
    EXPECT_EQ(c.cannon.shotsPerRound, 2);
    EXPECT_EQ(c.surveyor.detectsResources, 1);
    EXPECT_EQ(c.mechanic.towerType, 50);
    EXPECT_EQ(c.radar.towerType, 52);
    EXPECT_EQ(c.bomb.towerType, 0);
    // Read straight from the catalogue, because this tool is in no list and a lookup by name
    // returns null.
    EXPECT_STREQ(c.munitionTransporter.name.c_str(), "Munition Transporter");
    EXPECT_STREQ(c.munitionTransporter.shortName.c_str(), " Ammo Truck");
    EXPECT_EQ(c.munitionTransporter.id, 14);
    EXPECT_EQ(c.munitionTransporter.cost, 5);
    EXPECT_EQ(c.munitionTransporter.weight, 4);
    EXPECT_EQ(c.munitionTransporter.sight, 3.0f);
    // Defaults of every tool that does not set them.
    for (const Turret* t : {&c.radar, &c.bomb, &c.terraformer, &c.surveyor, &c.mechanic, &c.munitionTransporter}) {
        SCOPED_TRACE(t->name.c_str());
        EXPECT_EQ(t->timeWeight, 100);
        EXPECT_EQ(t->healthFactor, 1.0f);
        EXPECT_EQ(t->shotsPerRound, 0);
        EXPECT_EQ(t->ammunitionPerShot, 1);
        EXPECT_EQ(t->range, 0.0f);
        // The default is a valid trajectory, so the field does not tell whether a tool shoots; for
        // these tools shotsPerRound is 0.
        EXPECT_EQ(t->trajectory, TrajectoryType::Artillery);
    }
}

TEST(ComponentCatalogue, ChassisValues)
{
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    // Holds the values that differ between the chassis; those that all three share are compared
    // with constants in the loop.
    struct Row {
        const VehicleBase* base;
        const char* shortName;
        std::uint8_t id;
        // Negative, as a drop is a step down, while maxClimb is positive: the Hoverbase may go
        // down 5 but up only 1.
        std::int32_t maxDrop;
        // The position in the array matters: the Catamaran Base has 10 in the first and last
        // place, where the others have 1 and 4.
        std::int32_t movementCost[4];
        VehicleBase::Requirement requirement;
        std::uint8_t waterCapable;
    };
    using R = VehicleBase::Requirement;
    const Row rows[] = {
        {&c.heavyBase, "Heavy", 16, -2, {1, 3, 4, 4}, R::AnyBlock, 0},
        {&c.hoverbase, "Hover", 17, -5, {1, 2, 5, 4}, R::AnyBlock, 1},
        {&c.catamaranBase, "Cat", 18, -2, {10, 2, 1, 10}, R::Water, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shortName);
        EXPECT_STREQ(row.base->shortName.c_str(), row.shortName);
        EXPECT_EQ(row.base->id, row.id);
        EXPECT_EQ(row.base->timeWeight, 100);
        EXPECT_EQ(row.base->maxClimb, 1);
        EXPECT_EQ(row.base->maxDrop, row.maxDrop);
        // The same product in single precision, so that equality can hold to the last bit.
        EXPECT_EQ(row.base->turretHeight, 0.4743f * 0.4f);
        EXPECT_EQ(row.base->refillsMovement, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(row.base->movementCost[i], row.movementCost[i]);
        EXPECT_EQ(row.base->requirement, row.requirement);
        EXPECT_EQ(row.base->waterCapable, row.waterCapable);
    }
    // The decimal literal may differ from the product in its last bits, hence the tolerant
    // comparison.
    EXPECT_FLOAT_EQ(c.heavyBase.turretHeight, 0.18972f);
}

TEST(ComponentCatalogue, ListOrders)
{
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    const char* tools[] = {"Radar", "Cannon", "Artillery", "Missile Launcher", "EMP",
                           "Bomb", "Terraformer", "Surveyor", "Mechanic"};
    // Has to stop the test when it fails: the loop indexes the list by the number of expected
    // names and would run past a shorter one.
    ASSERT_EQ(c.turrets.Count(), std::size(tools));
    for (std::uint64_t i = 0; i < std::size(tools); ++i)
        EXPECT_STREQ(c.turrets[i]->name.c_str(), tools[i]) << i;

    // The order of the full list with the Missile Launcher left out, 8 of 9.
    const char* producible[] = {"Radar", "Cannon", "Artillery", "EMP", "Bomb", "Terraformer", "Surveyor", "Mechanic"};
    ASSERT_EQ(c.producibleTurrets.Count(), std::size(producible));
    for (std::uint64_t i = 0; i < std::size(producible); ++i)
        EXPECT_STREQ(c.producibleTurrets[i]->name.c_str(), producible[i]) << i;

    const char* chassis[] = {"Hoverbase", "Heavy Base", "Catamaran Base"};
    ASSERT_EQ(c.vehicleBases.Count(), std::size(chassis));
    for (std::uint64_t i = 0; i < std::size(chassis); ++i)
        EXPECT_STREQ(c.vehicleBases[i]->name.c_str(), chassis[i]) << i;
}

TEST(ComponentCatalogue, Lookups)
{
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    // The Munition Transporter is filled but in no list.
    EXPECT_EQ(FindTurret("Munition Transporter"), nullptr);
    // Found, but plants may not produce it.
    EXPECT_EQ(FindTurret("Missile Launcher"), &c.missileLauncher);
    EXPECT_FALSE(c.producibleTurrets.Contains(&c.missileLauncher));
    // Byte-for-byte: no case folding, no trimming, and short names are no keys.
    EXPECT_EQ(FindTurret("cannon"), nullptr);
    EXPECT_EQ(FindTurret("Cannon "), nullptr);
    EXPECT_EQ(FindTurret("tank"), nullptr);
    EXPECT_EQ(FindTurret(""), nullptr);
    // A lookup returns the address of the catalogue's own record, not of a copy, so pointers can
    // be compared.
    EXPECT_EQ(FindTurret("Cannon"), &c.cannon);
    EXPECT_EQ(FindVehicleBase("Heavy Base"), &c.heavyBase);
    EXPECT_EQ(FindVehicleBase("heavy base"), nullptr);
    EXPECT_EQ(FindVehicleBase("Heavy"), nullptr);
    // A chassis name is no tool and the other way round.
    EXPECT_EQ(FindTurret("Hoverbase"), nullptr);
    EXPECT_EQ(FindVehicleBase("Radar"), nullptr);
}

TEST(ComponentCatalogue, SecondFillAppendsAgainAndClearingEmptiesTheLists)
{
    TestCatalogue::Ensure();
    // A reference to the one catalogue, so it shows each clear and fill that follows.
    const Catalogue& c = GetCatalogue();
    ClearComponentLists();
    EXPECT_EQ(c.turrets.Count(), 0u);
    EXPECT_EQ(c.producibleTurrets.Count(), 0u);
    EXPECT_EQ(c.vehicleBases.Count(), 0u);
    EXPECT_EQ(FindTurret("Radar"), nullptr); // an empty list finds nothing
    EXPECT_EQ(FindVehicleBase("Hoverbase"), nullptr);

    InitComponentCatalogue();
    InitComponentCatalogue();
    // Two fills into empty lists: 2 * 9 tools, 2 * 8 producible ones and 2 * 3 chassis.
    EXPECT_EQ(c.turrets.Count(), 18u);
    EXPECT_EQ(c.producibleTurrets.Count(), 16u);
    EXPECT_EQ(c.vehicleBases.Count(), 6u);
    // The lists hold pointers, so both entries for the radar lead to the same record, whichever
    // the lookup meets first.
    EXPECT_EQ(FindTurret("Radar"), &c.radar); // still the one record

    // Puts the lists back for tests that run later in the same program. Ensure fills only an empty
    // list and would leave the doubled one as it is, so the counts in ListOrders would fail.
    ClearComponentLists();
    InitComponentCatalogue();
    EXPECT_EQ(c.turrets.Count(), 9u);
}

TEST(ComponentCatalogue, EnumerationTexts)
{
    EXPECT_STREQ(TrajectoryTypeName(TrajectoryType::Artillery), "Artillery");
    EXPECT_STREQ(TrajectoryTypeName(TrajectoryType::Missile), "Missile");
    EXPECT_STREQ(TrajectoryTypeName(TrajectoryType::VerticalBeam), "VerticalBeam");
    // Values on either side of the named ones get a fixed text, so the function has an answer for
    // any number cast to the type.
    EXPECT_STREQ(TrajectoryTypeName(static_cast<TrajectoryType>(3)), "<Invalid Enumeration Value>");
    EXPECT_STREQ(TrajectoryTypeName(static_cast<TrajectoryType>(-1)), "<Invalid Enumeration Value>");
    using R = VehicleBase::Requirement;
    EXPECT_STREQ(RequirementName(R::None), "None");
    EXPECT_STREQ(RequirementName(R::AnyBlock), "AnyBlock");
    EXPECT_STREQ(RequirementName(R::Water), "Water");
    EXPECT_STREQ(RequirementName(static_cast<R>(7)), "<Invalid Enumeration Value>");
}

} // namespace
