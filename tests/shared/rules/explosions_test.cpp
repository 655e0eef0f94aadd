// Tests of the server's explosions: the time each radius takes, the crater, damage up to
// destruction, the survivors' times over many blasts, the doomsday rule's three settings, EMP
// blasts and vehicles that lose their ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "shared/objects/ruleValues.h"
#include "tests/shared/rules/combatScene.h"

namespace CombatTest {
namespace {

class Explosions : public CombatScene {
protected:
    static constexpr std::uint32_t ground = 7000; ///< the stack the blasts are set off on

    /// The fine voxel of a coarse cell's centre column at a layer.
    static GridSetup<6>::CellIdI Voxel(std::uint32_t stack, std::int32_t layer)
    {
        return GridSetup<6>::CellIdI{Grid::Setup<5>::grid.cells[stack].higherEquivalent, layer};
    }
    /// The floor of a layer on the stack's axis: where an entity standing there is nearest.
    static Math::TVec3<float> Floor(std::uint32_t stack, std::int32_t layer)
    {
        return Grid::low.cells[stack].centroid * (40.0f + 0.7f * static_cast<float>(layer));
    }
    static Grid::Content ContentAt(const GridSetup<6>::CellIdI& v)
    {
        return static_cast<Grid::Content>(Grid::world[v.stackID][v.height + 16].content);
    }
    /// Explode with no attacker at the floor of layer 0 of the stack, the crater in the voxel
    /// below, at time t; answers the time after it.
    float Blast(std::uint32_t stack, std::int32_t radius, std::int32_t damage, float t = 1.0f, bool doomsday = false)
    {
        Explode(AttackDescription{}, Voxel(stack, -1), Floor(stack, 0), radius, damage, doomsday, t);
        return t;
    }
};

TEST_F(Explosions, EachRadiusTakesItsTimeAndCarvesItsCrater)
{
    struct Case {
        std::int32_t radius;
        float advance; ///< max(r^2 / 20, 1.3) x 0.25 + 0.001
        bool crater;   ///< r - 0.5 > 0
    } const cases[] = {{0, 0.326f, false}, {1, 0.326f, true}, {2, 0.326f, true}, {6, 0.451f, true}};
    for (const Case& c : cases) {
        events.records.clear();
        const std::uint32_t stack = ground + static_cast<std::uint32_t>(c.radius) * 40;
        ASSERT_EQ(ContentAt(Voxel(stack, -1)), Grid::Content::Granite);
        EXPECT_FLOAT_EQ(Blast(stack, c.radius, 5), 1.0f + c.advance) << c.radius;
        EXPECT_EQ(ContentAt(Voxel(stack, -1)) == Grid::Content::Clear, c.crater) << c.radius;
        ASSERT_EQ(AttackHooks(), std::vector<std::string>{"SignalExplosion"});
        const auto& e = First("SignalExplosion");
        EXPECT_EQ(e.numbers[e.numbers.size() - 2], static_cast<float>(c.radius));
        EXPECT_EQ(e.numbers.back(), 1.0f);
    }
}

TEST_F(Explosions, DamageEqualToHealthDestroysOneMorePointSurvives)
{
    const Cell a{ground, 0};
    const Cell b{Grid::Setup<5>::grid.cells[ground].neighbors.cell[0], 0};
    auto doomed = AddVehicle(Parts().cannon, a);
    auto tough = AddVehicle(Parts().cannon, b);
    doomed->health = 4;
    tough->health = 5;
    tough->time = 2.0f;
    tough->changeFlags = 0;
    // A radius of 2 reaches the floor of the neighbour too.
    const float end = Blast(ground, 2, 4);
    EXPECT_FALSE(doomed->isInserted);
    EXPECT_EQ(AttackHooks(), (std::vector<std::string>{"SignalExplosion", "SignalRemoval"}));
    EXPECT_EQ(First("SignalRemoval").removalType, RemovalType::UncontrolledExplosion);
    EXPECT_TRUE(tough->isInserted);
    EXPECT_EQ(tough->health, 1);
    EXPECT_NE(tough->changeFlags & ChangeFlag::Health, 0u);
    EXPECT_EQ(tough->time, end); // survivors end with the explosion
    EXPECT_GE(end, 2.0f + 0.001f);
}

TEST_F(Explosions, ExactlyTheEntitiesABoundaryOfWhoseColumnIsWithinReachAreHitWhereverTheBlastIs)
{
    // Vehicles on every stack of three rings around the ground stack, at layers 0 and 1 in turn,
    // and stores on the ring beyond; tough enough that no blast destroys one.
    const std::vector<std::uint32_t> stacks = ObjectsTest::CoarseStacksAround(ground, 4);
    std::vector<std::shared_ptr<WorldEntity>> placed;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        const std::int32_t layer = static_cast<std::int32_t>(i % 2);
        if (i < 40) {
            placed.push_back(AddVehicle(Parts().cannon, Cell{stacks[i], layer}));
        } else if (Objects::GetEntityAt(Cell{stacks[i], 0}) == nullptr) {
            placed.push_back(AddStore<MineralContainer>(Cell{stacks[i], 0}, Minerals, 10));
        }
    }
    ASSERT_GE(placed.size(), 60u);
    for (const auto& e : placed)
        e->health = 100000;

