// The tasks of Kelmite units run pass by pass on one worker: the costs, gains and results of
// each task, the decoding of targets and the bad bytes a logic program may send, eating units,
// vehicles and structures, and the claims of new units' voxels.
#include <random>

#include "tests/shared/rules/kelmiteSupport.h"

// A namespace of its own: the suite compiles its files in batches.
namespace KelmiteTasksCases {

namespace {

using namespace KelmitePhaseTest;

constexpr std::uint32_t stack = 20000; ///< an ordinary stack with six neighbours

// Frame for the unit tests: a faction f under grid byte 1, a foreign one g under grid byte 2, and
// shorthands for running a unit's task and reading its record. A test places its units, loads the
// atomic grid, then calls Pass once for each iteration it wants to see, so it can skip iterations
// or repeat them.
class KelmiteTasks : public PhaseFixture {
protected:
    KelmiteTasks() : f(NewFaction(1)), g(NewFaction(2)) {}

    /// Loads the atomic grid and runs the unit's task in one pass of the given iteration.
    TaskResult Pass(Kelmites::Faction& faction, std::uint32_t index, std::int32_t iteration)
    {
        // Works on the atomic grid as the last LoadAtomicGrid left it. Place writes only the
        // registry and the world voxel, so a test that places another unit loads the grid again
        // before its pass. Spawned voxels, transfers, scans and claims pile up in the one worker
        // record of the fixture until a test clears it.
        return faction.ExecuteTask(faction.kelmites[index], iteration, worker);
    }
    // Looks the unit up by index on each call, so a test need not hold a reference into a list
    // that Place appends to.
    Kelmite& Unit(Kelmites::Faction& faction, std::uint32_t index) { return faction.kelmites[index]; }

    // Held here as well as in the registry, so ResetRegistry does not end them; a test that resets
    // the registry must assign new factions before it places units for f or g again.
    std::shared_ptr<Kelmites::Faction> f;
    std::shared_ptr<Kelmites::Faction> g;
};

// Consume needs 2 energy for a step and lowers the voxel one stage, Granite to Rock to Earth to
// Clear. Gather needs 1 energy, takes 5 matter where Consume takes 10 from the same Granite, and
// leaves the voxel as it was.
TEST_F(KelmiteTasks, ConsumeDegradesGraniteStepByStepAndGatherHarvestsHalf)
{
    SetContent(stack, surface - 1, Content::Granite);
    const std::uint32_t u = Place(*f, {stack, surface, 2, 0, TaskType::Consume, below});
    Kelmites::LoadAtomicGrid();
    struct Step {
        Content after;
        std::uint8_t matter;
        TaskResult result;
    };
    // The matter column is a running total, so the single gains are 10, 7 and 1. The result stays
    // PartiallyDone while something solid is left and becomes Done with the step that reaches
    // Clear.
    const Step steps[] = {{Content::Rock, 10, TaskResult::PartiallyDone},
                          {Content::Earth, 17, TaskResult::PartiallyDone},
                          {Content::Clear, 18, TaskResult::Done}};
    for (const Step& s : steps) {
        // Refilled before each pass because a step uses up both points; without it the second pass
        // would have nothing to pay with.
        Unit(*f, u).energy = 2;
        EXPECT_EQ(Pass(*f, u, 0), s.result);
        EXPECT_EQ(Atomic(stack, surface - 1), s.after);
        EXPECT_EQ(Unit(*f, u).matter, s.matter);
        EXPECT_EQ(Unit(*f, u).energy, 0);
    }
    // A change to a voxel must also mark the family of its stack.
    EXPECT_EQ(Kelmites::familyTouched[GridSetup<6>::FamilyOf(stack)], 1);

    const std::uint32_t gatherer = Place(*f, {stack + 1, surface, 1, 0, TaskType::Gather, below});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, gatherer, 0), TaskResult::Done);
    EXPECT_EQ(Atomic(stack + 1, surface - 1), Content::Granite);
    EXPECT_EQ(Unit(*f, gatherer).matter, 5);
    EXPECT_EQ(Unit(*f, gatherer).energy, 0);
}

