// Tests of a plant's production queue: the round-by-round payment and progress, insertion at the
// head, aborts, the order limit against the unlimited internal road, the gathering point, and
// the deployment of a finished unit (sent to the gathering point; refused without losing the
// product when its cell cannot take it).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/choice.h"
#include "shared/objects/production.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "support/objects/logCapture.h"
#include "support/objects/recordingWorld.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Objects::ChoiceList;
using Objects::VehiclePlant;
using Objects::WorldEntity;
using Task = Objects::MobileEntity::Task;

/// Offers the cells it was given for every entity and mode.
class FixedChoices : public Objects::ChoiceRules {
public:
    // The three inputs are unnamed because the answer does not depend on them, so a test steers
    // deployment through the cells field alone.
    void GetChoices(const std::shared_ptr<WorldEntity>&, const std::shared_ptr<WorldEntity>&, std::uint16_t,
                    ChoiceList& choices) override
    {
        // The caller's list is replaced rather than extended, so with cells empty the plant is
        // offered no place at all.
        choices.clear();
        for (const Cell& c : cells)
            choices.push_back(Objects::Choice{c, 0});
        // Counts calls, not cells, so a test can tell "asked and offered nothing" from "not
        // asked".
        ++asked;
    }
    std::vector<Cell> cells;
    int asked = 0;
};

// Fixture with one plant at the centre of flat ground and one offered cell beside it. Tests drive
// the plant through Queue and Round, then read the outcome from its public fields, the captured
// log lines and the recorded world calls.
class Production : public ObjectsTest::RouteScene {
protected:
    Production()
    {
        // Must come before the use of At(1) below, since At reads this table. The disc has the
        // same radius of 3, so the ground is flat under every ring that At can reach.
        rings = Rings(centre, 3);
        FlatDisc(centre, 3, 0);
        plant = std::make_shared<VehiclePlant>(owner, Cell{centre, 0});
        plant->health = plant->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::structureGrid, plant->location, std::shared_ptr<Objects::Structure>(plant));
        owner->structures.push_back(plant);
        choices.cells = {At(1)};
        // With limits off, queueing depends on parts and queue length alone. The setting is
        // global, so it is put back here before each test of this fixture; the last test turns it
        // on.
        Objects::GetRuleValues().unitLimitEnabled = false;
    }
    // The destructor body runs before the members are destroyed, so the owner lets go of the plant
    // while choices, world and log still exist.
    ~Production() override { owner->structures.clear(); }

    // The k-th cell of a ring, on layer 0. Neither index is checked: ring must be 0 to 3 and k
    // below that ring's length.
    Cell At(int ring, std::size_t k = 0) const { return Cell{rings[static_cast<std::size_t>(ring)][k], 0}; }
    /// Queues a vehicle of chassis and tool through the internal road.
    Objects::MobileEntityProducer::WorkItem* Queue(const Objects::Component::VehicleBase& base,
                                                   const Objects::Component::Turret& tool,
                                                   std::uint64_t position = UINT64_MAX)
    {
        // Calls EnqueueProductionOf directly, which skips the sixteen-item limit that
        // EnqueueVehicle applies. The default position puts the item at the end; 0 makes it the
        // new head.
        auto v = std::make_shared<Objects::Vehicle>(owner, plant->location, &base, &tool);
        return plant->EnqueueProductionOf(v, position);
    }
    /// One round: the Minerals paid.
    std::int32_t Round()
    {
        // Tick books spending as a negative flow, so the sign is turned for the caller: a flow of
        // -10 is returned as 10 paid.
        Objects::ResourceVector flow;
        float t = 0.0f;
        plant->Tick(flow, t);
        return -flow[Objects::Minerals];
    }
    // Finds records whose text starts with the prefix. The log is not reset between steps, so
    // counts add up over the whole test, and the results point at the log's own records rather
    // than at copies.
    std::vector<const ObjectsTest::LoggedRecord*> Lines(const std::string& prefix) const
    {
        std::vector<const ObjectsTest::LoggedRecord*> out;
        // Searching backwards from position 0 can only match at the very start of the text, which
        // makes rfind a prefix test.
        for (const auto& r : log.records)
            if (r.text.rfind(prefix, 0) == 0)
                out.push_back(&r);
        return out;
    }

    std::vector<std::vector<std::uint32_t>> rings;
    std::shared_ptr<VehiclePlant> plant;
    FixedChoices choices;
    // Must stay declared after choices: members are built in declaration order and destroyed in
    // reverse, so the object it refers to exists for its whole life.
    Objects::ScopedChoiceRules installChoices{choices};
    ObjectsTest::ScopedRecordingWorld world;
    ObjectsTest::LogCapture log;
};

