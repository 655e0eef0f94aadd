// Tests of the job framework: work amounts, the step-by-step payment of Continue, the start
// refusal of a performer without a work rate, and what completion does with the job.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared/objects/faction.h"
#include "shared/objects/jobs.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/logCapture.h"
#include "support/objects/testJob.h"
#include "vehicleScene.h"

namespace {

using namespace Objects::VehicleJob;
using ObjectsTest::TestJob;
using Objects::Minerals;
using Objects::Uranium;
using Cell = Objects::Cell;

// Gives an owner one store for each resource and builds performers with a chosen work rate. A test
// sets the stock, makes a Performer, then a Job for it, and compares Stock before and after
// Continue.
class VehicleJobTest : public ObjectsTest::VehicleScene {
protected:
    VehicleJobTest()
    {
        // With a factor of 1 the number of rounds follows directly from the tool's rate.
        base.workFactor = 1;
        minerals->isEnabled = true;
        uranium->isEnabled = true;
        owner->structures.push_back(minerals);
        owner->structures.push_back(uranium);
        SetStock(Minerals, 100);
    }

    /// The owner's stores hold amount of r (Minerals and Uranium have a store each).
    void SetStock(Objects::ResourceWithoutMunition r, std::int32_t amount)
    {
                if (r == Minerals)
            minerals->storage = Objects::ResourceVector::Single(Minerals, amount);
        else
            uranium->storage = Objects::ResourceVector::Single(Uranium, amount);
        // The storage was replaced behind the compound's back, so the compound is rebuilt and
        // refreshed before Stock reads from it.
        owner->RebuildCompound();
        float t = 0.0f;
        owner->compound.RefreshState(t);
    }

    /// A performer whose rate for workKind is rate.
    std::shared_ptr<Objects::Vehicle> Performer(std::uint32_t workKind, std::int32_t rate)
    {
        // Starts from the stock terraformer and clears all its rates, so the performer can do no
        // kind of work but workKind.
        tool = Parts().terraformer;
        for (std::int32_t& r : tool.workRate)
            r = 0;
        tool.workRate[workKind] = rate;
        return Make(home, base, tool);
    }
    std::shared_ptr<TestJob> Job(std::int32_t amount, std::uint32_t workKind, const Objects::MobileEntity& performer)
    {
        auto job = std::make_shared<TestJob>();
        job->amount = amount;
        job->workKind = workKind;
        // Prepare works out rounds and cost from the amount, the work kind and the performer's
        // rate, so it must come after the two assignments.
        job->Prepare(performer);
        return job;
    }
    std::int32_t Stock(Objects::ResourceWithoutMunition r) const
    {
        // Adds what the stores hold to the compound's own total, so the tests see one figure for
        // the resource.
        return owner->compound.SumStorageOf(r) + owner->compound.total.storage[r];
    }