// Water gives a result of Done without touching energy or matter, for both tasks. The second round
// puts new units on the same two voxels; Pass finds them by index, so the first pair does not get
// in the way.
TEST_F(KelmiteTasks, WaterCostsNothingAndLavaBlocks)
{
    SetContent(stack, surface - 1, Content::Water);
    SetContent(stack + 1, surface - 1, Content::Lava);
    for (TaskType task : {TaskType::Consume, TaskType::Gather}) {
        const std::uint32_t w = Place(*f, {stack, surface, 3, 3, task, below});
        const std::uint32_t l = Place(*f, {stack + 1, surface, 3, 3, task, below});
        Kelmites::LoadAtomicGrid();
        EXPECT_EQ(Pass(*f, w, 0), TaskResult::Done);
        EXPECT_EQ(Pass(*f, l, 0), TaskResult::Blocked);
        EXPECT_EQ(Unit(*f, w).energy, 3);
        EXPECT_EQ(Unit(*f, w).matter, 3);
    }
}

// Granite costs 2 energy, so a unit with 1 is turned down and the voxel stays whole. With 5 it
// could pay, but solid terrain is worked in iteration 0 only, and the late attempt must not take
// the energy.
TEST_F(KelmiteTasks, TooLateAndInsufficientResourcesOnSolidTerrain)
{
    const std::uint32_t u = Place(*f, {stack, surface, 1, 0, TaskType::Consume, below});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::InsufficientResources);
    EXPECT_EQ(Atomic(stack, surface - 1), Content::Granite);
    Unit(*f, u).energy = 5;
    EXPECT_EQ(Pass(*f, u, 1), TaskResult::TooLate);
    EXPECT_EQ(Unit(*f, u).energy, 5);
}

TEST_F(KelmiteTasks, TargetsThatCannotBeDecodedAreInvalidParameters)
{
    // Stack 0 is a corner: five neighbours, 0 to 4.
    struct Case {
        const char* what;
        std::uint32_t stack;
        std::uint32_t layer;
        TaskType task;
        std::uint8_t parameter;
        TaskResult result;
    };
    // The units carry 9 energy and 9 matter, so a refusal comes from the bytes and not from a lack
    // of resources. Indices 4 and 5 sit on either side of the corner's limit: 4 decodes, finds
    // Clear and gives Idle, 5 is refused. The idle rows show that the target is decoded even for a
    // unit that would do nothing with it, and the last two that a good target does not rescue an
    // unknown task byte.
    const Case cases[] = {
        {"offset -1 at layer 0", stack, 0, TaskType::Consume, Param(-1, 15), TaskResult::InvalidParameter},
        {"offset +1 at layer 31", stack, 31, TaskType::Consume, Param(1, 15), TaskResult::InvalidParameter},
        {"neighbour 5 of a corner", 0, surface, TaskType::Consume, Param(0, 5), TaskResult::InvalidParameter},
        {"neighbour 4 of a corner", 0, surface, TaskType::Gather, Param(0, 4), TaskResult::Idle},
        {"neighbour 5 of an ordinary stack", stack, surface, TaskType::Gather, Param(0, 5), TaskResult::Idle},
        {"an idle unit with a bad neighbour", 0, surface, TaskType::Idle, Param(0, 5), TaskResult::InvalidParameter},
        {"an idle unit with offset nibble 3", stack, surface, TaskType::Idle, 0x3F, TaskResult::InvalidParameter},
        {"an idle unit with a good target", stack, surface, TaskType::Idle, own, TaskResult::Idle},
        {"task 8", stack, surface, static_cast<TaskType>(8), own, TaskResult::InvalidParameter},
        {"task 255", stack, surface, static_cast<TaskType>(255), own, TaskResult::InvalidParameter},
    };
    for (const Case& c : cases) {
        // Each case gets a faction, registry and world of its own. ResetRegistry at the end of the
        // round empties the slot, so number 9 can be registered again by the next case.
        auto h = NewFaction(9);
        FlatWorld();
        const std::uint32_t u = Place(*h, {c.stack, c.layer, 9, 9, c.task, c.parameter});
        Kelmites::LoadAtomicGrid();
        EXPECT_EQ(Pass(*h, u, 0), c.result) << c.what;
        ResetRegistry();
    }
}

