// Construction, repair and self-detonation, called step by step on a painted world.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/objects/combatRules.h"
#include "shared/objects/structures.h"
#include "support/objects/testEntity.h"
#include "tests/shared/rules/jobScene.h"

namespace JobTest {
namespace {

using G = Grid::Content;

/// The server's combat rules, noting each explosion instead of carrying it out.
class NotedBlasts : public Rules::ServerCombat {
public:
    struct Blast {
        std::int32_t radius;
        std::int32_t damage;
        bool doomsday;
    };
    // Only radius, damage and the doomsday flag are kept. The time reference is left untouched and
    // nothing is damaged or removed, so whatever a test sees change around a blast was done by the
    // job itself.
    void Explode(const AttackDescription&, const GridSetup<6>::CellIdI&, const Math::TVec3<float>&, std::int32_t radius,
                 std::int32_t damage, bool doomsday, float&) override
    {
        blasts.push_back({radius, damage, doomsday});
    }
    std::vector<Blast> blasts;
};

/// A connector whose placement check always answers "Bad location".
class BadSiteConnector : public Connector {
public:
    using Connector::Connector;
    PlacementResult CheckPlacement(const GridSetup<5>::CellIdI&) const override { return BadLocation; }
};

/// A repair target of cost 40 and maximum health 8.
class Damaged : public ObjectsTest::TestEntity {
public:
    using TestEntity::TestEntity;
    std::int32_t GetMaxHealth() const override { return 8; }
};

class EntityJobs : public JobScene {
protected:
    /// A structure entered into structureGrid only.
    template <class T> std::shared_ptr<T> Stand(const Cell& at)
    {
        auto st = std::make_shared<T>(ada, at);
        // Only the grid learns of the structure, so a test that needs the cell free again takes it
        // out with RemoveFromGrid, under the same cell and pointer type.
        InsertIntoGrid(structureGrid, at, std::shared_ptr<Structure>(st));
        return st;
    }
    /// Runs Continue until the job is no longer going on (at most 50 steps).
    static JobResult RunOut(BaseJob& job, MobileEntity& v, const Cell& focus)
    {
        // Starting from ContinueJob lets the loop take its first step. A job still going after 50
        // steps returns ContinueJob, so the caller's comparison fails instead of the test hanging.
        JobResult r = JobResult::ContinueJob;
        for (int i = 0; i < 50 && r == JobResult::ContinueJob; ++i)
            r = job.Continue(v, focus, true);
        return r;
    }
};

// ---- construction ----

TEST_F(EntityJobs, AConnectorOverAConnectorReplacesIt)
{
    Cell site{s, 0};
    auto old = std::make_shared<Connector>(ada, site);
    float t = 0.0f;
    InsertConstructed(std::shared_ptr<Structure>(old), t, true, true);
    auto v = Worker(site);
    // The worker's clock runs ahead of the 0.0 at which the old connector was inserted.
    v->time = 2.0f;
    Construct build(*v, GetStructurePrototype(TypeCode::Connector));
    EXPECT_EQ(build.completionMode, 1);
    EXPECT_EQ(build.Begin(*v, site, false), JobBeginResult::Commence);
    EXPECT_TRUE(Says(std::string(build.GetName().c_str()) + ": All fine. Commencing."));
    // Drops what the insertion and Begin recorded, so the hooks gathered below come from Finish
    // alone.
    events.records.clear();
    EXPECT_EQ(build.Finish(*v, site), JobResult::JobDone);

    const auto now = GetStructure(site);
    ASSERT_TRUE(now);
    // The new connector is a separate object under the id the job holds in buildingID; the old one
    // is not reused.
    EXPECT_NE(now, old);
    EXPECT_EQ(now->id, build.buildingID);
    EXPECT_FALSE(old->isInserted);
    std::vector<std::string> hooks;
    // Stays at -1 if no removal is recorded. The time comparison below would then pass on its own,
    // so it is the check of the hooks that proves a removal took place.
    float removedAt = -1.0f;
    for (const auto& r : events.records) {
        if (r.hook == "SignalRemoval") {
            EXPECT_EQ(r.removalType, RemovalType::BeingReplaced);
            removedAt = r.numbers.empty() ? -1.0f : r.numbers[0];
        }
        if (r.hook == "SignalRemoval" || r.hook == "SignalNewStructureToOwner")
            hooks.push_back(r.hook);
    }
    // Order counts here: the old structure must be signalled as gone before its successor is
    // announced for the same cell.
    EXPECT_EQ(hooks, (std::vector<std::string>{"SignalRemoval", "SignalNewStructureToOwner"}));
    EXPECT_GE(v->time, removedAt + 0.025f);
    EXPECT_TRUE(Says("Constructed " + std::string(now->GetName().c_str()) + " at " +
                     std::string(site.ToString().c_str())));
}

TEST_F(EntityJobs, UpperObstructionsOfATower)
{
    const auto tower = GetStructurePrototype(TypeCode::CannonTower);
    ASSERT_TRUE(tower);
    Paint(Cell{s, 1}, G::Granite);
    auto v = Worker(Cell{s, 0});
    // Copied into a std::string because the temporary job is gone at the end of this statement.
    const std::string name = Construct(*v, tower).GetName().c_str();

    // Terrain above and a structure two layers up: nothing to be done.
    auto above = Stand<Connector>(Cell{s, 2});
    auto blocked = std::make_shared<Construct>(*v, tower);
    EXPECT_EQ(blocked->Begin(*v, v->location, false), JobBeginResult::CannotStart);
    EXPECT_TRUE(Says(name + ": Structure obstruction detected. Cannot remove. Aborting."));
    // With the structure gone, the granite at layer 1 is the only obstruction left, which is the
    // one the job can resolve.
    RemoveFromGrid(structureGrid, Cell{s, 2}, std::shared_ptr<Structure>(above));

    // Terrain only: cleared first by a front job one layer up, then the construction starts.
    auto build = std::make_shared<Construct>(*v, tower);
    EXPECT_EQ(build->Begin(*v, v->location, false), JobBeginResult::Deferred);
    EXPECT_TRUE(Says(name + ": Obstruction detected. Resolution: clearing upper terrain."));
    // Asserted rather than expected, since the next lines index the first task.
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].job->GetKind(), Kind::ClearAbove);
    EXPECT_EQ(v->myTasks[0].focus[0].cell, (Cell{s, 1}));
    // The front job is finished directly, without its Begin or Continue. That is enough to clear
    // layer 1, so the second Begin of the same construction commences where the first was
    // deferred.
    EXPECT_EQ(v->myTasks[0].job->Finish(*v, Cell{s, 1}), JobResult::JobDone);
    EXPECT_EQ(build->Begin(*v, v->location, false), JobBeginResult::Commence);
}