    const Cell home{1000, 2};
    Objects::Component::VehicleBase base = Parts().hoverbase;
    Objects::Component::Turret tool;
    std::shared_ptr<Objects::MineralContainer> minerals =
        std::make_shared<Objects::MineralContainer>(owner, Cell{2000, 0});
    std::shared_ptr<Objects::UraniumStorage> uranium = std::make_shared<Objects::UraniumStorage>(owner, Cell{2002, 0});
};

TEST_F(VehicleJobTest, StepsAndPaymentsFollowAmountAndRate)
{
    // The steps are the size of the amount divided by the rate, rounded up, and each pays the rate
    // or what is left: 7 at 3 gives 3, 3 and 1. A negative amount takes steps the same way, 15 at
    // 4 makes 4, but costs nothing.
    const struct {
        std::int32_t amount;
        std::uint32_t workKind;
        std::int32_t rate;
        std::vector<std::int32_t> paid; ///< per step; the last step completes
    } cases[] = {
        {7, WorkKind::Building, 3, {3, 3, 1}},
        {7, WorkKind::Building, 10, {7}},
        {-15, WorkKind::Digging, 4, {0, 0, 0, 0}},
        {6, WorkKind::Building, 3, {3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount * 100 + c.rate);
        SetStock(Minerals, c.amount < 0 ? 0 : 100); // digging needs no stock
        const auto unit = Performer(c.workKind, c.rate);
        const auto job = Job(c.amount, c.workKind, *unit);
        EXPECT_EQ(job->roundsToJobCompletion, static_cast<std::int32_t>(c.paid.size()));
        EXPECT_EQ(job->resourceCostLeft, c.amount < 0 ? 0 : c.amount);
        EXPECT_EQ(job->Begin(*unit, home, false), JobBeginResult::Commence);
        for (std::size_t i = 0; i < c.paid.size(); ++i) {
            const std::int32_t before = Stock(Minerals);
            const JobResult r = job->Continue(*unit, home, true);
            // The last step must already report completion; no further call is needed to finish
            // the job.
            EXPECT_EQ(r, i + 1 < c.paid.size() ? JobResult::ContinueJob : JobResult::JobDone);
            EXPECT_EQ(before - Stock(Minerals), c.paid[i]);
        }
        EXPECT_EQ(job->finished, 1);
        EXPECT_EQ(job->resourceCostLeft, 0);
    }
}

TEST_F(VehicleJobTest, APerformerWithoutRateNeverStartsAndPaysNothing)
{
    const auto unit = Performer(WorkKind::Building, 0);
    const auto job = Job(7, WorkKind::Building, *unit);
    // At rate 0 no number of rounds would finish the job, and -1 marks that. Begin turns it down,
    // so no step gets to pay.
    EXPECT_EQ(job->roundsToJobCompletion, -1);
    EXPECT_EQ(job->Begin(*unit, home, false), JobBeginResult::CannotStart);
    EXPECT_EQ(Stock(Minerals), 100);
    // The kinds' constructors give the same count.
    EXPECT_EQ(BuildRoad(*unit).roundsToJobCompletion, -1);
    EXPECT_EQ(std::make_shared<BuildRoad>(*unit)->Begin(*unit, home, false), JobBeginResult::CannotStart);
    // No work at all is no step, whatever the rate.
    EXPECT_EQ(RepairJob(*unit).roundsToJobCompletion, 0);
}

TEST_F(VehicleJobTest, BeginRefusesWhileBlockedUnlessTheKindAlwaysStarts)
{
    const auto unit = Performer(WorkKind::SelfDetonation, 50);
    const auto job = Job(7, WorkKind::SelfDetonation, *unit);
    // The rate of 50 is enough to start, so the refusal comes from the last argument alone.
    EXPECT_EQ(job->Begin(*unit, home, true), JobBeginResult::CannotStart);
    const auto blast = std::make_shared<SelfDetonate>(*unit, 'x');
    EXPECT_EQ(blast->Begin(*unit, home, true), JobBeginResult::Commence);
    EXPECT_FALSE(blast->WakesPerformer());
    EXPECT_TRUE(job->WakesPerformer());
}

TEST_F(VehicleJobTest, AStepWithoutAdvanceChangesNothing)
{
    const auto unit = Performer(WorkKind::Building, 3);
    const auto job = Job(7, WorkKind::Building, *unit);
    // Without the advance flag the call reports an unfinished job but uses up no round and takes
    // no payment.
    EXPECT_EQ(job->Continue(*unit, home, false), JobResult::ContinueJob);
    EXPECT_EQ(job->roundsToJobCompletion, 3);
    EXPECT_EQ(job->resourceCostLeft, 7);
    EXPECT_EQ(Stock(Minerals), 100);
}

TEST_F(VehicleJobTest, AShortStockDelaysTheStepUnlessItCoversWhatTheStepNeeds)
{
    const auto unit = Performer(WorkKind::Building, 3);
    SetStock(Minerals, 2);
    const auto job = Job(7, WorkKind::Building, *unit);
    {
        ObjectsTest::LogCapture log;
        // The step needs 3 of the 7 and only 2 are there. Nothing is paid in part: stock, rounds
        // and cost stay as they were, so the same step can be tried again later.
        EXPECT_EQ(job->Continue(*unit, home, true), JobResult::JobDelayed);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].text, "Insufficient Minerals available (2/3). Delaying operation.");
        EXPECT_EQ(log.records[0].type.severity, Logging::Severity::NonFatalError);
        EXPECT_EQ(log.records[0].type.kind, 2);
        EXPECT_EQ(log.records[0].entity, unit.get());
    }
    EXPECT_EQ(job->roundsToJobCompletion, 3);
    EXPECT_EQ(job->resourceCostLeft, 7);
    EXPECT_EQ(Stock(Minerals), 2);

