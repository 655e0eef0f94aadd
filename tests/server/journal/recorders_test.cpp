// recorders_test.cpp - the strand rules of the recorders over real units, towers and factions,
// and the round commit's emptying of the journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/evolver.h"
#include "server/program/mainLoop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/constName.h"
#include "shared/objects/vehicleJob.h"
#include "tests/server/journal/journalScene.h"

namespace JournalTest {
namespace {

using namespace Journal::Round;
using Strings = std::vector<std::string>;

// Drives the recorders and compares two results of each call: the events left in the entity,
// faction or global journal, and the change made to the live object or map. An order that is
// refused is judged by its log record, which the scene's hook catches. Orders given straight to a
// unit, tower or plant bypass the recorders and stand for those of earlier rounds. The journal,
// caught log, evolver, round number and resource coverage are global, so tests that loop over
// cases clear the round for each case, and tests that change other globals put them back.
class RecordersTest : public JournalScene {};

/// One case of the strand table: orders from an earlier round, then this round's recorded ones
/// (M move, D drop-last, C clear, X destroy), and the strand's kinds afterwards.
struct StrandCase {
    const char* name;
    // Moves given with DirectTo before the recorded orders. They fill the unit's queue but leave
    // no event in the strand.
    int earlierMoves;
    // Read one letter at a time by the loop in the test below.
    const char* orders;
    Strings kinds;
    // Length of the unit's own queue afterwards, checked beside the strand because a cancelled
    // pair must vanish from both.
    std::uint64_t tasksLeft;
};

// A drop cancels the newest order of this round if there is one, and otherwise records a
// ClearLastEntityCommand for the older order it removes. A clear replaces the orders and drops
// before it with a single ClearEntityCommands.
TEST_F(RecordersTest, StrandsKeepTheNetOrdersOfTheRound)
{
    // Take "drop, order, drop" with one earlier move. The first D removes that move and is
    // recorded, M adds an order, and the second D takes M away again without a record. One
    // ClearLastEntityCommand and an empty queue remain.
    const StrandCase cases[] = {
        {"move then drop", 0, "MD", {}, 0},
        {"drop without an order of this round", 2, "D", {"ClearLastEntityCommand"}, 1},
        {"second drop without an order", 2, "DD", {"ClearLastEntityCommand", "ClearLastEntityCommand"}, 0},
        {"order, drop, order", 0, "MDM", {"DirectToCommand"}, 1},
        {"order, drop, order, drop", 0, "MDMD", {}, 0},
        {"drop, order, drop", 1, "DMD", {"ClearLastEntityCommand"}, 0},
        {"clear after two orders and a drop", 0, "MMDC", {"ClearEntityCommands"}, 0},
        {"clear twice", 1, "CC", {"ClearEntityCommands"}, 0},
        {"drop on an empty queue", 0, "D", {}, 0},
    };
    for (const StrandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The scene clears the journal once per test, not per case, so the loop has to do it.
        ClearRound();
        auto unit = AddVehicle();
        std::uint32_t next = 0;
        // DirectTo is called on the unit itself, so these moves count as orders the current round
        // knows nothing about.
        for (int i = 0; i < c.earlierMoves; ++i) {
            Cell to[] = {Near(next++)};
            ASSERT_TRUE(unit->DirectTo(0, ArrayRef<Cell>(to, 1), false, false));
        }
        for (const char* o = c.orders; *o; ++o) {
            if (*o == 'M') {
                Cell to[] = {Near(next++)};
                // The recorder both files the order and carries it out, which is why the queue
                // length can be checked at the end.
                ASSERT_TRUE(LogDirectToCommand(unit, 0, ArrayRef<Cell>(to, 1), false, false));
            } else if (*o == 'D') {
                RegisterDropLastEntityCommand(unit);
            } else if (*o == 'C') {
                LogClearEntityCommands(unit);
            }
        }
        EXPECT_EQ(Kinds(GetEntityStrand(*unit)), c.kinds);
        EXPECT_EQ(unit->myTasks.Count(), c.tasksLeft);
        // Each case places its vehicle on the same site cell, so this one has to leave the world
        // before the next is added.
        float time = 0.0f;
        Objects::Remove(unit, Objects::RemovalType::Vanished, time, false, false);
    }
}

TEST_F(RecordersTest, DropOnAnEmptyQueueRecordsNothingAndSaysSo)
{
    auto unit = AddVehicle();
    // Drops whatever was logged while the vehicle was inserted, so that the record found below
    // comes from the drop.
    Records().clear();
    RegisterDropLastEntityCommand(unit);
    EXPECT_EQ(GetEntityStrand(*unit).Count(), 0u);
    const Record* r = Find(std::string(unit->GetName().c_str()) + ": Failed to drop last command. Queue is empty");
    ASSERT_NE(r, nullptr);
    // The refusal is a non-fatal error tied to the entity. Nothing is thrown or returned, so the
    // log is the one place where the caller's failed drop shows.
    EXPECT_EQ(r->type.severity, Logging::Severity::NonFatalError);
    EXPECT_EQ(r->type.kind, 4);
    EXPECT_TRUE(r->withEntity);
}

// A successful destroy removes the round's move and production orders from the entity's strand,
// since they no longer matter. Other events stay: the ChangeSleep filed before it is still there,
// ahead of the DestroyEntity.
TEST_F(RecordersTest, DestroyLeavesOnlyTheDestroyAndAFailedOneRecordsNothing)
{
    auto unit = AddVehicle();
    // Two one-cell paths taken from one array: the first order goes to Near(0), the second,
    // through to + 1, to Near(1).
    Cell to[] = {Near(0), Near(1)};
    ASSERT_TRUE(LogDirectToCommand(unit, 0, ArrayRef<Cell>(to, 1), false, false));
    ASSERT_TRUE(LogDirectToCommand(unit, 0, ArrayRef<Cell>(to + 1, 1), false, false));
    LogChangeSleep(unit, true);
    ASSERT_TRUE(LogDestroyEntity(unit, static_cast<std::int32_t>(Objects::RemovalType::ControlledExplosion)));
    EXPECT_EQ(Kinds(GetEntityStrand(*unit)), (Strings{"ChangeSleep", "DestroyEntity"}));
    // The destroy is applied at once and not only filed, so the unit has already left the world
    // here.
    EXPECT_FALSE(unit->isInserted);

    // Dead now: a second destroy fails and the strand stays.
    EXPECT_FALSE(LogDestroyEntity(unit, static_cast<std::int32_t>(Objects::RemovalType::ControlledExplosion)));
    EXPECT_EQ(Kinds(GetEntityStrand(*unit)), (Strings{"ChangeSleep", "DestroyEntity"}));

    // A plant's production orders of the round go with it.
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    const std::uint8_t codes[] = {Parts().hoverbase.id, Parts().cannon.id};
    LogNewEntityProduction(plant, codes, 2);
    // Appended by hand, bypassing the recorders, so that the strand holds both kinds of production
    // event when the plant is destroyed.
    GetEntityStrand(*plant).Append(std::make_shared<DropEntityProduction>());
    ASSERT_TRUE(LogDestroyEntity(plant, static_cast<std::int32_t>(Objects::RemovalType::ControlledExplosion)));
    EXPECT_EQ(Kinds(GetEntityStrand(*plant)), Strings{"DestroyEntity"});
}

// The attacks are queued on the tower directly, so the round has no order to cancel and each
// successful drop is recorded.
TEST_F(RecordersTest, TowerDropsItsNewestAttackAndThenFindsTheQueueEmpty)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    ASSERT_TRUE(tower->QueueAttack(Near(0), false));
    ASSERT_TRUE(tower->QueueAttack(Near(1), false));
    RegisterDropLastEntityCommand(tower);
    ASSERT_EQ(tower->attackQueue.Count(), 1u);
    // The newest attack goes first: of Near(0) and Near(1), the older Near(0) is left.
    EXPECT_EQ(tower->attackQueue[0].target, Near(0));
    // The drop also marks the tower's queue as changed.
    EXPECT_NE(tower->changeFlags & Objects::ChangeFlag::Queue, 0u);
    RegisterDropLastEntityCommand(tower);
    EXPECT_TRUE(tower->attackQueue.IsEmpty());
    Records().clear();
    RegisterDropLastEntityCommand(tower);
    // Three drops but two events, because the third found nothing to remove and only logged its
    // failure.
    EXPECT_EQ(Kinds(GetEntityStrand(*tower)), (Strings{"ClearLastEntityCommand", "ClearLastEntityCommand"}));
    EXPECT_NE(Find(std::string(tower->GetName().c_str()) + ": Failed to drop last command. Queue is empty"), nullptr);
}

// Opposite changes in one round cancel out and leave no event, while a repeated change is filed
// once. For bob, offline twice gives one event, and the online after it removes that event again.
TEST_F(RecordersTest, OnlineChangesKeepOnlyTheNetChange)
{
    LogFactionOnlineChange(ada, true);
    LogFactionOnlineChange(ada, false);
    EXPECT_EQ(Kinds(GetFactionStrand(*ada).events), Strings{});
    LogFactionOnlineChange(bob, false);
    LogFactionOnlineChange(bob, false);
    EXPECT_EQ(Kinds(GetFactionStrand(*bob).events), Strings{"FactionOnlineChange"});
    LogFactionOnlineChange(bob, true);
    EXPECT_EQ(Kinds(GetFactionStrand(*bob).events), Strings{});
}

// The count is kept by the online recorder. An offline at 0 stays at 0 and is still logged.
TEST_F(RecordersTest, KelmiteCountNeverGoesBelowZero)
{
    auto swarm = std::make_shared<Kelmites::Faction>("swarm");
    LogFactionOnlineChange(swarm, false);
    EXPECT_EQ(kelmiteFactionsOnline, 0u);
    EXPECT_NE(Find("Kelmite faction gone offline. Remaining kelmite factions online: 0"), nullptr);
    LogFactionOnlineChange(swarm, true);
    // The count follows the calls and not the distinct factions, so the same faction reported
    // online twice moves it from 0 to 2.
    LogFactionOnlineChange(swarm, true);
    EXPECT_EQ(kelmiteFactionsOnline, 2u);
    EXPECT_NE(Find("Kelmite factions online: 2"), nullptr);
    // A regular faction does not count.
    LogFactionOnlineChange(ada, true);
    EXPECT_EQ(kelmiteFactionsOnline, 2u);
}

// Creating a faction files one global CreateFaction and, in the faction's own strand, one
// CreateEntity for each entity that still exists.
TEST_F(RecordersTest, CreateFactionRecordsItsLiveEntitiesWithoutItsToken)
{
    auto unit = AddVehicle();
    auto plant = AddStructure<Objects::VehiclePlant>(Cell{GridSetup<5>::CellCount - 1, 0});
    std::weak_ptr<Objects::WorldEntity> gone;
    {
        auto lost = std::make_shared<Objects::Vehicle>(ada, Near(2), &Parts().heavyBase, &Parts().radar);
        // The vehicle is listed in the faction but not inserted into the world. Its last owner
        // goes at the end of this block, so the list keeps an entry without an entity, which the
        // recorder has to skip.
        ada->activeMobiles.push_back(lost);
        gone = lost;
    }
    LogCreateFaction(ada, Regular);
    ASSERT_EQ(Kinds(current().globalEvents), Strings{"CreateFaction"});
    // The static_cast relies on the kind check just above, which ends the test if the event is of
    // another kind.
    const auto& created = static_cast<const CreateFaction&>(*current().globalEvents[0]);
    EXPECT_EQ(created.id, ada->id);
    EXPECT_EQ(created.factionType, Regular);
    // The event itself does carry the access token. It is the log that must not, as the loop at
    // the end checks.
    EXPECT_TRUE(created.factionSecret == ada->accessToken);
    const auto& events = GetFactionStrand(*ada).events;
    // Two events for three listed entities: the vehicle comes first, then the structure, and the
    // vanished one is missing.
    ASSERT_EQ(Kinds(events), (Strings{"CreateEntity", "CreateEntity"}));
    const auto& vehicle = static_cast<const CreateEntity&>(*events[0]);
    EXPECT_EQ(std::string(vehicle.descriptor.first.c_str()), Parts().heavyBase.name.c_str());
    EXPECT_EQ(std::string(vehicle.descriptor.second.c_str()), Parts().terraformer.name.c_str());
    EXPECT_EQ(vehicle.id, unit->id);
    const auto& structure = static_cast<const CreateEntity&>(*events[1]);
    EXPECT_EQ(std::string(structure.descriptor.first.c_str()), "Vehicle Plant");
    // A structure is described by its type name alone, whereas a vehicle uses the second name for
    // its tool.
    EXPECT_EQ(structure.descriptor.second.Length(), 0u);
    EXPECT_EQ(structure.enable, plant->isEnabled);
    // Looks for the first 8 bytes of the token in each caught text. The length is given explicitly
    // because the bytes are raw and a zero among them would otherwise end the search string.
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find(std::string(reinterpret_cast<const char*>(ada->accessToken.bytes), 8)), std::string::npos);
}