TEST_F(Production, EachRoundPaysTheRateAndTheLastOnlyTheRest)
{
    // The length of paid doubles as the expected number of rounds. The parts are held by
    // reference, so they must outlive the table.
    struct Case {
        const char* name;
        const Objects::Component::VehicleBase& base;
        const Objects::Component::Turret& tool;
        std::vector<std::int32_t> paid; ///< Minerals per round
        std::int32_t done;              ///< productionDone when finished
    };
    // The second case shows that payment and progress differ. Ten rounds of 10 and one of 5 pay
    // the cost of 105, while productionDone grows by the full 10 in each of the 11 rounds and ends
    // at 110.
    const Case cases[] = {
        {"Hoverbase Terraformer (80)", Parts().hoverbase, Parts().terraformer, std::vector<std::int32_t>(8, 10), 80},
        {"Heavy Base Artillery (105)", Parts().heavyBase, Parts().artillery,
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 5}, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one plant, and a finished product stays at the head with its progress,
        // so both are cleared before the next case.
        plant->queue.Clear();
        plant->productionDone = 0;
        ASSERT_NE(Queue(c.base, c.tool), nullptr);
        const auto total = static_cast<std::int32_t>(c.paid.size());
        // Starting at -1, a value no progress can have, shows that the call really writes both
        // results.
        std::int32_t done = -1;
        std::int32_t all = -1;
        ASSERT_TRUE(plant->GetProductionProgress(done, all));
        EXPECT_EQ(done, 0);
        EXPECT_EQ(all, total);
        std::vector<std::int32_t> paid;
        // The cap of 20 ends the loop if the product does not become ready; the longer case needs
        // 11 rounds.
        while (!plant->HasProductReady() && paid.size() < 20)
            paid.push_back(Round());
        EXPECT_EQ(paid, c.paid);
        EXPECT_EQ(plant->productionDone, c.done);
        ASSERT_TRUE(plant->GetProductionProgress(done, all));
        // Progress is counted in rounds, not Minerals, so the second case reads 11 of 11 although
        // productionDone is above the cost.
        EXPECT_EQ(done, total);
        EXPECT_EQ(all, total);
        // Each case adds two lines to the same log, so the expected count is 2 after the first and
        // 4 after the second. The index comes from the address of c, which must therefore stay a
        // reference into cases.
        EXPECT_EQ(Lines("Construction of ").size(), 2u * (&c - cases + 1));
    }
}

TEST_F(Production, TheHeadIsReplacedAtPositionZeroAndAbortsDropOnlyQueuedItems)
{
    // Items are followed by id because their positions shift when others are inserted or aborted.
    const TUniqueID first = Queue(Parts().hoverbase, Parts().terraformer)->id;
    Round();
    Round();
    Round();
    // Three rounds paid 30 of 80, and the remaining 50 takes five more.
    EXPECT_EQ(plant->roundsLeft, 5);

    // The new head takes over the 30 paid; the old head waits with nothing paid.
    const auto* head = Queue(Parts().heavyBase, Parts().artillery, 0);
    ASSERT_NE(head, nullptr);
    const TUniqueID second = head->id;
    ASSERT_EQ(plant->queue.Count(), 2u);
    EXPECT_TRUE(plant->queue[0].id == second);
    EXPECT_TRUE(plant->queue[1].id == first);
    EXPECT_EQ(plant->productionDone, 30);
    EXPECT_EQ(plant->roundsLeft, 8); // (105 - 30) / 10, rounded up

    // An id that is not queued changes nothing.
    plant->changeFlags = 0;
    // Flags were zeroed just before, so a zero afterwards proves that the refused abort marked
    // nothing as changed.
    TUniqueID stranger;
    TUniqueID::Generate(stranger);
    EXPECT_FALSE(plant->AbortConstruction(stranger));
    EXPECT_EQ(plant->queue.Count(), 2u);
    EXPECT_EQ(plant->productionDone, 30);
    EXPECT_EQ(plant->changeFlags, 0u);

    // Aborting the second item keeps what was paid for the head; aborting the head drops it.
    ASSERT_NE(Queue(Parts().hoverbase, Parts().cannon), nullptr);
    EXPECT_TRUE(plant->AbortConstruction(first));
    EXPECT_EQ(plant->productionDone, 30);
    EXPECT_EQ(plant->changeFlags & Objects::ChangeFlag::Queue, Objects::ChangeFlag::Queue);
    // Set by hand, so that the check below shows that aborting the head also clears a pending
    // deployment.
    plant->awaitsDeployment = true;
    EXPECT_TRUE(plant->AbortConstruction(second));
    EXPECT_EQ(plant->productionDone, 0);
    EXPECT_FALSE(plant->awaitsDeployment);
    ASSERT_EQ(plant->queue.Count(), 1u);
    // The third item has moved up to the head, so its rounds must be counted afresh instead of
    // keeping the 8 of the aborted one.
    EXPECT_EQ(plant->roundsLeft, plant->ProductionRounds(*plant->queue[0].entity, true));

    // The last abort empties the queue and switches the plant off.
    EXPECT_TRUE(plant->AbortConstruction(plant->queue[0].id));
    EXPECT_EQ(plant->roundsLeft, 0);
    EXPECT_EQ(Lines("Queue is empty. Shutting off").size(), 1u);
    EXPECT_FALSE(plant->IsOperational());
}