// A replication costs 5 energy and 5 matter and is paid in iteration 2. Iterations 0 and 1 leave a
// Clear target Pending, and from iteration 3 on it is TooLate.
TEST_F(KelmiteTasks, ReplicateWorksItsTargetThenClaimsItInIterationTwo)
{
    // Matter 9 would do, energy 4 is one short, so the energy alone makes the claim fail, and
    // nothing is taken or spawned.
    const std::uint32_t poor = Place(*f, {stack, surface, 4, 9, TaskType::Replicate, Param(0, 0)});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, poor, 0), TaskResult::Pending);
    EXPECT_EQ(Pass(*f, poor, 1), TaskResult::Pending);
    EXPECT_EQ(Pass(*f, poor, 2), TaskResult::InsufficientResources);
    EXPECT_EQ(Pass(*f, poor, 3), TaskResult::TooLate);
    EXPECT_EQ(Unit(*f, poor).energy, 4);
    EXPECT_EQ(worker.spawned.Count(), 0u);

    // Two units of one faction into one voxel: the first claim wins. On one worker the second
    // then finds Kelmite there, too late to eat; racing on two workers it may pass the target
    // check first and lose the claim (the concurrency tests), and then it is refunded.
    const std::uint32_t target = Grid::Setup<6>::grid.cells[stack + 7].neighbors.cell[0];
    // Two neighbours of the target become the places of the two units. The index under which a
    // cell lists the target differs from the index under which the target lists that cell, so the
    // loop searches each unit's own neighbour list for the target and builds the parameter from
    // the position found there.
    const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.cells[target].neighbors;
    std::uint32_t from[2] = {around.cell[0], around.cell[1]};
    std::uint8_t parameters[2] = {};
    for (int k = 0; k < 2; ++k) {
        const BaseGrid::TNeighbors& n = Grid::Setup<6>::grid.cells[from[k]].neighbors;
        for (std::uint8_t i = 0; i < n.count; ++i)
            if (n.cell[i] == target)
                parameters[k] = Param(0, i);
    }
    const std::uint32_t a = Place(*f, {from[0], surface, 10, 10, TaskType::Replicate, parameters[0]});
    const std::uint32_t b = Place(*f, {from[1], surface, 10, 10, TaskType::Replicate, parameters[1]});
    Kelmites::LoadAtomicGrid();
    // The pass of a goes first and pays 10 - 5 = 5 of each resource. By the pass of b the voxel
    // holds Kelmite, so b is turned away before it pays and keeps its 10 and 10.
    EXPECT_EQ(Pass(*f, a, 2), TaskResult::Done);
    EXPECT_EQ(Pass(*f, b, 2), TaskResult::TooLate);
    EXPECT_EQ(Unit(*f, a).energy, 5);
    EXPECT_EQ(Unit(*f, a).matter, 5);
    EXPECT_EQ(Unit(*f, b).energy, 10);
    EXPECT_EQ(Unit(*f, b).matter, 10);
    EXPECT_EQ(Atomic(target, surface), Content::Kelmite);
    // A claim writes the owner into the world cell as well as the content into the atomic grid;
    // both must name the new unit's faction, since later eaters find the owner through that byte.
    EXPECT_EQ(Grid::world[target][surface].kelmiteFaction, f->gridID);
    ASSERT_EQ(worker.spawned.Count(), 1u);
    // The new unit is only recorded as a voxel in the worker's list here; ExecuteTask does not
    // hand back a unit.
    EXPECT_EQ(worker.spawned[0], (Voxel{target, surface}));

    // A claim that fails after the cost is paid is refunded: a voxel in the air (layer 18 over
    // Clear, its neighbours Clear at 17 and 18) has no support.
    const std::uint32_t high = Place(*f, {stack + 20, surface + 1, 10, 10, TaskType::Replicate, Param(1, 0)});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, high, 2), TaskResult::ReplicationFailed);
    EXPECT_EQ(Unit(*f, high).energy, 10);
    EXPECT_EQ(Unit(*f, high).matter, 10);
    EXPECT_EQ(worker.spawned.Count(), 1u);
}