    // The rule of the blast, over every entity: some layer boundary of its column within r.
    auto reached = [](const WorldEntity& e, const Math::TVec3<float>& c, float r) {
        const Math::TVec3<float>& d = Grid::low.cells[e.location.stackID].centroid;
        for (std::int32_t k = 0; k <= e.GetHeight(); ++k)
            if (Math::LengthSquared(c - d * (40.0f + 0.7f * static_cast<float>(e.location.height + k))) <= r * r)
                return true;
        return false;
    };
    const auto& around = Grid::Setup<5>::grid.cells[ground].neighbors;
    struct Case {
        std::uint32_t stack;
        float layer;     ///< the height of the centre on the stack's axis, in layers
        float offside;   ///< how far off the axis, towards the stack's first neighbour (world units)
        std::int32_t radius;
    } const cases[] = {
        {ground, 0.0f, 0.0f, 1},        {ground, 0.0f, 0.0f, 2},         {ground, 1.5f, 0.0f, 3},
        {ground, -2.0f, 0.0f, 4},       {ground, 0.5f, 0.7f, 3},         {around.cell[0], 2.0f, 1.1f, 4},
        {around.cell[1], -1.0f, 0.4f, 5}, {around.cell[2], 6.0f, 0.0f, 6}, {ground, 12.0f, 0.0f, 9},
    };
    float t = 1.0f;
    std::size_t allHits = 0;
    for (const Case& c : cases) {
        const Math::TVec3<float> axis = Grid::low.cells[c.stack].centroid;
        const std::uint32_t beside = Grid::Setup<5>::grid.cells[c.stack].neighbors.cell[0];
        const Math::TVec3<float> side = Grid::low.cells[beside].centroid - axis;
        const Math::TVec3<float> centre =
            axis * (40.0f + 0.7f * c.layer) + side * (c.offside / std::sqrt(Math::LengthSquared(side)));
        std::vector<std::int32_t> expected;
        std::size_t hits = 0;
        for (const auto& e : placed) {
            const bool hit = e->isInserted && reached(*e, centre, static_cast<float>(c.radius));
            hits += hit ? 1 : 0;
            expected.push_back(e->health - (hit ? 3 : 0));
        }
        Explode(AttackDescription{}, Voxel(c.stack, -1), centre, c.radius, 3, false, t);
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (!placed[i]->isInserted)
                continue; // fell into the crater further than its chassis bears
            EXPECT_EQ(placed[i]->health, expected[i]) << "radius " << c.radius << " at layer " << c.layer << ", entity " << i;
            EXPECT_LE(placed[i]->time, t) << "no survivor ends after the blast";
        }
        EXPECT_LT(hits, placed.size()) << "radius " << c.radius << " at layer " << c.layer;
        allHits += hits;
    }
    EXPECT_GE(allHits, 20u); // the craters take the ground of some: later blasts find fewer
}

TEST_F(Explosions, IndestructibleEntitiesAreSpared)
{
    auto port = std::make_shared<NexusPort>(Faction::nexus, Cell{ground, 0});
    float t = 0.0f;
    InsertConstructed(std::shared_ptr<Structure>(port), t, true, true);
    const std::int32_t health = port->health;
    Blast(ground, 2, 100);
    EXPECT_TRUE(port->isInserted);
    EXPECT_EQ(port->health, health);
}