    // Puts the job directly at its last step, which needs just 1. The stock of 2 now covers it
    // although it is still below the rate of 3.
    job->roundsToJobCompletion = 1;
    job->resourceCostLeft = 1;
    EXPECT_EQ(job->Continue(*unit, home, true), JobResult::JobDone);
    EXPECT_EQ(Stock(Minerals), 1);
}

TEST_F(VehicleJobTest, ADoomsdayBlastPaysUranium)
{
    // The rule is read when the job is constructed, so it has to be set first; the second job
    // below is made under the other setting.
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose;
    SetStock(Uranium, 300);
    const auto unit = Performer(WorkKind::SelfDetonation, 100);
    const auto blast = std::make_shared<SelfDetonate>(*unit, ' ');
    EXPECT_TRUE(blast->doomsday);
    EXPECT_EQ(blast->GetName(), StringTemplate<char>("Obliterate (DOOMSDAY)"));
    EXPECT_EQ(blast->roundsToJobCompletion, 2);
    EXPECT_EQ(blast->Continue(*unit, home, true), JobResult::ContinueJob);
    // The first of the two rounds takes a full rate of 100 from the 300 Uranium and leaves the
    // Minerals alone.
    EXPECT_EQ(Stock(Uranium), 200);
    EXPECT_EQ(Stock(Minerals), 100);

    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Disallow;
    const SelfDetonate plain(*unit, ' ');
    EXPECT_FALSE(plain.doomsday);
    EXPECT_EQ(plain.GetName(), StringTemplate<char>("Self-Denotate"));
    EXPECT_EQ(plain.resourceCostLeft, 0);
    // The rule values are global, so the setting is put back for the tests that follow.
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Expose;
}

TEST_F(VehicleJobTest, CompletionFinishesParksOrPassesTheEffectsFailureOn)
{
    const auto unit = Performer(WorkKind::Building, 10);
    {
        // An amount of 0 leaves nothing to work off or pay, so the first Continue goes straight to
        // completion.
        const auto job = Job(0, WorkKind::Building, *unit);
        // In this mode the job is handed to the performer's onMoveJob and its effect does not run
        // yet, which is why finished stays 0 although the result is JobDone.
        job->completionMode = 2;
        EXPECT_EQ(job->Continue(*unit, home, true), JobResult::JobDone);
        EXPECT_EQ(job->finished, 0);
        EXPECT_EQ(unit->onMoveJob, job);
    }
    for (const JobResult r : {JobResult::JobFailed, JobResult::JobPerformerLost, JobResult::JobDelayed}) {
        const auto job = Job(0, WorkKind::Building, *unit);
        job->finishResult = r;
        // A failure or a lost performer is passed on to the caller. A delay is not, because the
        // work is already complete at this point, so it turns into JobDone.
        EXPECT_EQ(job->Continue(*unit, home, true), r == JobResult::JobDelayed ? JobResult::JobDone : r);
        EXPECT_EQ(job->finished, 1);
    }
}

TEST_F(VehicleJobTest, AFailedCheckEndsTheJobWithItsReason)
{
    const auto unit = Performer(WorkKind::Building, 3);
    const auto job = Job(7, WorkKind::Building, *unit);
    // The check comes before the payment, so a job that fails it keeps its rounds and costs no
    // Minerals.
    job->checkError = "nothing to pave";
    ObjectsTest::LogCapture log;
    EXPECT_EQ(job->Continue(*unit, home, true), JobResult::JobFailed);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "Unable to continue 'test job' (nothing to pave).");
    EXPECT_EQ(job->roundsToJobCompletion, 3);
    EXPECT_EQ(Stock(Minerals), 100);
}

TEST_F(VehicleJobTest, CompletionLogsTheJobAndPaysTheRest)
{
    const auto unit = Performer(WorkKind::Building, 10);
    const auto job = Job(7, WorkKind::Building, *unit);
    ObjectsTest::LogCapture log;
    EXPECT_EQ(job->Continue(*unit, home, true), JobResult::JobDone);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records[0].text, "'test job' completed");
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Common);
    // The rate of 10 exceeds the cost, and only the 7 still owed are taken: 100 - 7 = 93.
    EXPECT_EQ(Stock(Minerals), 93);
}

} // namespace