TEST_F(KelmiteTasks, ReplicateIntoWaterClaimsTheWater)
{
    SetContent(stack, surface - 1, Content::Water);
    SetContent(stack, surface - 2, Content::Granite);
    // Exactly the price of one replication. If working the water in iteration 0 took even one
    // point, the claim in iteration 2 would fail.
    const std::uint32_t u = Place(*f, {stack, surface, 5, 5, TaskType::Replicate, below});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Pending);
    EXPECT_EQ(Pass(*f, u, 2), TaskResult::Done);
    EXPECT_EQ(Atomic(stack, surface - 1), Content::Kelmite);
}

// The stronger side survives and pays the other's energy; a tie goes to the eater. The eater then
// gains a quarter of the victim's energy as energy and half of it as matter.
TEST_F(KelmiteTasks, EatingAForeignUnitIsAContestOfEnergy)
{
    struct Case {
        std::uint8_t eater;
        std::uint8_t victim;
        TaskResult result;
        std::uint8_t eaterEnergy;
        std::uint8_t eaterMatter;
        std::uint8_t victimEnergy;
        bool victimGone;
        Content voxel;
    };
    // First row: 50 against 200 leaves the victim 200 - 50 = 150 and the eater 0. Second: 100 - 40
    // = 60, plus 40 / 4 = 10, gives 70 energy, and 40 / 2 = 20 matter. Third: the tie leaves 0,
    // plus 10. A beaten victim keeps its 40 in the record; the gone mark and the cleared voxel are
    // what end it.
    const Case cases[] = {
        {50, 200, TaskResult::Blocked, 0, 0, 150, false, Content::Kelmite},
        {100, 40, TaskResult::Done, 70, 20, 40, true, Content::Clear},
        {40, 40, TaskResult::Done, 10, 20, 40, true, Content::Clear},
    };
    for (const Case& c : cases) {
        FlatWorld();
        ResetRegistry();
        f = NewFaction(1);
        g = NewFaction(2);
        const std::uint32_t e = Place(*f, {stack, surface, c.eater, 0, TaskType::Consume, above});
        const std::uint32_t v = Place(*g, {stack, surface + 1, c.victim, 0, TaskType::Idle, own});
        Kelmites::LoadAtomicGrid();
        // Kelmite is not eaten in iteration 0, which is for terrain; the contest takes place in
        // iteration 1.
        EXPECT_EQ(Pass(*f, e, 0), TaskResult::Pending);
        EXPECT_EQ(Pass(*f, e, 1), c.result);
        EXPECT_EQ(Unit(*f, e).energy, c.eaterEnergy);
        EXPECT_EQ(Unit(*f, e).matter, c.eaterMatter);
        EXPECT_EQ(Unit(*g, v).energy, c.victimEnergy);
        EXPECT_EQ(Unit(*g, v).gone != 0, c.victimGone);
        EXPECT_EQ(Atomic(stack, surface + 1), c.voxel);
        EXPECT_EQ(g->changed, 0) << "a foreign faction's flag is not the running one's";
        // Only the lost contest leaves something to eat, and by iteration 2 the time for eating a
        // unit is over.
        if (c.voxel == Content::Kelmite) {
            EXPECT_EQ(Pass(*f, e, 2), TaskResult::TooLate);
        }
    }
}

