// The Kelmite phase on one worker: the order of factions, survival and life, the passes a turn
// runs, new units, transfers, scans, the end of the phase with its write-back and removals, and
// the faults of the first design (a foreign voxel cleared by a compaction, claims left behind,
// terrain changes during the phase undone by the write-back); two seeded runs agree.
#include <algorithm>
#include <vector>

#include "shared/objects/ruleValues.h"
#include "support/objects/logCapture.h"
#include "tests/shared/rules/kelmiteSupport.h"

namespace {

using namespace KelmitePhaseTest;

// The tests build in this column and in others counted from it, and the death test spells out
// column 20007 in its expected text, so a new value here must be carried over to that text.
constexpr std::uint32_t stack = 20000;

class KelmitePhase : public PhaseFixture {};

TEST_F(KelmitePhase, WithoutFactionsOnlyTheEndRuns)
{
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    const auto v = AddVehicle(owner, 500, surface);
    // The claim is set straight in eaten, with nothing added to claimedNodes, and the end of the
    // phase must still act on it and reset it.
    Kelmites::eaten[Objects::CellToGridIndex(v->location)].vehicleEaten = 1;
    Kelmites::BeginPhase(2.0f);
    EXPECT_TRUE(Kelmites::randomizer.empty());
    // With an empty order the first call already runs the end of the phase and returns false. No
    // faction has moved the time on, so the removal carries exactly 2.0.
    EXPECT_FALSE(Kelmites::ProcessNextFaction());
    ASSERT_EQ(removals.calls.size(), 1u);
    EXPECT_EQ(removals.calls[0].entity, v);
    EXPECT_EQ(removals.calls[0].type, Objects::RemovalType::UncontrolledExplosion);
    EXPECT_EQ(removals.calls[0].time, 2.0f);
    EXPECT_EQ(Kelmites::eaten[Objects::CellToGridIndex(v->location)].vehicleEaten, 0);
}

TEST_F(KelmitePhase, FactionsRunByAscendingKeyAndEachStepAdvancesTheTime)
{
    std::vector<std::shared_ptr<Kelmites::Faction>> made;
    for (std::uint8_t id = 1; id <= 6; ++id)
        made.push_back(NewFaction(id));
    // The seed must be set before BeginPhase, because the keys are drawn there.
    Kelmites::SeedOrder(99);
    Kelmites::BeginPhase(1.0f);
    ASSERT_EQ(Kelmites::randomizer.size(), 6u);
    // The same generator is run here beside the real one: the state wraps at 32 bits and the key
    // is its bits 16 to 30, from 0 to 32767. From 99 the first state is 1873839200, which gives
    // the key 28592.
    std::uint32_t s = 99;
    std::vector<int> keys;
    for (int i = 0; i < 6; ++i) {
        s = s * 1103515245u + 12345u;
        keys.push_back(static_cast<int>((s >> 16) & 0x7FFF));
    }
    // Two factions may draw equal keys, so neighbours are only required not to descend.
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_LE(Kelmites::randomizer[i - 1].key, Kelmites::randomizer[i].key);
    for (const auto& r : Kelmites::randomizer) {
        // The keys are drawn in the order the factions were created and sorted afterwards, so the
        // position in made finds the draw that belongs to this faction.
        const auto at = std::find(made.begin(), made.end(), r.faction) - made.begin();
        EXPECT_EQ(r.key, keys[static_cast<std::size_t>(at)]);
    }
    int steps = 0;
    while (Kelmites::ProcessNextFaction())
        ++steps;
    // Six factions give five true results: the call that runs the sixth also ends the phase and
    // returns false.
    EXPECT_EQ(steps, 5);
    // Each of the six turns adds 1e-4 to the phase time, the last one included.
    EXPECT_FLOAT_EQ(Kelmites::phaseTime, 1.0f + 6e-4f);
}

TEST_F(KelmitePhase, LifeRunsOutByTheLayerOfBirth)
{
    struct Case {
        std::uint32_t layer;
        std::uint8_t life;
        bool limited;
        int diesInPhase; // 0: never within 70 phases
    };
    // A life of n ends in phase n: 2 in the second phase, 64 in the 64th. Without the limit a life
    // of 64 does not run down within the 70 phases, but a unit that starts with 0 dies in the
    // first phase all the same.
    const Case cases[] = {{31, 2, true, 2}, {0, 64, true, 64}, {0, 64, false, 0}, {16, 0, false, 1}};
    for (const Case& c : cases) {
        ResetRegistry();
        FlatWorld();
        Objects::GetRuleValues().limitKelmiteLife = c.limited;
        // Layers 0 to 30 are filled so that the unit at layer 31 stands on ground. In the air it
        // could be lost for lack of support, and the phase of its death would say nothing about
        // its life.
        if (c.layer == 31)
            for (std::uint32_t l = 0; l < 31; ++l)
                SetContent(stack, l, Content::Granite);
        auto f = NewFaction(1);
        Place(*f, {stack, c.layer, 0, 0, TaskType::Idle, own, 0, c.life});
        int died = 0;
        for (int phase = 1; phase <= 70 && !died; ++phase) {
            RunPhase(static_cast<float>(phase));
            if (f->kelmites.Count() == 0)
                died = phase;
        }
        EXPECT_EQ(died, c.diesInPhase) << "layer " << c.layer;
        if (died) {
            // A death must leave no trace in three places: the unit buffer, the voxel in the world
            // and the faction's map from voxel to unit.
            EXPECT_EQ(Grid::world[stack][static_cast<int>(c.layer)].content, Content::Clear);
            EXPECT_EQ(f->kelmiteMap.Count(), 0u);
        }
    }
}

TEST_F(KelmitePhase, TransfersTakeFivePassesAndComeBack)
{
    auto f = NewFaction(1);
    const std::uint32_t a = Place(*f, {stack, surface, 10, 10, TaskType::TransferEnergy, own, 6});
    const std::uint32_t b = Place(*f, {stack + 1, surface, 10, 10, TaskType::TransferMatter, Param(0, 15), 3});
    RunPhase();
    EXPECT_EQ(Kelmites::lastTurnPasses, 5u);
    // The 6 energy sent to the unit's own voxel cancels out: 10 - 6 + 6 + 3 = 13. Likewise the
    // other unit has its 3 matter back and stays at 10.
    EXPECT_EQ(f->kelmites[a].energy, 10 + 3) << "its exposure at layer 16, and the transfer back";
    EXPECT_EQ(f->kelmites[b].matter, 10);
    EXPECT_EQ(f->kelmites[a].state, static_cast<std::uint8_t>(TaskResult::Done));
    EXPECT_EQ(f->kelmites[a].task, static_cast<std::uint8_t>(TaskType::Idle));

    // Consuming solid terrain is one pass; the order stays until the voxel is Clear.
    const std::uint32_t c = Place(*f, {stack + 2, surface, 200, 0, TaskType::Consume, below});
    RunPhase();
    EXPECT_EQ(Kelmites::lastTurnPasses, 1u);
    EXPECT_EQ(f->kelmites[c].state, static_cast<std::uint8_t>(TaskResult::PartiallyDone));
    EXPECT_EQ(f->kelmites[c].task, static_cast<std::uint8_t>(TaskType::Consume));
    EXPECT_EQ(Grid::world[stack + 2][surface - 1].content, Content::Rock);
    // The first phase left the Rock standing and the order open. Two more phases are enough to
    // clear the voxel, and only then does the task fall back to Idle.
    RunPhase();
    RunPhase();
    EXPECT_EQ(Grid::world[stack + 2][surface - 1].content, Content::Clear);
    EXPECT_EQ(f->kelmites[c].task, static_cast<std::uint8_t>(TaskType::Idle));
}

TEST_F(KelmitePhase, ANewbornUnderOpenSkyGainsExposureAtOnce)
{
    auto f = NewFaction(1);
    Place(*f, {stack, surface, 10, 10, TaskType::Replicate, above});
    RunPhase();
    ASSERT_EQ(f->kelmites.Count(), 2u);
    // New units are appended behind the existing ones, so the child has index 1. The reference
    // holds only while the buffer is unchanged, so no phase may run before its last use.
    const Kelmite& child = f->kelmites[1];
    // A location packs the stack above the low 8 bits and the layer into them: 20000 * 256 + 17 =
    // 5120017.
    EXPECT_EQ(child.location, (stack << 8) | (surface + 1));
    EXPECT_EQ(child.flags, 0x80 | 44);
    // Exposure grows with the square of the layer: 17 * 17 = 289, shifted right by 7 is 2, plus 1
    // makes 3. The child has this in the turn of its birth, and the parent at layer 16 gets 256 >>
    // 7 = 2, plus 1, also 3.
    EXPECT_EQ(child.energy, (17 * 17 >> 7) + 1);
    EXPECT_EQ(child.state, static_cast<std::uint8_t>(TaskResult::Pending));
    EXPECT_EQ(f->kelmites[0].energy, 10 + 3 - 5) << "the parent: its exposure at layer 16, then the cost";
    EXPECT_EQ(Grid::world[stack][surface + 1].content, Content::Kelmite);
    EXPECT_EQ(Grid::world[stack][surface + 1].kelmiteFaction, 1);
    EXPECT_EQ(f->kelmiteMap.Count(), 2u);
}

TEST_F(KelmitePhase, AnEntityClaimedByManyIsRemovedOnce)
{
    const std::uint32_t centre = CentreStack(500);
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    const auto v = AddVehicle(owner, 500, surface);
    auto f = NewFaction(1);
    auto g = NewFaction(2);
    const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.cells[centre].neighbors;
    // Units of both factions around the vehicle's voxel, each consuming it.
    for (std::uint8_t k = 0; k < 4; ++k) {
        const std::uint32_t n = around.cell[k];
        const BaseGrid::TNeighbors& of = Grid::Setup<6>::grid.cells[n].neighbors;
        // Neighbour indices belong to each cell, so the way back to the centre is not the index k
        // that led here and has to be searched for in the neighbour's own list.
        std::uint8_t back = 0;
        for (std::uint8_t i = 0; i < of.count; ++i)
            if (of.cell[i] == centre)
                back = i;
        // Even k goes to f and odd k to g, so two units of each faction compete for the same
        // vehicle, both within a faction and across the two.
        Place(k % 2 ? *g : *f, {n, surface, 0, 0, TaskType::Consume, Param(0, back)});
    }
    RunPhase(3.0f);
    ASSERT_EQ(removals.calls.size(), 1u);
    EXPECT_EQ(removals.calls[0].entity, v);
    EXPECT_EQ(removals.calls[0].type, Objects::RemovalType::UncontrolledExplosion);
    // Removals are issued at the end of the phase, after both factions have moved the time on by
    // 1e-4 each, and not at the moment of the claim.
    EXPECT_FLOAT_EQ(removals.calls[0].time, 3.0f + 2e-4f);
    // Which unit wins the claim is left open, so the matter is summed over both factions. Four
    // separate gains would give 80 instead of 20.
    unsigned gained = 0;
    for (const auto& faction : {f, g})
        for (const Kelmite& u : faction->kelmites)
            gained += u.matter;
    EXPECT_EQ(gained, 20u) << "one claim, one gain";
}

TEST_F(KelmitePhase, TheFirstCompactionLeavesAVoxelAnotherFactionTook)
{
    auto f = NewFaction(1);
    auto g = NewFaction(2);
    // f's unit was eaten by g and g has replicated into its voxel since.
    const std::uint32_t dead = Place(*f, {stack, surface, 0, 0, TaskType::Idle, own});
    // The death is set by hand: gone marks the unit, and changed tells the faction that its buffer
    // holds something to compact.
    f->kelmites[dead].gone = 1;
    f->changed = 1;
    Place(*g, {stack, surface, 0, 0, TaskType::Idle, own});
    Kelmites::BeginPhase(1.0f);
    // Process is called directly to fix the order. Through ProcessNextFaction the drawn keys could
    // let g run first, and f would then not compact before g's turn.
    f->Process();
    EXPECT_EQ(f->kelmites.Count(), 0u);
    EXPECT_EQ(Atomic(stack, surface), Content::Kelmite);
    g->Process();
    EXPECT_EQ(g->kelmites.Count(), 1u);
    EXPECT_EQ(g->kelmites[0].gone, 0);
    // The loop gives the factions their regular turns and ends the phase, so the voxel must also
    // survive a further turn of f and the write-back to the world.
    while (Kelmites::ProcessNextFaction()) {
    }
    EXPECT_EQ(Grid::world[stack][surface].content, Content::Kelmite);

    // The voxel of f's own dead unit is cleared.
    Place(*f, {stack + 1, surface, 0, 0, TaskType::Idle, own, 0, 1});
    // This unit was placed with a life of 1, which runs out in this phase. Nobody else has taken
    // its voxel, so here the compaction must clear it.
    RunPhase();
    EXPECT_EQ(f->kelmites.Count(), 0u);
    EXPECT_EQ(Grid::world[stack + 1][surface].content, Content::Clear);
}

TEST_F(KelmitePhase, AFailedSolidifyLeavesAVoxelThatAnotherFactionMayEat)
{
    auto f = NewFaction(1);
    auto g = NewFaction(2);
    Place(*f, {stack, surface + 1, 0, 0, TaskType::Solidify, own, Content::Water});
    const std::uint32_t e = Place(*g, {stack, surface, 20, 0, TaskType::Consume, above});
    Kelmites::BeginPhase(1.0f);
    f->Process();
    // The failed order costs f its unit, yet the voxel keeps its Kelmite content with no unit
    // behind it. Eating such a voxel must work without finding an owner.
    EXPECT_EQ(f->kelmites.Count(), 0u);
    EXPECT_EQ(Atomic(stack, surface + 1), Content::Kelmite);
    g->Process();
    EXPECT_EQ(g->kelmites[e].state, static_cast<std::uint8_t>(TaskResult::Done));
    EXPECT_EQ(Atomic(stack, surface + 1), Content::Clear);
    while (Kelmites::ProcessNextFaction()) {
    }
}

TEST_F(KelmitePhase, EveryClaimedNodeIsClearedAtTheEnd)
{
    const std::uint32_t centre = CentreStack(500);
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    const auto v = AddVehicle(owner, 500, surface + 1);
    auto f = NewFaction(1);
    Place(*f, {centre, surface, 0, 0, TaskType::Consume, above});
    Kelmites::BeginPhase(1.0f);
    f->Process();
    // The index is kept from before the move, because v->location will no longer lead to the
    // claimed node afterwards.
    const std::uint64_t claimedAt = Objects::CellToGridIndex(v->location);
    ASSERT_EQ(Kelmites::eaten[claimedAt].vehicleEaten, 1);
    // The vehicle moves away before the phase ends (as one that falls when the ground goes).
    Objects::RemoveFromGrid(Objects::vehicleGrid, v->location, v);
    // The vehicle leaves the grid under its old cell before location changes and enters it again
    // under the new one. In another order the grid would keep an entry where the vehicle no longer
    // is.
    v->location = Objects::Cell{501, 0};
    Objects::InsertIntoGrid(Objects::vehicleGrid, v->location, std::shared_ptr<Objects::WorldEntity>(v));
    EXPECT_FALSE(Kelmites::ProcessNextFaction());
    // The claim must go although no vehicle stands at its node any more, or it would strike
    // whatever comes there in a later phase.
    EXPECT_EQ(Kelmites::eaten[claimedAt].vehicleEaten, 0);
    // A claim holds for the node and not for the vehicle, so one that has left before the end is
    // spared.
    EXPECT_TRUE(removals.calls.empty());
    EXPECT_EQ(Kelmites::claimedNodes.Count(), 0u);
}

TEST_F(KelmitePhase, TerrainChangesDuringThePhaseSurviveTheWriteBack)
{
    auto f = NewFaction(1);
    const std::uint32_t worker = stack + 100; // its Consume touches the family of stack
    ASSERT_EQ(GridSetup<6>::FamilyOf(worker), GridSetup<6>::FamilyOf(stack));
    Place(*f, {worker, surface, 9, 0, TaskType::Consume, below});
    Kelmites::BeginPhase(1.0f);
    // The low grid counts height from the middle of the stack, so HalfRange is taken off the layer
    // just below the surface.
    const Objects::Cell low{Grid::highToLow[stack].first, static_cast<std::int32_t>(surface) - 1 - Grid::CellStack::HalfRange};
    ASSERT_TRUE(Grid::ClearLowCell(low, 1.0f)); // what a vehicle does for room when the ground changes
    // While a phase runs, a change to the terrain must reach the atomic grid as well as the world.
    EXPECT_EQ(Atomic(stack, surface - 1), Content::Clear);
    while (Kelmites::ProcessNextFaction()) {
    }
    // The worker's Consume causes this family to be written back. If the atomic grid still held
    // the old Rock here, the write-back would restore it over the cleared voxel.
    EXPECT_EQ(Grid::world[stack][surface - 1].content, Content::Clear);
    EXPECT_EQ(Grid::world[worker][surface - 1].content, Content::Rock);

    // After the phase the world store is written alone again.
    SetContent(stack, surface - 1, Content::Granite);
    // Loading brings the Granite into the atomic grid first. That it is still there after the
    // second ClearLowCell shows that the call now wrote to the world alone.
    Kelmites::LoadAtomicGrid();
    ASSERT_TRUE(Grid::ClearLowCell(low, 2.0f));
    EXPECT_EQ(Atomic(stack, surface - 1), Content::Granite);
}

TEST_F(KelmitePhase, SpawnsThatLostTheirVoxelAreCountedInTheLog)
{
    auto f = NewFaction(1);
    Place(*f, {stack, surface, 10, 10, TaskType::Replicate, above});
    Kelmites::BeginPhase(1.0f);
    ObjectsTest::LogCapture capture;
    f->Process();
    EXPECT_EQ(f->kelmites.Count(), 2u);
    // A spawn that keeps its voxel logs nothing, so the messages further down come from the two
    // claims made by hand.
    EXPECT_TRUE(capture.Texts().empty());
    // Two claims listed by hand: a voxel that is Granite and a Kelmite voxel in the air.
    Kelmites::workerData[0].spawned.Append(Voxel{stack + 2, surface - 1});
    Kelmites::workerData[0].spawned.Append(Voxel{stack + 3, surface + 5});
    // Setting the content to Kelmite lets this claim pass the content check, so that it fails for
    // lack of support alone. The other claim fails on its content.
    Kelmites::ExchangeContent(stack + 3, surface + 5, Content::Kelmite);
    // With the parent's order cleared, the two claims are the only new units of this turn, which
    // is the 2 in both messages.
    f->kelmites[0].task = 0;
    f->Process();
    const auto texts = capture.Texts();
    const std::string name = Objects::DescribeFaction(f.get()).c_str();
    // Each cause has its own count and its own message, both against the same total.
    EXPECT_NE(std::find(texts.begin(), texts.end(), name + ": Lost 1/2 new kelmite(s) due to lack of terrain support"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), name + ": Lost 1/2 new kelmite(s) due to terrain content mismatch"),
              texts.end());
    EXPECT_EQ(Atomic(stack + 3, surface + 5), Content::Clear);
    while (Kelmites::ProcessNextFaction()) {
    }
}