TEST_F(Production, OrdersStopAtSixteenItemsButTheInternalRoadDoesNot)
{
    for (int k = 0; k < 16; ++k)
        ASSERT_NE(plant->EnqueueVehicle(&Parts().hoverbase, &Parts().cannon), nullptr) << k;
    EXPECT_TRUE(Lines("Max queue length").empty());
    // The seventeenth order returns null and leaves the queue at 16.
    EXPECT_EQ(plant->EnqueueVehicle(&Parts().hoverbase, &Parts().cannon), nullptr);
    const auto refused = Lines("Max queue length");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->text, "Max queue length (16) reached");
    EXPECT_EQ(refused[0]->type.severity, Logging::Severity::NonFatalError);
    EXPECT_EQ(refused[0]->type.kind, 4);
    EXPECT_FALSE(plant->CheckQueueLimit());
    EXPECT_EQ(plant->queue.Count(), 16u);

    ASSERT_NE(Queue(Parts().hoverbase, Parts().cannon), nullptr);
    EXPECT_EQ(plant->queue.Count(), 17u);

    // Missing parts are refused without a word; something that is no vehicle with a word.
    plant->queue.Clear();
    // The total number of records is compared, not one prefix, so any message at all would fail
    // the check.
    const std::size_t before = log.records.size();
    EXPECT_EQ(plant->EnqueueVehicle(nullptr, &Parts().cannon), nullptr);
    EXPECT_EQ(plant->EnqueueVehicle(&Parts().hoverbase, nullptr), nullptr);
    EXPECT_EQ(log.records.size(), before);
    EXPECT_EQ(plant->EnqueueProductionOf(Objects::Generator::Prototype()->Instantiate(owner, plant->location, 0.0f),
                                         0),
              nullptr);
    ASSERT_EQ(Lines("Cannot produce ").size(), 1u);
    EXPECT_EQ(Lines("Cannot produce ")[0]->text, "Cannot produce Generator");
    EXPECT_TRUE(plant->queue.IsEmpty());
}

TEST_F(Production, SettingTheGatheringPointTwiceUnsetsIt)
{
    Cell point = At(2);
    EXPECT_TRUE(plant->DirectTo(0, ArrayRef<Cell>(&point, 1), false, false));
    EXPECT_EQ(plant->gatheringPoint, point);
    EXPECT_EQ(plant->changeFlags & Objects::ChangeFlag::GatheringPoint, Objects::ChangeFlag::GatheringPoint);
    // Naming the point already set clears it to Cell::Invalid, so the same call serves for setting
    // and unsetting.
    plant->SetGatheringPoint(point);
    EXPECT_EQ(plant->gatheringPoint, Cell::Invalid);
    EXPECT_EQ(Lines("Set gathering point").size(), 1u);
    EXPECT_EQ(Lines("Unset gathering point").size(), 1u);
    // A gathering point is a single cell: a path of two is refused and neither of its cells is
    // taken.
    Cell two[] = {At(1), At(2)};
    EXPECT_FALSE(plant->DirectTo(0, ArrayRef<Cell>(two, 2), false, false));
    EXPECT_EQ(plant->gatheringPoint, Cell::Invalid);
}

TEST_F(Production, AFinishedUnitSpawnsGoesToTheGatheringPointAndPlotsItsCourse)
{
    plant->SetGatheringPoint(At(3));
    ASSERT_NE(Queue(Parts().hoverbase, Parts().cannon), nullptr);
    // Taken before the rounds start, because deployment removes the item from the queue and the
    // unit is examined afterwards.
    const std::shared_ptr<WorldEntity> unit = plant->GetCurrentProduct();
    std::int32_t rounds = 0;
    // No spawn is requested here: the rounds themselves must deploy the unit. If it were finished
    // but stayed queued, HasProductReady would end the loop and the assertion on the empty queue
    // would fail.
    while (plant->queue.IsNotEmpty() && !plant->HasProductReady() && rounds < 20) { // bounded
        Round();
        ++rounds;
    }
    ASSERT_TRUE(plant->queue.IsEmpty());
    // Equality means that the unit leaves in the same round that completes it, with no extra round
    // for deployment.
    EXPECT_EQ(rounds, plant->ProductionRounds(*unit, false));
    EXPECT_EQ(plant->productionDone, 0);

    EXPECT_EQ(unit->location, At(1));
    EXPECT_EQ(unit->health, unit->GetMaxHealth());
    ASSERT_EQ(world.Whats(), std::vector<std::string>{"InsertMobile"});
    EXPECT_EQ(world.calls[0].entity, unit);
    EXPECT_TRUE(world.calls[0].resetHealth);
    EXPECT_EQ(Lines("Auto-spawned mobile entity ").size(), 1u);
    const auto directed = Lines("Directing vehicle to gathering point");
    ASSERT_EQ(directed.size(), 1u);
    EXPECT_EQ(directed[0]->entity, static_cast<const Logging::IEntity*>(unit.get()));
    // The unchecked cast holds because Queue builds nothing but vehicles.
    const auto& vehicle = static_cast<Objects::Vehicle&>(*unit);
    ASSERT_EQ(vehicle.myTasks.Count(), 1u);
    EXPECT_EQ(vehicle.myTasks[0].type, Task::Move);
    EXPECT_EQ(vehicle.myTasks[0].LastFocus().cell, At(3));
}