// The recorder tests the faction's knowledge first, then clears it and files the event. A faction
// that did not know the cell is left without an event.
TEST_F(RecordersTest, KnowledgeLossOnlyWhereTheFactionKnewTheDeposits)
{
    ada->sight->visibility.resourceKnown[77] = true;
    LogResourceCoverageKnowledgeLoss(ada, 77);
    LogResourceCoverageKnowledgeLoss(bob, 77);
    EXPECT_FALSE(ada->sight->visibility.resourceKnown[77]);
    EXPECT_EQ(Kinds(GetFactionStrand(*ada).events), Strings{"ResourceCoverageKnowledgeLoss"});
    EXPECT_EQ(current().factionStrands.Count(), 1u); // bob knew nothing: no strand made
}

// The change reaches the resource map in the same call that files it.
TEST_F(RecordersTest, CoverageChangeIsFiledAndApplied)
{
    LogResourceCoverageChange(123, Minerals);
    EXPECT_EQ(Grid::Resource::Require("Minerals").coverage[123], 4);
    EXPECT_EQ(Kinds(current().globalEvents), Strings{"ResourceCoverageChange"});
    // The coverage map is global and JournalScene does not reset it, so the cell is emptied by
    // hand for the tests that follow.
    Grid::Resource::Require("Minerals").coverage[123] = 0;
}