TEST_F(KelmitePhase, ASpawnStandingOnALostSpawnIsLostToo)
{
    auto f = NewFaction(1);
    Kelmites::BeginPhase(1.0f);
    f->Process(); // the workers' records are there from the first turn on
    // Two claims in the air, one on the other: the lower lacks support and is cleared, which
    // takes the upper one's support away before its turn comes.
    for (const std::uint32_t layer : {surface + 5, surface + 6}) {
        // The lower claim has to be listed first, since the upper one loses its support only once
        // the lower voxel has been cleared.
        Kelmites::workerData[0].spawned.Append(Voxel{stack, layer});
        Kelmites::ExchangeContent(stack, layer, Content::Kelmite);
    }
    ObjectsTest::LogCapture capture;
    f->Process();
    const auto texts = capture.Texts();
    const std::string name = Objects::DescribeFaction(f.get()).c_str();
    EXPECT_NE(std::find(texts.begin(), texts.end(), name + ": Lost 2/2 new kelmite(s) due to lack of terrain support"),
              texts.end());
    EXPECT_EQ(f->kelmites.Count(), 0u);
    EXPECT_EQ(Atomic(stack, surface + 5), Content::Clear);
    EXPECT_EQ(Atomic(stack, surface + 6), Content::Clear);
    while (Kelmites::ProcessNextFaction()) {
    }
}