TEST(KelmiteEnergyDuel, ASecondEaterBetweenTheReadAndTheChangeIsNeverOverpaidOrLost)
{
    // The second eater of the same pass changes the victim's energy right after the first read it.
    struct Case {
        const char* what;
        std::uint8_t eater, victim, meanwhile; ///< energies, and the victim's after the other eater
        bool survives;
        std::uint8_t eaterAfter, victimAfter;
    };
    // In the first two rows the energy written in between equals the old one, so they show the
    // plain contest. In the others the outcome must follow the later value: 12 against 10 worn
    // down to 4 pays 4 and keeps 8, while 12 against 10 raised to 30 loses and leaves 30 - 12 =
    // 18.
    const Case cases[] = {
        {"no other eater, stronger", 100, 40, 40, false, 60, 40},
        {"no other eater, weaker", 50, 200, 200, true, 0, 150},
        {"stronger, victim worn down meanwhile: pays what is left", 12, 10, 4, false, 8, 4},
        {"weaker, victim worn down meanwhile: lowers what is left", 6, 10, 8, true, 0, 2},
        {"weaker turned stronger meanwhile", 6, 10, 5, false, 1, 5},
        {"stronger turned weaker when the victim gained", 12, 10, 30, true, 0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelmite victim{}, eater{};
        victim.energy = c.victim;
        eater.energy = c.eater;
        int reads = 0;
        // The callback runs after a read of the victim's energy and before the change, which lets
        // one thread play the second eater at the exact moment that matters.
        const bool survives = Kelmites::DefendWithEnergy(victim, eater, [&] {
            // Only the first read is disturbed; a repeated read then meets a settled value and the
            // contest can finish.
            if (reads++ == 0)
                std::atomic_ref<std::uint8_t>(victim.energy).store(c.meanwhile);
        });
        EXPECT_EQ(survives, c.survives);
        EXPECT_EQ(eater.energy, c.eaterAfter);
        EXPECT_EQ(victim.energy, c.victimAfter);
    }
}

// Among units of one faction there is no contest: the eater keeps its 100 and adds 40 / 4 = 10.
// The faction's changed flag must be set, because a unit of its own is gone.
TEST_F(KelmiteTasks, EatingAnOwnUnitIsFreeAndEatingItselfLeavesItGone)
{
    const std::uint32_t e = Place(*f, {stack, surface, 100, 0, TaskType::Consume, above});
    const std::uint32_t v = Place(*f, {stack, surface + 1, 40, 0, TaskType::Idle, own});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, e, 1), TaskResult::Done);
    EXPECT_EQ(Unit(*f, e).energy, 110);
    EXPECT_EQ(Unit(*f, e).matter, 20);
    EXPECT_NE(Unit(*f, v).gone, 0);
    EXPECT_EQ(f->changed, 1);

    f->changed = 0;
    // A unit that targets its own voxel is eater and victim at once: 8 + 8 / 4 = 10 energy and 8 /
    // 2 = 4 matter land in a record that is already marked gone.
    const std::uint32_t self = Place(*f, {stack + 1, surface, 8, 0, TaskType::Consume, own});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, self, 0), TaskResult::Pending);
    EXPECT_EQ(Pass(*f, self, 1), TaskResult::Done);
    EXPECT_NE(Unit(*f, self).gone, 0);
    EXPECT_EQ(Atomic(stack + 1, surface), Content::Clear);
    EXPECT_EQ(Unit(*f, self).energy, 10);
    EXPECT_EQ(Unit(*f, self).matter, 4);
    EXPECT_EQ(Pass(*f, self, 1), TaskResult::Idle) << "a gone unit does nothing";
}

TEST_F(KelmiteTasks, AKelmiteVoxelWithoutItsUnitIsOwnerless)
{
    // A failed Solidify leaves the voxel Kelmite of f without a unit; g eating it must not end the
    // program: it is cleared for nothing.
    const std::uint32_t s = Place(*f, {stack, surface + 1, 0, 0, TaskType::Solidify, own, Content::Snow});
    const std::uint32_t e = Place(*g, {stack, surface, 30, 0, TaskType::Consume, above});
    Kelmites::LoadAtomicGrid();
    // Snow is no content a unit may solidify into. The unit ends anyway, and its voxel stays
    // Kelmite under f's byte.
    EXPECT_EQ(Pass(*f, s, 0), TaskResult::InvalidParameter);
    f->kelmiteMap.Unset(Voxel{stack, surface + 1}); // what f's compaction does with its gone unit
    EXPECT_EQ(Atomic(stack, surface + 1), Content::Kelmite);
    // The voxel still names f, but f's map has no unit there, so there is no one to contest and
    // nothing to gain: g keeps its 30 energy and gets no matter.
    EXPECT_EQ(Pass(*g, e, 1), TaskResult::Done);
    EXPECT_EQ(Atomic(stack, surface + 1), Content::Clear);
    EXPECT_EQ(Unit(*g, e).energy, 30);
    EXPECT_EQ(Unit(*g, e).matter, 0);

    // The same for a faction byte that names an empty slot.
    Grid::world[stack + 1][surface + 1] = Grid::CellStack::CompactCell{77, Content::Kelmite, 0};
    const std::uint32_t e2 = Place(*g, {stack + 1, surface, 30, 0, TaskType::Consume, above});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*g, e2, 1), TaskResult::Done);
    EXPECT_EQ(Atomic(stack + 1, surface + 1), Content::Clear);
}