TEST_F(EntityJobs, ABadLocationCommencesAndFailsItsFirstStep)
{
    auto v = Worker(Cell{s, 0});
    auto prototype = std::make_shared<BadSiteConnector>(ada, Cell{s, 0});
    Construct build(*v, prototype);
    // Begin does not report the bad placement; it comes out at the first Continue, which fails the
    // job and logs the reason.
    EXPECT_EQ(build.Begin(*v, v->location, false), JobBeginResult::Commence);
    EXPECT_EQ(build.Continue(*v, v->location, true), JobResult::JobFailed);
    bool found = false;
    for (const std::string& t : log.Texts())
        found |= t.find("(Placement not possible: Bad location)") != std::string::npos;
    EXPECT_TRUE(found);
}

// ---- repair ----

TEST_F(EntityJobs, RepairPaysForWhatTheOwnerCanAfford)
{
    // One health point costs 40 / 8 = 5 minerals, and the target starts at health 2. With 100
    // minerals the 6 missing points cost 30; 10 minerals buy 2 points, giving health 4; 4 minerals
    // buy none, so the job is delayed and nothing is paid.
    struct Case {
        std::int32_t minerals;
        std::int32_t health;
        std::int32_t paid;
        JobResult result;
    };
    const Case cases[] = {
        {100, 8, 30, JobResult::JobDone},
        {10, 4, 10, JobResult::JobDone},
        {4, 2, 0, JobResult::JobDelayed},
    };
    for (const Case& c : cases) {
        const Cell at{Near(s, 0), 0};
        auto store = AddStore<MineralContainer>(Cell{Near(s, 3), 0}, Minerals, c.minerals);
        auto v = Worker(Cell{s, 0}, &Parts().mechanic);
        auto target = std::make_shared<Damaged>(ada, at);
        target->health = 2;
        InsertIntoGrid(vehicleGrid, at, std::shared_ptr<WorldEntity>(target));
        log.records.clear();

        RepairJob repair(*v);
        StringTemplate<char> error;
        EXPECT_TRUE(repair.Check(*v, at, error));
        EXPECT_EQ(repair.Finish(*v, at), c.result) << c.minerals;
        EXPECT_EQ(target->health, c.health) << c.minerals;
        EXPECT_EQ(v->GetOwnerResource(Minerals), c.minerals - c.paid) << c.minerals;
        // The health change is flagged only if something was repaired; a delayed job leaves the
        // flag unset.
        EXPECT_EQ((target->changeFlags & ChangeFlag::Health) != 0, c.paid > 0);
        if (c.paid == 0) {
            bool found = false;
            for (const std::string& t : log.Texts())
                found |= t.find("in storage to repair '") != std::string::npos;
            EXPECT_TRUE(found);
        }

        // Each round uses the same cells and counts the owner's whole stock, so target, worker and
        // store all have to go before the next one.
        RemoveFromGrid(vehicleGrid, at, std::shared_ptr<WorldEntity>(target));
        float t = 0.0f;
        Remove(v, RemovalType::Vanished, t, false, false);
        Remove(store, RemovalType::Vanished, t, false, false);
    }
}