class KelmitePhaseDeathTest : public KelmitePhase {
protected:
    // In the threadsafe style the test binary is started anew for the dying statement, and the
    // child runs the test from its beginning up to that statement.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KelmitePhaseDeathTest, ATransferToAVoxelWithoutAUnitIsFatal)
{
    // One transfer alone, and one among many that go to their units one target family at a time.
    for (const std::uint32_t count : {1u, 1500u}) {
        auto f = NewFaction(1);
        Place(*f, {stack, surface, 10, 10});
        Kelmites::BeginPhase(1.0f);
        f->Process(); // the workers' records are there from the first turn on
        // With a count of 1 the loop adds nothing and the bad transfer stands alone. With 1500
        // there are 1499 valid ones first, dealt to the workers' records in turn.
        const auto deathly = [&] {
            for (std::uint32_t k = 1; k < count; ++k)
                Kelmites::workerData[k % Kelmites::workerData.size()].transfers.Append({Voxel{stack, surface}, {1, 1}});
            Kelmites::workerData[0].transfers.Append({Voxel{stack + 7, surface}, {1, 1}});
            f->Process();
        };
        // The expected text names the voxel as stack and layer: 20007 is stack + 7 and 16 is
        // surface. A change to either constant, or to the checked expression itself, breaks the
        // match.
        EXPECT_DEATH(deathly(), "kelmiteMap.Query\\(inc.first, at\\) \\(with inc.first.ToString\\(\\)='20007\\[16\\]'\\) "
                                "evaluates to false")
            << count << " transfers";
        // The fatal transfers were added only in the child process, so here the phase can be
        // finished normally with the one unit of f.
        while (Kelmites::ProcessNextFaction()) {
        }
        // The registry is emptied so that the next round can create faction 1 again.
        ResetRegistry();
    }
}

/// The full state a run leaves: atomic grid, unit buffers, removals.
struct RunRecord {
    std::vector<std::uint8_t> grid;
    std::vector<std::uint8_t> units;
    std::vector<std::string> removed;
    std::vector<std::string> hooks;
    // The defaulted comparison covers every field and is sensitive to order, so the same removals
    // in another sequence count as a difference.
    bool operator==(const RunRecord&) const = default;
};

class KelmiteRepeat : public PhaseFixture {
protected:
    RunRecord Run()
    {
        FlatWorld();
        ResetRegistry();
        Kelmites::SeedOrder(4242);
        // The fixture lives through both runs, so calls and events of the first would otherwise
        // show up in the record of the second.
        removals.calls.clear();
        events.records.clear();
        const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
        for (std::uint32_t s = 3000; s < 3600; s += 15) {
            const std::uint32_t c = Grid::highToLow[s].first;
            // Several high columns can map to one low column, and this check keeps a second
            // vehicle from being placed in the same spot.
            if (!Objects::GetVehicle(c, surface + 1))
                AddVehicle(owner, c, surface + 1, 30);
        }
        auto f = NewFaction(3);
        auto g = NewFaction(4);
        // The scene has its own generator with a fixed seed, started anew in each run. Its first
        // draw is 18655, which 7 divides, so the first unit gets task 1.
        std::uint32_t state = 5;
        const auto next = [&state] {
            state = state * 1103515245u + 12345u;
            return (state >> 16) & 0x7FFF;
        };
        for (std::uint32_t s = 3000; s < 3600; ++s) {
            // The range is 1 to 7, so no unit starts with task 0. The compiler chooses the order
            // in which the arguments of Place draw their numbers; both runs share it, but another
            // build may produce another scene.
            const TaskType task = static_cast<TaskType>(1 + next() % 7);
            Place(next() % 2 ? *f : *g,
                  {s, surface, static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()), task,
                   Param(static_cast<int>(next() % 3) - 1, next() % 7), static_cast<std::uint8_t>(next() % 13)});
        }
        RunRecord r;
        for (int phase = 0; phase < 3; ++phase) {
            RunPhase(static_cast<float>(phase));
            // RunPhase only records the removals. They are carried out here so that the next phase
            // starts without the removed vehicles.
            ApplyRemovals();
            // Units without a task get a new one, which keeps all three phases busy. The draws
            // follow the state of the buffers, so a small difference between the runs would spread
            // into the later phases.
            for (const auto& faction : {f, g})
                for (Kelmite& u : faction->kelmites)
                    if (u.task == 0)
                        u.task = static_cast<std::uint8_t>(1 + next() % 7);
        }
        // The end is the first element plus a size in bytes, which covers the whole grid only as
        // long as a content element is one byte wide.
        r.grid.assign(&Kelmites::atomicGrid[0].content[0],
                      &Kelmites::atomicGrid[0].content[0] + sizeof Kelmites::atomicGrid);
        for (const auto& faction : {f, g}) {
            // Units are compared as raw bytes, so each byte of a Kelmite must be set the same way
            // in both runs, including any field added later.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(faction->kelmites.pointer());
            r.units.insert(r.units.end(), bytes, bytes + faction->kelmites.Count() * sizeof(Kelmite));
        }
        // Locations are stored as text because the two runs create different vehicle objects,
        // whose pointers could not be compared.
        for (const auto& call : removals.calls)
            r.removed.push_back(call.entity->location.ToString().c_str());
        r.hooks = events.Hooks();
        // The grid is emptied as a whole below instead of vehicle by vehicle, so the flag that
        // marks a vehicle as inserted has to be reset by hand.
        for (const auto& v : Objects::vehicles)
            v->isInsertedIntoGrid = false;
        Objects::vehicles.clear();
        Objects::vehicleGrid.Clear();
        return r;
    }
};

TEST_F(KelmiteRepeat, TwoSeededRunsOnOneWorkerAgree)
{
    const RunRecord first = Run();
    const RunRecord second = Run();
    // Two runs in which nothing happened would agree as well, so the first must have left units
    // and caused removals for the comparison to mean anything.
    EXPECT_FALSE(first.units.empty());
    EXPECT_FALSE(first.removed.empty());
    EXPECT_TRUE(first == second);
}

} // namespace