// Iterations 0 to 3 leave a transfer Pending; the fourth takes the amount from the giver and
// records the target.
TEST_F(KelmiteTasks, TransfersWaitForIterationFour)
{
    // The unit gives to itself, which shows that the two halves are separate: 9 - 4 = 5 after the
    // pass, with the 4 still waiting in the worker's transfer list.
    const std::uint32_t u = Place(*f, {stack, surface, 9, 9, TaskType::TransferEnergy, own, 4});
    const std::uint32_t m = Place(*f, {stack + 1, surface, 9, 9, TaskType::TransferMatter, Param(0, 15), 10});
    // Asks for an amount it could pay, but the voxel above is Clear and holds no unit to receive
    // it.
    const std::uint32_t lost = Place(*f, {stack + 2, surface, 9, 9, TaskType::TransferEnergy, above, 1});
    Kelmites::LoadAtomicGrid();
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Pass(*f, u, i), TaskResult::Pending);
    EXPECT_EQ(Pass(*f, u, 4), TaskResult::Done);
    EXPECT_EQ(Unit(*f, u).energy, 5);
    ASSERT_EQ(worker.transfers.Count(), 1u);
    EXPECT_EQ(worker.transfers[0].first, (Voxel{stack, surface}));
    EXPECT_EQ(worker.transfers[0].second.energy, 4);
    EXPECT_EQ(Pass(*f, m, 4), TaskResult::InsufficientResources);
    EXPECT_EQ(Pass(*f, lost, 4), TaskResult::TargetInvalid);
}

// The amount byte names the content to become. Whatever the result, the unit is gone and the
// faction marked as changed; a failure merely leaves the voxel Kelmite.
TEST_F(KelmiteTasks, SolidifyAlwaysEndsTheUnit)
{
    struct Case {
        std::uint8_t amount;
        std::uint8_t matter;
        TaskResult result;
        Content voxel;
    };
    // Granite asks for 10 matter, so 9 fails and 10 is just enough; Road is content with 5. The
    // refused contents come with 200 matter, so it is the byte that fails and not the price.
    const Case cases[] = {
        {Content::Granite, 9, TaskResult::InsufficientResources, Content::Kelmite},
        {Content::Granite, 10, TaskResult::Done, Content::Granite},
        {Content::Road, 5, TaskResult::Done, Content::Road},
        {Content::Snow, 200, TaskResult::InvalidParameter, Content::Kelmite},
        {Content::Water, 200, TaskResult::InvalidParameter, Content::Kelmite},
        {13, 200, TaskResult::InvalidParameter, Content::Kelmite},
        {255, 200, TaskResult::InvalidParameter, Content::Kelmite},
    };
    std::uint32_t s = stack;
    for (const Case& c : cases) {
        // Cleared for each case, or the flag set by the first one would satisfy the check for all
        // that follow.
        f->changed = 0;
        const std::uint32_t u = Place(*f, {s, surface, 0, c.matter, TaskType::Solidify, own, c.amount});
        Kelmites::LoadAtomicGrid();
        EXPECT_EQ(Pass(*f, u, 0), c.result) << int(c.amount);
        EXPECT_NE(Unit(*f, u).gone, 0);
        EXPECT_EQ(f->changed, 1);
        EXPECT_EQ(Atomic(s, surface), c.voxel) << int(c.amount);
        EXPECT_EQ(Unit(*f, u).matter, c.matter) << "matter is not deducted";
        EXPECT_EQ(Pass(*f, u, 0), TaskResult::Idle);
        // The next case moves to a fresh stack, since the voxel just used may no longer be what
        // the flat world had there.
        ++s;
    }
}