// The event keeps the job as a type code, a focus cell and a payload of exactly the size the job
// reports for its serial form, not as a pointer to the live job.
TEST_F(RecordersTest, JobOrderCarriesTheJobsSerialForm)
{
    auto unit = AddVehicle();
    const auto prototype = Objects::VehicleJob::jobPrototypes[0];
    const auto job = prototype->CreateBlank();
    LogJobCommandStart(unit, job, Near(0));
    const auto& strand = GetEntityStrand(*unit);
    ASSERT_EQ(Kinds(strand), Strings{"JobCommand"});
    const auto& cmd = static_cast<const JobCommand&>(*strand[0]);
    EXPECT_EQ(cmd.mobileTaskJob, static_cast<std::uint32_t>(job->GetTypeCode()));
    EXPECT_EQ(cmd.mobileTaskFocus, Near(0));
    EXPECT_EQ(cmd.jobPayload.Count(), job->GetSerialSize(false));
}

TEST_F(RecordersTest, RoundCommitLeavesNoStrandAndNoGlobalEvent)
{
    auto unit = AddVehicle();
    LogChangeSleep(unit, true);
    LogFactionOnlineChange(bob, true);
    LogResourceCoverageChange(5, Fuel);
    // Undoes the change on the map only. Its event stays in the journal for the commit to clear.
    Grid::Resource::Require("Fuel").coverage[5] = 0;
    // One strand for ada, made through her unit, and one for bob from his online change. It proves
    // there is something to empty.
    ASSERT_EQ(current().factionStrands.Count(), 2u);

    Evolver::RegisterEvolvers();
    // The active evolver is global, so it is saved here and restored at the end of the test.
    Evolver::Abstract* saved = Evolver::active;
    Evolver::active = &Evolver::KelmiteInstance();
    Server::SystemClock clock;
    Server::LoopServices services;
    Server::MainLoop loop(clock, services);
    // Must be set before the commit, which passes this number on to the journal's new round.
    RuntimeConfig::round.store(RoundNumber{7, 1});
    loop.CommitRound();

    // From here on only EXPECT is used. A failing ASSERT would leave the function and skip the
    // restoring lines at the end.
    EXPECT_EQ(current().factionStrands.Count(), 0u);
    EXPECT_EQ(current().factionStrands.Capacity(), 4u);
    EXPECT_EQ(current().globalEvents.Count(), 0u);
    EXPECT_EQ(current().roundNumber.round, 7u);
    EXPECT_EQ(current().roundNumber.subRound, 1u);
    EXPECT_EQ(current().evolver, &Evolver::KelmiteInstance());
    RuntimeConfig::round.store(RoundNumber{});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    Evolver::active = saved;
}