TEST_F(EntityJobs, RepairChecks)
{
    auto v = Worker(Cell{s, 0}, &Parts().mechanic);
    StringTemplate<char> error;
    RepairJob repair(*v);

    // Something the owner cannot see is not there for it.
    const Cell hidden{100, 0};
    auto theirs = std::make_shared<Damaged>(bob, hidden);
    // Damaged on purpose, so that full health cannot be the reason for the refusal.
    theirs->health = 2;
    InsertIntoGrid(vehicleGrid, hidden, std::shared_ptr<WorldEntity>(theirs));
    EXPECT_FALSE(repair.Check(*v, hidden, error));
    EXPECT_EQ(std::string(error.c_str()), "Nothing in focus cell " + std::string(hidden.ToString().c_str()));
    RemoveFromGrid(vehicleGrid, hidden, std::shared_ptr<WorldEntity>(theirs));

    // The performer itself, an entity at full health, a tool without repair.
    EXPECT_FALSE(repair.Check(*v, v->location, error));
    const Cell at{Near(s), 0};
    auto whole = std::make_shared<Damaged>(ada, at);
    whole->health = 8;
    InsertIntoGrid(vehicleGrid, at, std::shared_ptr<WorldEntity>(whole));
    EXPECT_FALSE(repair.Check(*v, at, error));
    EXPECT_NE(std::string(error.c_str()).find("' is at full health"), std::string::npos);
    // Below the maximum again, so the refusal that follows is due to the digger's tool and not to
    // the target's health.
    whole->health = 3;
    auto digger = Worker(Cell{Near(s, 2), 0});
    EXPECT_FALSE(repair.Check(*digger, at, error));
    EXPECT_NE(std::string(error.c_str()).find(" cannot repair"), std::string::npos);
    RemoveFromGrid(vehicleGrid, at, std::shared_ptr<WorldEntity>(whole));
}

// ---- self-detonation ----

TEST_F(EntityJobs, SelfDetonationBlasts)
{
    NotedBlasts blasts;
    // Declared after blasts and so destroyed before it: the rules object outlives the scope that
    // refers to it.
    ScopedCombatRules scope(blasts);
    struct Case {
        char character;
        RuntimeConfig::DoomsdayWeapons rule;
        NotedBlasts::Blast blast;
        std::int32_t uranium;
    };
    // The character 'x' gives the small blast even where doomsday weapons are allowed. A blank
    // gives the doomsday blast and uses 200 of the 300 uranium, leaving 100; under Disallow it
    // falls back to the small blast and uses none.
    const Case cases[] = {
        {'x', RuntimeConfig::DoomsdayWeapons::Expose, {4, 14, false}, 0},
        {' ', RuntimeConfig::DoomsdayWeapons::Expose, {7, 50, true}, 200},
        {' ', RuntimeConfig::DoomsdayWeapons::Disallow, {4, 14, false}, 0},
    };
    for (const Case& c : cases) {
        GetRuleValues().doomsdayWeapons = c.rule;
        auto store = AddStore<UraniumStorage>(Cell{Near(s, 3), 0}, Uranium, 300);
        auto v = Worker(Cell{s, 0}, &Parts().bomb);
        auto job = std::make_shared<SelfDetonate>(*v, c.character);
        // In the Disallow case this would turn the blast into a doomsday one if the job looked at
        // the rule again while running.
        GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose; // read when it was made
        blasts.blasts.clear();
        EXPECT_EQ(job->Begin(*v, v->location, true), JobBeginResult::Commence);
        EXPECT_EQ(RunOut(*job, *v, v->location), JobResult::JobPerformerLost);
        ASSERT_EQ(blasts.blasts.size(), 1u);
        EXPECT_EQ(blasts.blasts[0].radius, c.blast.radius);
        EXPECT_EQ(blasts.blasts[0].damage, c.blast.damage);
        EXPECT_EQ(blasts.blasts[0].doomsday, c.blast.doomsday);
        // The test's own pointer keeps the lost performer readable here.
        EXPECT_FALSE(v->isInserted);
        EXPECT_EQ(store->storage[Uranium], 300 - c.uranium);
        float t = 0.0f;
        // Only the store is left to remove, as the performer went with its detonation.
        Remove(store, RemovalType::Vanished, t, false, false);
    }
}

TEST_F(EntityJobs, SelfDetonationOfAnEmptyFocusFails)
{
    auto v = Worker(Cell{s, 0}, &Parts().bomb);
    SelfDetonate job(*v, 'x');
    StringTemplate<char> error;
    const Cell empty{Near(s), 0};
    EXPECT_FALSE(job.Check(*v, empty, error));
    EXPECT_EQ(std::string(error.c_str()), "Self is empty");
    // Continue is called without Begin and still fails on the empty focus, so the performer is not
    // lost.
    EXPECT_EQ(job.Continue(*v, empty, true), JobResult::JobFailed);
    EXPECT_TRUE(v->isInserted);
}

} // namespace
} // namespace JobTest