TEST_F(Production, ADeploymentThatCannotBePlacedKeepsTheProductQueued)
{
    ASSERT_NE(Queue(Parts().hoverbase, Parts().cannon), nullptr);
    const TUniqueID id = plant->queue[0].id;
    // Progress equal to the cost makes the head ready at once, without running any rounds.
    plant->productionDone = plant->queue[0].entity->GetCost();
    float t = 0.0f;

    // Another vehicle stands on the only offered cell, then a wall fills it.
    const auto blocker = Place(At(1), Parts().hoverbase, Parts().cannon);
    EXPECT_EQ(plant->SpawnFinishedProductionAnywhere(t), nullptr);
    Objects::RemoveFromGrid(Objects::vehicleGrid, At(1), std::shared_ptr<WorldEntity>(blocker));
    // Raising the ground to layer 2 buries the offered cell on layer 0, so this second refusal
    // comes from the terrain, the vehicle having been removed.
    FlatStack(At(1).stackID, 2);
    EXPECT_EQ(plant->SpawnFinishedProductionAnywhere(t), nullptr);

    const auto failed = Lines("Failed to position non-constructed at ");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0]->text, "Failed to position non-constructed at " + std::string(At(1).ToString().c_str()));
    EXPECT_EQ(failed[0]->type.severity, Logging::Severity::NonFatalError);
    ASSERT_EQ(plant->queue.Count(), 1u);
    EXPECT_TRUE(plant->queue[0].id == id);
    EXPECT_TRUE(plant->HasProductReady());
    EXPECT_TRUE(world.calls.empty());

    // No cell offered at all.
    choices.cells.clear();
    EXPECT_EQ(plant->SpawnFinishedProductionAnywhere(t), nullptr);
    // A count of one after three attempts shows that this message belongs to the case without
    // cells; the two blocked attempts logged only the positioning failure.
    EXPECT_EQ(Lines("Failed to automatically spawn finished unit. Is something blocking deployment?").size(), 1u);
    EXPECT_TRUE(plant->HasProductReady());

    // An unfinished head is not deployed and not even offered cells.
    plant->productionDone -= 1;
    const int asked = choices.asked;
    EXPECT_EQ(plant->SpawnFinishedProductionAnywhere(t), nullptr);
    EXPECT_EQ(choices.asked, asked);
}

TEST_F(Production, AUnitTheOwnerMayNotHaveIsNeitherQueuedNorDeployed)
{
    // Queued while limits are still off, since the same order would be refused once they are on.
    ASSERT_NE(Queue(Parts().hoverbase, Parts().cannon), nullptr);
    plant->productionDone = plant->queue[0].entity->GetCost();
    Objects::GetRuleValues().unitLimitEnabled = true; // every limit 0

    EXPECT_EQ(plant->EnqueueVehicle(&Parts().hoverbase, &Parts().cannon), nullptr);
    ASSERT_EQ(Lines("Unable to enqueue production of ").size(), 1u);
    EXPECT_EQ(Lines("Unable to enqueue production of ")[0]->text,
              "Unable to enqueue production of Hovertank: Unit limit reached (0)");
    float t = 0.0f;
    EXPECT_EQ(plant->CompleteProduction(t), nullptr);
    // Both ways of deploying check the limit for themselves, hence two log lines below, and both
    // leave the finished product at the head.
    EXPECT_EQ(plant->SpawnFinishedProductionAnywhere(t), nullptr);
    EXPECT_EQ(Lines("Unable to deploy ").size(), 2u);
    EXPECT_EQ(plant->queue.Count(), 1u);
    EXPECT_TRUE(plant->HasProductReady());
    EXPECT_TRUE(world.calls.empty());
}

} // namespace