// Lookup and removal match the event's exact class. Asking for the base EntityProduction finds
// nothing, although two events derived from it are stored.
TEST_F(RecordersTest, StorageComparesTheExactKind)
{
    EntityStrand strand;
    strand.Append(std::make_shared<ClearEntityCommands>());
    strand.Append(std::make_shared<ClearLastEntityCommand>());
    strand.Append(std::make_shared<ClearEntityCommands>());
    strand.Append(std::make_shared<NewEntityProduction>());
    strand.Append(std::make_shared<DropEntityProduction>());
    // The kind sits at 0 and 2, and the search returns the later index.
    EXPECT_EQ(strand.FindLastOfType(typeid(ClearEntityCommands)), 2);
    EXPECT_EQ(strand.FindLastOfType(typeid(EntityProduction)), -1); // the base is no kind
    EXPECT_EQ(strand.FindLastOfType(typeid(JobCommand)), -1);
    EXPECT_EQ(strand.RemoveAllOfType(typeid(EntityProduction)), 0u);
    // Removing the events at 0 and 2 closes the gaps and keeps the order of the other three.
    EXPECT_EQ(strand.RemoveAllOfType(typeid(ClearEntityCommands)), 2u);
    EXPECT_EQ(Kinds(strand), (Strings{"ClearLastEntityCommand", "NewEntityProduction", "DropEntityProduction"}));
    strand.EraseAt(1);
    EXPECT_EQ(Kinds(strand), (Strings{"ClearLastEntityCommand", "DropEntityProduction"}));
    // New gives another event of the same kind when called through the base pointer.
    EXPECT_EQ(std::string(strand[1]->New()->GetKindName()), "DropEntityProduction");
}