// The amount is the price in energy: 9 pays for a scan of 9 down to 0, 8 is refused, and only the
// paid scan is recorded.
TEST_F(KelmiteTasks, ScanSpendsEnergy)
{
    const std::uint32_t u = Place(*f, {stack, surface, 9, 0, TaskType::Scan, own, 9});
    const std::uint32_t poor = Place(*f, {stack + 1, surface, 8, 0, TaskType::Scan, own, 9});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Done);
    EXPECT_EQ(Pass(*f, poor, 0), TaskResult::InsufficientResources);
    EXPECT_EQ(Unit(*f, u).energy, 0);
    ASSERT_EQ(worker.scans.Count(), 1u);
    EXPECT_EQ(worker.scans[0].second, 9);
}

// Frame for units that meet vehicles. The fine stack centre lies under coarse cell 500 alone, so
// the vehicles a test puts on that cell are the ones in reach. The lookup needs the grid tables,
// which SetUpTestSuite has built before a fixture is constructed.
class KelmiteEntities : public KelmiteTasks {
protected:
    KelmiteEntities() : low(500), centre(CentreStack(500)), owner(Objects::Faction::CreateServerFaction(TUniqueID{}, "ada"))
    {
    }

    std::uint32_t low;
    std::uint32_t centre;
    std::shared_ptr<Objects::Faction> owner;
};

TEST_F(KelmiteEntities, GatherOnAnEntityIsOccupiedAndConsumeClaimsIt)
{
    // CentreStack answers this value when it finds no such stack; used as an index it would reach
    // outside the world.
    ASSERT_NE(centre, 0xFFFFFFFFu);
    AddVehicle(owner, low, surface + 1);
    const std::uint32_t gatherer = Place(*f, {centre, surface, 0, 0, TaskType::Gather, above});
    // Four layers higher in the same stack, aiming at layer 21. The vehicle at layer 17 has height
    // 1 and does not reach it, so sharing a stack is not enough to occupy a target.
    const std::uint32_t empty = Place(*f, {centre, surface + 4, 0, 0, TaskType::Gather, above});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, gatherer, 0), TaskResult::TargetOccupied);
    EXPECT_EQ(Pass(*f, empty, 0), TaskResult::Idle);

    Unit(*f, gatherer).task = static_cast<std::uint8_t>(TaskType::Consume);
    EXPECT_EQ(Pass(*f, gatherer, 0), TaskResult::Done);
    // Half the vehicle's cost of 40. The unit has no energy at all, so claiming an entity costs
    // none.
    EXPECT_EQ(Unit(*f, gatherer).matter, 20);
    Unit(*f, gatherer).task = static_cast<std::uint8_t>(TaskType::Gather);
    EXPECT_EQ(Pass(*f, gatherer, 0), TaskResult::Idle) << "a claimed vehicle is no longer edible";
}

// A vehicle covers its own layer and as many above it as its height allows. One that cannot be
// eaten makes the result Blocked, yet the others that cover the target are still claimed and paid
// for.
TEST_F(KelmiteEntities, ConsumeBesideAnIndestructibleEntityIsBlockedButClaimsTheOthers)
{
    auto port = AddVehicle(owner, low, surface - 1);
    port->indestructible = true;
    port->height = 2;                                   // reaches the target at layer 16 from 15
    auto prey = AddVehicle(owner, low, surface, 40);    // at the target itself
    auto deep = AddVehicle(owner, low, surface - 2, 9); // height 1: does not reach layer 16
    SetContent(centre, surface + 1, Content::Granite);
    const std::uint32_t u = Place(*f, {centre, surface + 1, 0, 0, TaskType::Consume, below});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Blocked);
    // From prey alone, 40 / 2; port is indestructible and deep ends at layer 14.
    EXPECT_EQ(Unit(*f, u).matter, 20);
    EXPECT_EQ(Kelmites::eaten[Objects::CellToGridIndex(prey->location)].vehicleEaten, 1);
    EXPECT_EQ(Kelmites::eaten[Objects::CellToGridIndex(port->location)].vehicleEaten, 0);
    EXPECT_EQ(Kelmites::eaten[Objects::CellToGridIndex(deep->location)].vehicleEaten, 0);
    ASSERT_EQ(worker.claimed.Count(), 1u);

    // An own vehicle blocks too; a claimed one is not claimed twice.
    deep->owner = f;
    // From layer 14 it now covers 14 to 16 and so reaches the target, where being owned by the
    // eater's faction makes it the blocker in place of port.
    deep->height = 3;
    port->indestructible = false;
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Blocked);
    // 20 from before plus 40 / 2 for port. The mark in eaten keeps prey, still on the grid, from
    // paying a second time.
    EXPECT_EQ(Unit(*f, u).matter, 40) << "only the former port is claimed now";
    EXPECT_EQ(worker.claimed.Count(), 2u);
}