TEST_F(Explosions, EverySurvivorEndsAtTheLatestTimeSoFarInTheListsOrderThroughBlastsAndChangesBetweenThem)
{
    // Vehicles and stores apart on the ground, a Nexus port among them; blasts in the open air
    // above an empty stack, which reach nobody, so every entity's time follows from the rule:
    // the survivors (destructible, health at least 1), vehicles then structures in the lists'
    // order, end at the latest of the blast's end and their own times up to theirs; the caller's
    // time ends at the latest of all; every other entity keeps its time.
    std::vector<std::shared_ptr<WorldEntity>> placed;
    for (std::uint32_t k = 0; k < 6; ++k) {
        placed.push_back(AddVehicle(Parts().cannon, Cell{ground + 40 * k, 0}));
        placed.push_back(AddStore<MineralContainer>(Cell{ground + 40 * k + 20, 0}, Minerals, 10));
    }
    auto port = std::make_shared<NexusPort>(Faction::nexus, Cell{ground + 250, 0});
    float t0 = 0.0f;
    InsertConstructed(std::shared_ptr<Structure>(port), t0, true, true);
    placed.push_back(port);
    for (std::size_t i = 0; i < placed.size(); ++i)
        placed[i]->time = 0.5f * static_cast<float>(i % 3);
    port->time = 50.0f; // far ahead: an indestructible entity raises nobody
    const std::uint32_t air = ground + 600;
    ASSERT_EQ(Objects::GetEntityAt(Cell{air, 0}), nullptr);

    enum class Change { None, Raise, Add, Remove, Weaken, Heal, Attacker };
    struct Step {
        Change change;
        std::size_t index; ///< into placed
    } const steps[] = {
        {Change::None, 0},   {Change::Raise, 3},  {Change::None, 0},     {Change::Attacker, 4}, {Change::Add, 0},
        {Change::Raise, 12}, {Change::Remove, 2}, {Change::Weaken, 5},   {Change::Raise, 1},    {Change::Attacker, 0},
        {Change::Add, 0},    {Change::Raise, 7},  {Change::Heal, 5},     {Change::Remove, 0},   {Change::Attacker, 13},
        {Change::Raise, 14}, {Change::None, 0},   {Change::Attacker, 9}, {Change::Weaken, 8},   {Change::Raise, 10},
    };
    float clock = 1.0f;
    std::uint32_t added = 0;
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        const Step& step = steps[n];
        float own = clock;
        float* time = &own;
        float latestAll = clock;
        for (const auto& e : placed)
            latestAll = std::max(latestAll, e->isInserted ? e->time : 0.0f);
        switch (step.change) {
        case Change::None:
            break;
        case Change::Raise: // ahead of every other: raises each survivor after it
            placed[step.index]->time = latestAll + 3.0f;
            break;
        case Change::Add:
            placed.push_back(AddVehicle(Parts().cannon, Cell{ground + 300 + 40 * added++, 0}));
            placed.back()->time = 0.25f;
            break;
        case Change::Remove: {
            float at = clock;
            Objects::Remove(placed[step.index], RemovalType::UncontrolledExplosion, at, false, false);
            break;
        }
        case Change::Weaken:
            placed[step.index]->health = 0;
            break;
        case Change::Heal:
            placed[step.index]->health = 3;
            break;
        case Change::Attacker: // the blast's time is a survivor's own, as an attacker's is
            time = &placed[step.index]->time;
            break;
        }
        const bool onAListed = step.change == Change::Raise || step.change == Change::Weaken ||
                               step.change == Change::Heal || step.change == Change::Attacker;
        ASSERT_TRUE(!onAListed || placed[step.index]->isInserted) << "step " << n;

        std::vector<WorldEntity*> order;
        for (const auto& v : Objects::vehicles)
            order.push_back(v.get());
        for (const auto& st : Objects::structures)
            order.push_back(st.get());
        std::vector<float> before;
        std::vector<std::int32_t> health;
        for (const WorldEntity* e : order) {
            before.push_back(e->time);
            health.push_back(e->health);
        }
        float latest = *time;
        latest += std::max(4.0f / 20.0f, 1.3f) * 0.25f;
        latest += 0.001f;
        std::vector<float> expected;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool survivor = health[i] >= 1 && !order[i]->IsIndestructible();
            if (survivor)
                latest = std::max(latest, before[i]);
            expected.push_back(survivor ? latest : before[i]);
        }

        Explode(AttackDescription{}, Voxel(air, 9), Floor(air, 10), 2, 3, false, *time);
        EXPECT_EQ(*time, latest) << "step " << n;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const float want = &order[i]->time == time ? latest : expected[i];
            EXPECT_EQ(order[i]->time, want) << "step " << n << ", place " << i;
            EXPECT_EQ(order[i]->health, health[i]) << "step " << n << ", place " << i;
        }
        clock = latest;
    }
}