// One code is read as a structure type and two as chassis and tool; other counts are refused. The
// limit of 16 queued items is tested before the codes, so a full plant answers with the limit even
// when no code is given.
TEST_F(RecordersTest, ProductionOrdersByTheirCodeCount)
{
    const std::uint8_t hover = Parts().hoverbase.id, cannon = Parts().cannon.id;
    const struct {
        const char* name;
        std::vector<std::uint8_t> codes;
        std::uint64_t queued; ///< items in the plant before the order
        const char* refused;  ///< the logged refusal, or null when filed
    } cases[] = {
        {"no code", {}, 0, "Cannot produce that"},
        {"a structure type is not mobile", {Objects::TypeCode::Mine}, 0, "Cannot produce that"},
        {"an unknown structure type", {49}, 0, "Cannot produce that"},
        {"a vehicle", {hover, cannon}, 0, nullptr},
        {"an unknown tool", {hover, 200}, 0, "Cannot produce that"},
        {"an unknown chassis", {201, cannon}, 0, "Cannot produce that"},
        {"three codes", {hover, cannon, 0}, 0, "Cannot produce that"},
        {"four codes", {hover, cannon, 0, 0}, 0, "Cannot produce that"},
        {"fifteen items take one more", {hover, cannon}, 15, nullptr},
        {"a producer with 16 items refuses", {hover, cannon}, 16, "Job denied: Max production jobs reached"},
        {"the limit comes before the codes", {}, 16, "Job denied: Max production jobs reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRound();
        auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
        // Fills the plant directly with no limit of its own, so the strand stays empty and 16
        // items can be reached.
        Queue(*plant, c.queued);
        Records().clear();
        LogNewEntityProduction(plant, c.codes.data(), c.codes.size());
        const EntityStrand& strand = GetEntityStrand(*plant);
        if (c.refused) {
            EXPECT_EQ(strand.Count(), 0u);
            // A refused order must leave the plant's queue as it was, not only the strand.
            EXPECT_EQ(plant->queue.Count(), c.queued);
            const Record* r = Find(c.refused);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->withEntity);
            EXPECT_EQ(r->type.severity, Logging::Severity::NonFatalError);
            EXPECT_EQ(r->type.kind, 4);
        } else {
            ASSERT_EQ(Kinds(strand), Strings{"NewEntityProduction"});
            const auto& event = static_cast<const NewEntityProduction&>(*strand[0]);
            EXPECT_EQ(event.mobileProducerProductionTaskAt, -1);
            EXPECT_EQ(std::string(event.descriptor.first.c_str()), Parts().hoverbase.name.c_str());
            EXPECT_EQ(std::string(event.descriptor.second.c_str()), Parts().cannon.name.c_str());
            ASSERT_EQ(plant->queue.Count(), c.queued + 1);
            // The new item goes to the end: with 15 queued before, the count becomes 16 and the
            // item is at index 15.
            const auto& item = plant->queue[c.queued];
            // The event names both the queue item and the vehicle to come. The two ids must match
            // the live item and differ from each other.
            EXPECT_EQ(item.id, event.taskID);
            EXPECT_EQ(item.entity->id, event.entityID);
            EXPECT_FALSE(event.taskID == event.entityID);
        }
        float time = 0.0f;
        Objects::Remove(plant, Objects::RemovalType::Vanished, time, false, false);
    }
}
} // namespace
} // namespace JournalTest