TEST_F(KelmiteEntities, EveryClaimCountsAndTheGainSaturates)
{
    // Six vehicles in reach of one target: three layers on each of the two coarse cells of a
    // stack between two cells.
    std::uint32_t shared = 0;
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        if (Grid::highToLow[s].second != 0xFFFFFFFFu) {
            // The first fine stack that lies between two coarse cells will do; entities on either
            // cell are then in reach.
            shared = s;
            break;
        }
    const Grid::THighToLowCell cells = Grid::highToLow[shared];
    // Layers 14, 15 and 16 with height 3 each cover layer 16, the target, so all three on each
    // cell count.
    for (std::uint32_t c : {cells.first, cells.second})
        for (std::uint32_t l = surface - 2; l <= surface; ++l)
            AddVehicle(owner, c, l, 60)->height = 3;
    SetContent(shared, surface + 1, Content::Granite);
    const std::uint32_t u = Place(*f, {shared, surface + 1, 0, 0, TaskType::Consume, below});
    Kelmites::LoadAtomicGrid();
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Done);
    EXPECT_EQ(worker.claimed.Count(), 6u);
    // Six times 60 / 2.
    EXPECT_EQ(Unit(*f, u).matter, 180);

    // The marks would keep the same six vehicles from being claimed again; the worker's list and
    // the matter are reset for the same second run.
    for (Kelmites::TEaten& e : Kelmites::eaten)
        e = Kelmites::TEaten{0, 0};
    worker.claimed.Clear();
    Unit(*f, u).matter = 0;
    for (const auto& v : Objects::vehicles)
        std::static_pointer_cast<TestVehicle>(v)->cost = 200;
    EXPECT_EQ(Pass(*f, u, 0), TaskResult::Done);
    EXPECT_EQ(worker.claimed.Count(), 6u);
    // Six times 200 / 2 is 600, more than the byte holds; the gain must stop at 255 and not wrap
    // round, and the claims still count in full.
    EXPECT_EQ(Unit(*f, u).matter, 255);
}

// Runs all 256 task bytes, eight units each, with random parameters and resources, and asks only
// that each call returns a result no higher than Done.
TEST_F(KelmiteTasks, EveryTaskByteGivesAResult)
{
    // A fixed seed, so a failing combination comes back on the next run.
    std::mt19937 random(7);
    Kelmites::LoadAtomicGrid();
    for (unsigned task = 0; task < 256; ++task) {
        for (int k = 0; k < 8; ++k) {
            // Built on the spot and passed straight to ExecuteTask, so it is in neither the
            // faction's list nor its map. The atomic grid is loaded once, and later units meet
            // what earlier ones made of it.
            Kelmite unit{};
            unit.task = static_cast<std::uint8_t>(task);
            unit.parameter = static_cast<std::uint8_t>(random());
            unit.amount = static_cast<std::uint8_t>(random());
            unit.energy = static_cast<std::uint8_t>(random());
            unit.matter = static_cast<std::uint8_t>(random());
            // Stack in the upper bits, layer in the low byte, as Place packs it; the layers run
            // over the whole range 0 to 31, so offsets past either end occur too.
            unit.location = ((stack + k) << 8) | (random() % 32);
            // Iterations 0 to 4 for the same unit, which keeps what the earlier ones did to it;
            // task byte 6 gets iteration 0 alone.
            for (std::int32_t iteration = 0; iteration < (task == 6 ? 1 : 5); ++iteration) {
                const auto r = static_cast<unsigned>(f->ExecuteTask(unit, iteration, worker));
                EXPECT_LE(r, static_cast<unsigned>(TaskResult::Done));
            }
        }
    }
}

} // namespace

} // namespace KelmiteTasksCases