TEST_F(Explosions, TheDoomsdayRuleConcealsExposesOrDisallows)
{
    const auto sighted = [](const std::shared_ptr<Faction>& f, const GridSetup<6>::CellIdI& v) {
        return f->sight->visibility.stacks[v.stackID].entries[v.height + 16];
    };
    const GridSetup<6>::CellIdI crater = Voxel(ground, -1);

    GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Disallow;
    auto victim = AddVehicle(Parts().cannon, Cell{ground, 0});
    const std::int32_t health = victim->health;
    events.records.clear();
    EXPECT_EQ(Blast(ground, 2, 1, 1.0f, true), 1.0f);
    EXPECT_TRUE(events.records.empty());
    EXPECT_EQ(Logged("Unable to process doomsday explosion: disallowed"), 1);
    EXPECT_EQ(victim->health, health);
    EXPECT_EQ(ContentAt(crater), Grid::Content::Granite);

    GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Conceal;
    Blast(ground, 2, 1, 1.0f, true);
    EXPECT_EQ(victim->health, health - 1);
    EXPECT_EQ(ContentAt(crater), Grid::Content::Clear);
    EXPECT_EQ(sighted(ada, crater).sighted, 0);
    EXPECT_EQ(First("SignalExplosion").flags.back(), true);

    GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose;
    const std::uint32_t other = ground + 300;
    const GridSetup<6>::CellIdI crater2 = Voxel(other, -1);
    const std::int16_t bobCount = sighted(bob, crater2).count;
    Blast(other, 2, 1, 1.0f, true);
    EXPECT_EQ(sighted(ada, crater2).sighted, 1);
    EXPECT_EQ(sighted(bob, crater2).sighted, 1);
    EXPECT_EQ(sighted(ada, crater2).count, 0);
    EXPECT_EQ(sighted(bob, crater2).count, bobCount);
    EXPECT_EQ(sighted(Faction::nexus, crater2).sighted, 0); // the Nexus is not told
    // An ordinary explosion shows nobody anything.
    const std::uint32_t third = ground + 600;
    Blast(third, 2, 1, 1.0f, false);
    EXPECT_EQ(sighted(ada, Voxel(third, -1)).sighted, 0);
}

TEST_F(Explosions, AnEMPBlastRaisesEveryLevelAndNeverLowersOne)
{
    auto port = std::make_shared<NexusPort>(Faction::nexus, Cell{ground, 0});
    float t = 0.0f;
    InsertConstructed(std::shared_ptr<Structure>(port), t, true, true);
    auto unit = AddVehicle(Parts().cannon, Cell{Grid::Setup<5>::grid.cells[ground].neighbors.cell[0], 0});
    const std::int32_t health = unit->health;
    port->time = 4.0f;
    events.records.clear();
    float when = 1.0f;
    ApplyExplosionDamage(AttackDescription{}, Floor(ground, 0), 2, 3, when);
    EXPECT_EQ(port->empDamageLevel, 3); // indestructible, yet reached
    EXPECT_EQ(unit->empDamageLevel, 3);
    EXPECT_EQ(unit->health, health);
    // Every entity reached starts at the latest of their times, 0.001 on; raising the levels
    // (which shrinks their sight) moves the time on from there.
    EXPECT_GE(when, 4.001f);
    EXPECT_GE(port->time, 4.001f);
    EXPECT_GE(unit->time, 4.001f);
    EXPECT_EQ(ContentAt(Voxel(ground, -1)), Grid::Content::Granite); // no crater
    const auto& e = First("SignalExplosion");
    ASSERT_GE(e.flags.size(), 2u);
    EXPECT_TRUE(e.flags[e.flags.size() - 2]);
    EXPECT_FALSE(e.flags.back());

    ApplyExplosionDamage(AttackDescription{}, Floor(ground, 0), 2, 1, when);
    EXPECT_EQ(port->empDamageLevel, 3);
    EXPECT_EQ(unit->empDamageLevel, 3);
}

TEST_F(Explosions, AVehicleWhoseGroundIsBlownAwayFallsOrIsDestroyed)
{
    const Component::VehicleBase& heavy = Parts().heavyBase;
    ASSERT_EQ(heavy.maxDrop, -2);
    auto faller = AddVehicle(Parts().cannon, Cell{ground, 0}, bob, &heavy);
    // Radius 2: the crater of 1.5 takes the two layers below.
    Blast(ground, 2, 0);
    EXPECT_TRUE(faller->isInserted);
    EXPECT_EQ(faller->location.height, -2);
    EXPECT_EQ(GetVehicle(faller->location), faller);
    bool moved = false;
    for (const auto& r : events.records)
        moved = moved || r.hook == "SignalMotion";
    EXPECT_TRUE(moved);

    // Radius 3: four layers go, more than the chassis bears.
    const std::uint32_t deep = ground + 300;
    auto lost = AddVehicle(Parts().cannon, Cell{deep, 0}, bob, &heavy);
    events.records.clear();
    Blast(deep, 3, 0);
    EXPECT_FALSE(lost->isInserted);
    EXPECT_EQ(First("SignalRemoval").removalType, RemovalType::UncontrolledExplosion);
}

} // namespace
} // namespace CombatTest
