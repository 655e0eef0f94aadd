// execute_test.cpp - what the event kinds do to the world, what they throw, and how the two
// wrappers report a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "include/net/server.h"
#include "server/sessionState/client.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/marker.h"
#include "shared/objects/constName.h"
#include "shared/objects/vehicleJob.h"
#include "shared/rules/choices.h"
#include "server/settingsTree/typedVariable.h"
#include "tests/server/journal/journalScene.h"

namespace JournalTest {
namespace {

using namespace Journal::Round;
using Strings = std::vector<std::string>;

// Adds nothing to JournalScene; it only gives the tests below their suite name, so shared set-up
// belongs in the scene.
class ExecuteTest : public JournalScene {};

/// The text an event throws, or "" when it returns.
template <class E, class... A> std::string Thrown(E& event, A&&... target)
{
    // Only a RoundException is turned into text. Any other exception passes through and fails the
    // test, which is why the SpawnKelmite test catches its faults by hand.
    try {
        // The pack lets one helper serve every kind of event: world events run with no target,
        // faction events with a faction, entity events with an entity.
        event.Execute(std::forward<A>(target)...);
    } catch (const RoundException& e) {
        // A null message also becomes an empty string, so a result of "" means either a normal
        // return or a throw without text.
        return e.Message() ? e.Message() : "";
    }
    return "";
}

// Runs CreateFaction on ids that are already taken and on an unknown one. A type that differs from
// the existing faction's is refused, the same type is accepted and only sets the token, and an
// unknown id asked for as Nexus ends on the one existing Nexus.
TEST_F(ExecuteTest, CreateFactionByTypeAndFinding)
{
    CryptographicID token;
    CryptographicID::Generate(token);
    TUniqueID unknown;
    TUniqueID::Generate(unknown);
    const struct {
        const char* name;
        std::function<TUniqueID()> id;
        std::int32_t type;
        const char* thrown;
        // Left empty for the cases that throw; the loop then expects the token to open nothing.
        std::function<std::shared_ptr<Objects::Faction>()> opened; ///< what the token opens after
    } cases[] = {
        {"regular faction as Nexus", [&] { return ada->id; }, Nexus, "Faction already exists. Types diverge", {}},
        {"regular faction undefined", [&] { return ada->id; }, Undefined, "Faction already exists. Types diverge", {}},
        {"Nexus undefined", [] { return Objects::Faction::nexus->id; }, Undefined,
         "Faction already exists. Types diverge", {}},
        {"regular faction again", [&] { return ada->id; }, Regular, "", [&] { return ada; }},
        {"unknown id as Nexus", [&] { return unknown; }, Nexus, "", [] { return Objects::Faction::nexus; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one token. Without this, the entry that "regular faction again" makes
        // for ada would still be there when the next case runs.
        Network::ClearTokenTable();
        // Read anew for each case, so that a refused event can be shown to have left ada's token
        // as it was, not merely to have thrown.
        const CryptographicID before = ada->accessToken;
        CreateFaction event;
        event.factionType = c.type;
        event.factionSecret = token;
        event.id = c.id();
        EXPECT_EQ(Thrown(event), c.thrown);
        std::shared_ptr<Objects::Faction> opened;
        Network::factionByToken().Query(token, opened);
        if (c.opened) {
            EXPECT_EQ(opened, c.opened());
            // The token has to end up in two places, the lookup table and the faction itself.
            EXPECT_TRUE(opened->accessToken == token);
        } else {
            EXPECT_EQ(opened, nullptr);
            EXPECT_TRUE(ada->accessToken == before);
        }
        // No case adds a faction, not even the unknown id: as Nexus it reuses the existing object
        // instead of making one under that id.
        EXPECT_EQ(Objects::factions.size(), 2u);
    }
}

// Follows a new Regular faction through everything its creation touches: the faction list, its
// sight, the token table, the faction limit and the zone mask. The values set before Execute are
// chosen so that each effect can be seen.
TEST_F(ExecuteTest, CreateFactionMakesAKnowingFactionThatTheTokenKeepsAlive)
{
    CreateFaction event;
    event.factionType = Regular;
    CryptographicID::Generate(event.factionSecret);
    TUniqueID::Generate(event.id);
    // Placed before the event runs, so finding the rock in the new faction's known world proves
    // that it starts with knowledge of the terrain rather than with a blank map.
    Grid::world[9][20].content = Grid::Content::Rock;
    // Set to the present number of factions, so the third one must raise the limit; it is expected
    // at 3 afterwards.
    Objects::GetWorldValues().maxFactionCount = 2;
    event.Execute();
    const std::shared_ptr<Objects::Faction> made = Objects::Faction::Find(event.id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name.Length(), 0u);
    EXPECT_EQ(Objects::factions.size(), 3u);
    EXPECT_EQ(made->sight->knownWorld[9][20].content, Grid::Content::Rock);
    std::shared_ptr<Objects::Faction> opened;
    ASSERT_TRUE(Network::factionByToken().Query(event.factionSecret, opened));
    EXPECT_EQ(opened, made);
    // Three factions now: still one group of three, one free zone.
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 3u);
    // 0xFFE has bits 1 to 11 set and bit 0 clear, so exactly one bit is missing from the twelve,
    // in step with the single free zone.
    EXPECT_EQ(Game::empZoneComplement, 0xFFE);
    // The secret must not reach the log. The search takes the first eight raw bytes with an
    // explicit length, because a generated token may contain zero bytes that would end a C string
    // early.
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find(std::string(reinterpret_cast<const char*>(event.factionSecret.bytes), 8)),
                  std::string::npos);
}

// The removal type is a valid one here, so the refusal can only come from the health. The unit
// must stay both inserted and findable by its id.
TEST_F(ExecuteTest, DestroyEntityAtHealthZeroThrowsAndRemovesNothing)
{
    auto unit = AddVehicle();
    unit->health = 0;
    DestroyEntity event;
    event.type = static_cast<std::int32_t>(Objects::RemovalType::ControlledExplosion);
    EXPECT_EQ(Thrown(event, unit), std::string(unit->GetName().c_str()) + ": Unable to destroy entity. Entity already dead");
    EXPECT_TRUE(unit->isInserted);
    EXPECT_EQ(Objects::idMap.Get(unit->id), unit);
}

// Two different refusals: 7 and -1 are no removal types at all, while DestroyedInStorage (5) and
// EnteredStorage exist but do not suit the entity's present state or kind. The event has to throw
// before the removal itself starts.
TEST_F(ExecuteTest, DestroyEntityRefusesWhatTheRemovalWouldAssert)
{
    auto unit = AddVehicle();
    const std::string name = unit->GetName().c_str();
    const struct {
        std::int32_t type;
        std::string thrown;
    } cases[] = {
        {7, name + ": Unable to destroy entity. Invalid removal type 7"},
        {-1, name + ": Unable to destroy entity. Invalid removal type -1"},
        {5, name + ": Unable to destroy entity. Removal type DestroyedInStorage does not fit the entity"},
    };
    for (const auto& c : cases) {
        DestroyEntity event;
        event.type = c.type;
        EXPECT_EQ(Thrown(event, unit), c.thrown);
        // The same unit serves all three cases, so each refusal must leave it in the world for the
        // next one.
        EXPECT_TRUE(unit->isInserted);
    }
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    DestroyEntity storing;
    storing.type = static_cast<std::int32_t>(Objects::RemovalType::EnteredStorage);
    // EnteredStorage is a proper removal type, but a plant is a structure and is refused for it,
    // with the type's name in the text rather than its number.
    EXPECT_EQ(Thrown(storing, plant), std::string(plant->GetName().c_str()) +
                                          ": Unable to destroy entity. Removal type EnteredStorage does not fit the entity");
    EXPECT_TRUE(plant->isInserted);
}

TEST_F(ExecuteTest, MarkerReferencesByTheirTypeCodes)
{
    // The two codes together pick the lookup. A first code alone names a structure, so 49 with 0
    // gives "Unknown structure type #49". Both codes name a vehicle, first its base and then its
    // turret, so 201 fails on the base and 200 on the turret. A second code alone is malformed,
    // and none at all is accepted.
    const struct {
        const char* name;
        std::int32_t kind;
        std::uint8_t first, second;
        bool valid;
        // The reason expected in the log, null for accepted markers. The thrown text is the same
        // for every refusal, so only this line tells the causes apart.
        const char* logged;
    } cases[] = {
        {"entity death without codes", 0, 0, 0, true, nullptr},
        {"only the second code", 0, 0, Parts().radar.id, false, "Unknown marker format"},
        {"a structure type", 1, Objects::TypeCode::Mine, 0, true, nullptr},
        {"an unknown structure type", 0, 49, 0, false, "Unknown structure type #49"},
        {"a vehicle", 0, Parts().heavyBase.id, Parts().radar.id, true, nullptr},
        {"an unknown tool", 0, Parts().heavyBase.id, 200, false, "Unknown turret type #200"},
        {"an unknown chassis", 0, 201, Parts().radar.id, false, "Unknown base type #201"},
        {"a visited place ignores its codes", 2, 0, 9, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps Find from matching a reason that an earlier case logged.
        Records().clear();
        CreateMarker event;
        TUniqueID::Generate(event.markerID);
        event.type = c.kind;
        event.location = Near(0);
        event.createdInRound = RoundNumber{3, 0};
        // Marker id and referenced entity are fresh in each case, since a repeat of either is
        // refused on its own account and would hide what the codes do.
        TUniqueID::Generate(event.reference.entity.value);
        event.reference.firstType = static_cast<Protocol::ConstName>(c.first);
        event.reference.secondType = static_cast<Protocol::ConstName>(c.second);
        const std::string thrown = Thrown(event, ada);
        Objects::Marker* marker = ada->FindMarker(event.markerID);
        if (c.valid) {
            EXPECT_EQ(thrown, "");
            ASSERT_NE(marker, nullptr);
            EXPECT_EQ(marker->location, Near(0));
            EXPECT_EQ(marker->round.round, 3u);
        } else {
            EXPECT_EQ(thrown, "Marker creation rejected. Invalid marker configuration");
            EXPECT_EQ(marker, nullptr);
            const Record* r = Find(c.logged);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->type.severity, Logging::Severity::NonFatalError);
            EXPECT_EQ(r->type.kind, 4);
        }
    }
}

// Each of the three copies breaks a single rule: an id already in use, an entity already
// referenced, or an invalid cell. Everything else about a copy is made fresh or kept valid, so the
// shared error text still points to one cause.
TEST_F(ExecuteTest, MarkerConfigurationsThatTheStoreWouldAssertAreRefused)
{
    CreateMarker first;
    TUniqueID::Generate(first.markerID);
    first.location = Near(0);
    TUniqueID::Generate(first.reference.entity.value);
    // Must succeed, or the copies below would have nothing to collide with.
    ASSERT_EQ(Thrown(first, ada), "");

    CreateMarker sameId = first;
    TUniqueID::Generate(sameId.reference.entity.value);
    CreateMarker sameReference = first;
    TUniqueID::Generate(sameReference.markerID);
    CreateMarker nowhere = first;
    TUniqueID::Generate(nowhere.markerID);
    TUniqueID::Generate(nowhere.reference.entity.value);
    nowhere.location = Cell::Invalid;
    for (CreateMarker* e : {&sameId, &sameReference, &nowhere})
        EXPECT_EQ(Thrown(*e, ada), "Marker creation rejected. Invalid marker configuration");
    // Only the first marker is stored; no refused copy may leave a trace.
    EXPECT_EQ(ada->markers.Count(), 1u);
}

TEST_F(ExecuteTest, DestroyMarkerOfAnUnknownIdThrows)
{
    DestroyMarker event;
    TUniqueID::Generate(event.markerID);
    EXPECT_EQ(Thrown(event, ada), "Marker " + std::string(event.markerID.ToString().c_str()) + " not found for destruction");
}

// Unlike the other events here, a bad UpdateVariable does not throw. An unknown key or an
// unreadable value becomes a non-fatal log entry and the variable keeps its value.
TEST_F(ExecuteTest, UpdateVariableOnlyLogs)
{
    bool flag = false;
    CLI::ResetInterpreter();
    // The flag is created by its bare name but looked up as /Rules/testFlag, so the folder has to
    // be made before it.
    CLI::GetInterpreter().CreateFolder("/Rules");
    Reflection::CreateBool("testFlag", flag, Reflection::Persistence::SavedWins);
    const struct {
        const char* key;
        const char* value;
        // True throughout, because the cases run in order on one flag: the first sets it and the
        // two failing ones must not touch it.
        bool after;
        const char* logged;
    } cases[] = {
        {"Rules/testFlag", "true", true, nullptr},
        {"Rules/unknown", "true", true, "Unable to find variable 'Rules/unknown' for update"},
        {"Rules/testFlag", "maybe", true,
         "Unable to update variable 'Rules/testFlag' to 'maybe'. Supported values are [false,true]"},
    };
    for (const auto& c : cases) {
        Records().clear();
        UpdateVariable event;
        event.key = c.key;
        event.value = c.value;
        EXPECT_NO_THROW(event.Execute());
        EXPECT_EQ(flag, c.after);
        if (c.logged) {
            const Record* r = Find(c.logged);
            ASSERT_NE(r, nullptr) << c.logged;
            EXPECT_EQ(r->type.severity, Logging::Severity::NonFatalError);
            EXPECT_EQ(r->type.kind, 0);
        } else {
            EXPECT_TRUE(Records().empty());
        }
    }
    // A journaled setting's change is recorded under its full path, which the event finds again.
    static_cast<Reflection::Variable::Base&>(*CLI::GetInterpreter().FindVariable("/Rules/testFlag")).RecordChange();
    // The lookup path starts with a slash and the recorded key does not, which is the form the
    // event used in the cases above.
    const auto& recorded = static_cast<const UpdateVariable&>(*current().globalEvents[0]);
    EXPECT_EQ(std::string(recorded.key.c_str()), "Rules/testFlag");
    EXPECT_EQ(std::string(recorded.value.c_str()), "true");
    // The registered variable writes to the local flag, so it has to be dropped before the flag
    // goes out of scope.
    CLI::ResetInterpreter();
}

TEST_F(ExecuteTest, AThrowingEventKeepsWhatItDidBefore)
{
    // EnableStructure rebuilds outdated compounds before it finds that a unit is no working
    // structure: the rebuild stays.
    auto unit = AddVehicle();
    // Raised by hand so that a rebuild shows: finding it false after the throw proves that the
    // work was done first and not undone.
    Objects::compoundsOutdated = true;
    EnableStructure event;
    event.doEnable = true;
    EXPECT_EQ(Thrown(event, unit), "Cannot enable '" + std::string(unit->GetName().c_str()) + "': Not a working structure");
    EXPECT_FALSE(Objects::compoundsOutdated);
}

// Gives a plant to events meant for mobile units or mines. Default-constructed events are enough
// for these, since the kind of the target already gets them refused.
TEST_F(ExecuteTest, EntityKindsRefuseEntitiesOfTheWrongKind)
{
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    const std::string name = plant->GetName().c_str();
    ChangeAutomation automation;
    EXPECT_EQ(Thrown(automation, plant), name + ": Not a mobile entity. Cannot apply automation");
    ClearEntityCommands clear;
    EXPECT_EQ(Thrown(clear, plant), name + ": Unable to clear commands. Incompatible entity");
    ClearLastEntityCommand drop;
    EXPECT_EQ(Thrown(drop, plant), name + ": Unable to clear last command. Incompatible entity");
    JobCommand job;
    EXPECT_EQ(Thrown(job, plant), "Trying to assign job to non-mobile entity " + name);
    RestoreCoreLink link;
    EXPECT_EQ(Thrown(link, plant), "Unable to restore core link of non-mine");
    DirectToCommand move; // a plant takes one cell only, as its gathering point
    // Two waypoints are one more than a plant accepts, so this refusal is about their number and
    // not about the cells.
    Cell to[] = {Near(0), Near(1)};
    move.waypoints = Array<Cell, Strategy::Primitive>(to, 2);
    EXPECT_EQ(Thrown(move, plant), "Unable to direct " + name + " to destination");
}

TEST_F(ExecuteTest, AutomationMarksTheUnitChanged)
{
    auto unit = AddVehicle();
    unit->changeFlags = 0;
    // Neither starting value can pass for a result: the flags begin empty and the time begins
    // below zero, so the flag bit and the 0.0 afterwards must come from the event.
    unit->changeTime = -1.0f;
    LogChangeAutomation(unit, true);
    EXPECT_TRUE(unit->automated);
    EXPECT_NE(unit->changeFlags & 0x80u, 0u);
    EXPECT_EQ(unit->changeTime, 0.0f);
    EXPECT_NE(Find("Modified automation-state to true"), nullptr);
}

TEST_F(ExecuteTest, JobCommandOfAnUnknownCodeThrows)
{
    auto unit = AddVehicle();
    JobCommand event;
    // A well-formed code that belongs to no job. The error turns the number back into its four
    // letters.
    event.mobileTaskJob = static_cast<std::uint32_t>(Objects::MakeConstName("NONE"));
    EXPECT_EQ(Thrown(event, unit), "Unable to find job NONE");
}

// Covers three refusals and then a success. 5 lies outside the resource enumeration, Energy is a
// named value but has no coverage to change, and with Uranium the cell 10892 is out of range while
// cell 10 is taken.
TEST_F(ExecuteTest, ResourceCoverageRefusesWhatTheLookupWouldAssert)
{
    ResourceCoverageChange event;
    event.stackID = 10;
    event.newCoverage = 3;
    event.resource = 5;
    EXPECT_EQ(Thrown(event), "Unknown resource '<Invalid Enumeration Value>'");
    event.resource = Energy;
    EXPECT_EQ(Thrown(event), "Unknown resource 'Energy'");
    event.resource = Uranium;
    event.stackID = 10892;
    EXPECT_EQ(Thrown(event), "Invalid resource coverage cell 10892");
    event.stackID = 10;
    EXPECT_EQ(Thrown(event), "");
    EXPECT_EQ(Grid::Resource::Require("Uranium").coverage[10], 3);
    // The coverage belongs to the shared resource, not to this scene, so the changed cell is put
    // back for the tests that follow.
    Grid::Resource::Require("Uranium").coverage[10] = 0;
}

// SpawnKelmite reports its errors as DataConsistencyFault, so Thrown cannot catch them. Each try
// block adds a failure of its own in case the call returns normally.
TEST_F(ExecuteTest, SpawnKelmiteThrowsFaultsNotRoundExceptions)
{
    SpawnKelmite event;
    event.stackID = 0;
    event.layer = 40;
    try {
        event.Execute(ada);
        ADD_FAILURE() << "no throw";
    } catch (const Except::Program::DataConsistencyFault& e) {
        EXPECT_EQ(std::string(e.Message()),
                  "Targeted faction is not a kelmite faction: '" + std::string(Objects::DescribeFaction(ada.get()).c_str()) + "'");
    }
    // A real kelmite faction gets past the first check, so the same event now fails at the next
    // step, creating the kelmite at the location.
    auto swarm = std::make_shared<Kelmites::Faction>("swarm");
    try {
        event.Execute(swarm);
        ADD_FAILURE() << "no throw";
    } catch (const Except::Program::DataConsistencyFault& e) {
        EXPECT_EQ(std::string(e.Message()), "Failed to create kelmite at specified location");
    }
    // TryExecute logs a fault at kind 0, without a client.
    Records().clear();
    // TryExecute turns the same fault into a false return and exactly one log record, with the
    // faction's name put before the text.
    EXPECT_FALSE(event.TryExecute(swarm));
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].type.kind, 0);
    EXPECT_FALSE(Records()[0].withConnection);
    EXPECT_EQ(Records()[0].text, std::string(Objects::FactionName(swarm.get()).c_str()) +
                                     ": Failed to create kelmite at specified location");
}

// Sends the same failing event through LogFactionEvent twice, first with no client known for the
// faction and then with one. The text is the same both times; only the connection attached to the
// record differs.
TEST_F(ExecuteTest, FactionFailureReachesTheFactionsClientPrivately)
{
    // Declared first so that it is destroyed last: the peer keeps a pointer to it.
    TCP::Server service;
    auto peer = std::make_shared<TCP::Peer>(&service);
    auto client = std::make_shared<Network::Client>();
    client->peer = peer;
    client->faction = ada;
    auto event = std::make_shared<DestroyMarker>();
    TUniqueID::Generate(event->markerID);
    const std::string text = "ada: Marker " + std::string(event->markerID.ToString().c_str()) + " not found for destruction";

    // Without a client the line goes to nobody in particular.
    Records().clear();
    EXPECT_FALSE(LogFactionEvent(ada, event));
    const Record* r = Find(text);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->withConnection);

    Network::clientByFaction().Set(ada, client);
    EXPECT_EQ(Journal::GetFactionClient(ada), client);
    // Both runs log the same text, so without clearing, Find could return the first run's record,
    // which has no connection.
    Records().clear();
    EXPECT_FALSE(LogFactionEvent(ada, event));
    r = Find(text);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->withConnection);
    EXPECT_EQ(r->type.severity, Logging::Severity::NonFatalError);
    EXPECT_EQ(r->type.kind, 4);
    // An event that failed is not recorded: after two attempts the faction's strand is still
    // empty.
    EXPECT_EQ(GetFactionStrand(*ada).events.Count(), 0u);
}

TEST_F(ExecuteTest, EntityFailureIsLoggedWithTheEntity)
{
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    Records().clear();
    EXPECT_FALSE(LogEntityEvent(plant, std::make_shared<RestoreCoreLink>()));
    ASSERT_FALSE(Records().empty());
    // The text has no name in front, unlike a faction failure; the entity is attached to the
    // record instead.
    EXPECT_EQ(Records().back().text, "Unable to restore core link of non-mine");
    EXPECT_TRUE(Records().back().withEntity);
    EXPECT_EQ(Records().back().type.kind, 4);
    // As with factions, the failed event must not enter the entity's strand.
    EXPECT_EQ(GetEntityStrand(*plant).Count(), 0u);
}

// Records two live entities, removes them, and lets the records build them again under their old
// ids. Repeating a record and using unknown names must both be refused.
TEST_F(ExecuteTest, CreateEntityRebuildsARecordedStructureAndVehicle)
{
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    auto unit = AddVehicle();
    CreateEntity plantRecord(*plant);
    CreateEntity unitRecord(*unit);
    float time = 0.0f;
    // The ids have to be free again before the records run, since an id in use is refused, as the
    // repeated unit record shows further down.
    Objects::Remove(plant, Objects::RemovalType::Vanished, time, false, false);
    Objects::Remove(unit, Objects::RemovalType::Vanished, time, false, false);

    EXPECT_EQ(Thrown(plantRecord, ada), "");
    EXPECT_EQ(Thrown(unitRecord, ada), "");
    // The local pointer still holds the removed plant, so its id can be read, while the map
    // returns the newly built object.
    const auto again = Objects::idMap.Get(plant->id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again->GetTypeName().c_str()), "Vehicle Plant");
    EXPECT_EQ(again->location, Near(3));
    const auto vehicle = std::dynamic_pointer_cast<Objects::Vehicle>(Objects::idMap.Get(unit->id));
    ASSERT_NE(vehicle, nullptr);
    // Compared by address: the rebuilt vehicle must point to the very same part, not to an equal
    // copy.
    EXPECT_EQ(vehicle->turret, &Parts().terraformer);
    EXPECT_NE(Find("PureEntityDescriptor::Instantiate(" + std::string(unit->id.ToString().c_str()) + ")"), nullptr);

    // A second time the id is taken: refused before the insertion asserts.
    EXPECT_NE(Thrown(unitRecord, ada), "");
    // Names of no structure and no vehicle are refused before assembling asserts.
    CreateEntity unknown;
    unknown.descriptor = PureEntityDescriptor("Nothing", "Nowhere");
    // A fresh id, so that this refusal cannot be put down to an id already in use.
    TUniqueID::Generate(unknown.id);
    EXPECT_NE(Thrown(unknown, ada), "");
}

} // namespace
} // namespace JournalTest

namespace JournalTest {
namespace {

// Round trip of a job: register it, record it, empty the queue, then execute the record and expect
// the same job type at the same cell.
TEST_F(ExecuteTest, JobCommandRegistersTheRecordedJobAgain)
{
    auto unit = AddVehicle();
    const auto job = Objects::VehicleJob::FindJobPrototype(Objects::MakeConstName("DIGD"))->CreateBlank();
    job->Prepare(*unit);
    ASSERT_TRUE(unit->RegisterNewJob(job, Near(0)));
    LogJobCommandStart(unit, job, Near(0));
    const auto recorded = std::static_pointer_cast<JobCommand>(GetEntityStrand(*unit)[0]);
    // With the queue empty, the one task found after the replay can only have come from the
    // recorded event.
    unit->ClearAllTasks(false, "test");
    ASSERT_EQ(unit->myTasks.Count(), 0u);

    EXPECT_EQ(Thrown(*recorded, unit), "");
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    const Objects::MobileEntity::Task& task = unit->myTasks[0];
    ASSERT_NE(task.job, nullptr);
    EXPECT_EQ(task.job->GetTypeCode(), Objects::MakeConstName("DIGD"));
    EXPECT_EQ(task.LastFocus().cell, Near(0));
}

// Switching off works, while switching on is refused when the structure cannot work, and a refusal
// must leave it off.
TEST_F(ExecuteTest, EnableStructureSwitchesWhatCanWork)
{
    auto generator = AddStructure<Objects::Generator>(Near(1));
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    float time = 0.0f;
    // Forced, because the compound has no fuel and an ordinary switch-on would be refused, as the
    // second case shows. The first case needs a generator that is running.
    ASSERT_TRUE(generator->SetEnabled(true, time, {Objects::RefreshNetwork::No, Objects::Force::Yes,
                                                   Objects::SignalStructure::No}));
    // The order matters for the generator: the first case switches it off, and the second then
    // fails to switch it on again.
    const struct {
        std::shared_ptr<Objects::WorkingStructure> structure;
        bool doEnable;
        std::string thrown;
        bool enabledAfter;
    } cases[] = {
        {generator, false, "", false},
        {generator, true, "Cannot enable structure at this time", false}, // no fuel in the compound
        {plant, true, "Cannot enable structure at this time", false},     // nothing queued: not operational
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.structure->GetName().c_str());
        Records().clear();
        EnableStructure event;
        event.doEnable = c.doEnable;
        EXPECT_EQ(Thrown(event, std::shared_ptr<Objects::WorldEntity>(c.structure)), c.thrown);
        EXPECT_EQ(c.structure->isEnabled, c.enabledAfter);
        if (c.thrown.empty()) {
            EXPECT_NE(Find(std::string("Modified enabled-state ") + (c.doEnable ? "true" : "false")), nullptr);
        }
    }
}

} // namespace
} // namespace JournalTest

namespace JournalTest {
namespace {

// While the current task is locked, dropping, directing and assigning a job are all refused, each
// with its own text, and the queue keeps its single task. Clearing is the exception: it is
// accepted and takes effect later.
TEST_F(ExecuteTest, OrdersRefuseAQueueUnderWay)
{
    auto unit = AddVehicle();
    Cell to[] = {Near(0)};
    ASSERT_TRUE(unit->DirectTo(0, ArrayRef<Cell>(to, 1), false, false));
    // Locks the queue as if the task were being carried out; UnlockTasks at the end releases it.
    unit->LockedPeekTask();
    const std::string name = unit->GetName().c_str();

    ClearLastEntityCommand drop;
    EXPECT_EQ(Thrown(drop, unit), name + ": Failed to drop last command. Queue is locked");
    DirectToCommand move;
    Cell further = Near(1);
    move.waypoints = Array<Cell, Strategy::Primitive>(&further, 1);
    EXPECT_EQ(Thrown(move, unit), "Unable to direct " + name + " to destination");
    JobCommand job;
    const auto blank = Objects::VehicleJob::FindJobPrototype(Objects::MakeConstName("DIGD"))->CreateBlank();
    job.mobileTaskJob = static_cast<std::uint32_t>(blank->GetTypeCode());
    // The job is written straight into this memory, so the payload must first be given the size
    // the job reports. With a complete payload, the refusal below is down to the busy unit and not
    // to a broken record.
    job.jobPayload.SetSize(blank->GetSerialSize(false));
    ASSERT_TRUE(SerializeToMemory(*blank, job.jobPayload.pointer(),
                                  static_cast<ISerializable::serial_size_t>(job.jobPayload.Count()), false, nullptr));
    EXPECT_EQ(Thrown(job, unit), "Trying to assign job to busy entity " + name);
    EXPECT_EQ(unit->myTasks.Count(), 1u);

    // A clear while locked waits for the unlock; the queue then reads as empty to a drop.
    ClearEntityCommands clear;
    EXPECT_EQ(Thrown(clear, unit), "");
    EXPECT_EQ(Thrown(drop, unit), name + ": Failed to drop last command. Queue is empty");
    // Only now is the postponed clear completed, and the moving order is gone.
    unit->UnlockTasks();
    EXPECT_EQ(unit->myTasks.Count(), 0u);
}


// One event object is executed twice. The first run removes the only attack order, so the second
// must report an empty queue rather than pass silently.
TEST_F(ExecuteTest, ATowersSecondDropFindsItsQueueEmpty)
{
    auto tower = AddTower(Parts().cannon, Cell{site, 0});
    ASSERT_TRUE(tower->QueueAttack(Near(0), false));
    ClearLastEntityCommand drop;
    EXPECT_EQ(Thrown(drop, tower), "");
    EXPECT_TRUE(tower->attackQueue.IsEmpty());
    EXPECT_EQ(Thrown(drop, tower), std::string(tower->GetName().c_str()) + ": Failed to drop last command. Queue is empty");
}

TEST_F(ExecuteTest, ProductionItemsAreDroppedByTheirIds)
{
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    auto unit = AddVehicle();
    const std::vector<TUniqueID> items = Queue(*plant, 2);
    TUniqueID unknown;
    TUniqueID::Generate(unknown);
    const std::string plantName = plant->GetName().c_str();
    const std::string unknownText = unknown.ToString().c_str();
    // The ids stand in queue order with a space between them, as the abort error lists them. On an
    // empty queue this whole part is left out.
    const std::string list = " (active jobs are " + std::string(items[0].ToString().c_str()) + " " +
                             items[1].ToString().c_str() + ")";
    const struct {
        const char* name;
        bool abort; ///< ConstructionAbort, else DropEntityProduction
        std::shared_ptr<Objects::WorldEntity> target;
        TUniqueID task;
        std::string thrown;
        // Items left after the case. All cases work on one queue, so the order counts: it stays at
        // 2 through the refusals, drops to 1 when the second item goes, then to 0 when the first
        // is aborted.
        std::uint64_t left;
    } cases[] = {
        {"abort of an unknown id lists the queue", true, plant, unknown,
         "Tried to abort non-existend construction-plant job '" + unknownText + "' on plant entity" + list, 2},
        {"abort on a unit", true, unit, items[0], "Tried to abort construction-plant job on non-plant entity ", 2},
        {"drop of an unknown id", false, plant, unknown,
         "Failed KOto remove production task '" + unknownText + "' from " + plantName, 2},
        {"drop on a unit", false, unit, items[0],
         "Trying to drop production task from non-producer entity " + std::string(unit->GetName().c_str()), 2},
        {"drop of the second item", false, plant, items[1], "", 1},
        {"abort of the first item", true, plant, items[0], "", 0},
        {"abort on an empty queue lists nothing", true, plant, items[0],
         "Tried to abort non-existend construction-plant job '" + std::string(items[0].ToString().c_str()) +
             "' on plant entity",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Records().clear();
        std::string thrown;
        if (c.abort) {
            ConstructionAbort event;
            event.taskID = c.task;
            thrown = Thrown(event, c.target);
        } else {
            DropEntityProduction event;
            event.taskID = c.task;
            thrown = Thrown(event, c.target);
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(plant->queue.Count(), c.left);
        const std::string aborted = "Aborted construction job " + std::string(c.task.ToString().c_str());
        // The abort line must appear for a successful abort and in no other case; a successful
        // drop does not log it.
        EXPECT_EQ(Find(aborted) != nullptr, c.abort && c.thrown.empty());
    }
}

// The event carries both ids and the queue position, so the replay must reproduce them instead of
// choosing new ones. The variants after it change one thing each and are refused.
TEST_F(ExecuteTest, NewProductionQueuesTheRecordedUnitUnderTheRecordedIds)
{
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    const std::vector<TUniqueID> first = Queue(*plant, 1);
    NewEntityProduction event;
    TUniqueID::Generate(event.taskID);
    TUniqueID::Generate(event.entityID);
    event.descriptor = PureEntityDescriptor(Parts().heavyBase.name, Parts().radar.name);
    // Position 0 puts the new item ahead of the one already queued, which moves to index 1.
    event.mobileProducerProductionTaskAt = 0;
    EXPECT_EQ(Thrown(event, plant), "");
    ASSERT_EQ(plant->queue.Count(), 2u);
    EXPECT_EQ(plant->queue[0].id, event.taskID); // at the recorded position
    EXPECT_EQ(plant->queue[0].entity->id, event.entityID);
    EXPECT_EQ(plant->queue[1].id, first[0]);
    // A disabled plant is switched on: here the compound cannot supply it, so it says so.
    const Strings texts = Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("Cannot enable: Insufficient resource supply in compound", 0) == 0;
    }));

    const std::string plantName = plant->GetName().c_str();
    auto unit = AddVehicle();
    NewEntityProduction toUnit = event;
    EXPECT_EQ(Thrown(toUnit, unit), "Trying to assign production task to non-producer entity " + std::string(unit->GetName().c_str()));
    NewEntityProduction structure = event;
    structure.descriptor = PureEntityDescriptor("Vehicle Plant", "");
    // Finding the text at index 0 with rfind is a prefix test; whatever the message adds after the
    // name is not compared.
    EXPECT_EQ(Thrown(structure, plant).rfind("Expected mobile entity being produced by " + plantName + ", but got Vehicle Plant", 0), 0u);
    NewEntityProduction unproducible = event;
    unproducible.descriptor = PureEntityDescriptor(Parts().hoverbase.name, Parts().missileLauncher.name);
    EXPECT_EQ(Thrown(unproducible, plant), "Failed to enqueue production task");
    // Still the two items from before: none of the refused variants was queued.
    EXPECT_EQ(plant->queue.Count(), 2u);
}

// An entity id in a choice may name something that cannot be deployed. A unit then carries on with
// the plain pick, while a store reports an error and keeps what it holds.
TEST_F(ExecuteTest, AChoiceNamingAStructureDeploysNothing)
{
    Rules::ServerChoices rules;
    // Puts the rules in force for this test only. They are declared before it and so outlive it.
    Objects::ScopedChoiceRules install{rules};
    auto unit = AddVehicle();
    auto plant = AddStructure<Objects::VehiclePlant>(Near(0));
    // One point below full health gives the repair something to do.
    plant->health = plant->GetMaxHealth() - 1;

    // A unit's repair pick naming the damaged plant goes on as a pick without a deployed unit.
    ChoiceIntersection repair;
    repair.entityID = plant->id;
    repair.directMode = Rules::ChoiceMode::Repair;
    repair.location = Near(0);
    EXPECT_EQ(Thrown(repair, unit), "");
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    EXPECT_EQ(unit->myTasks[0].job->GetTypeCode(), Objects::MakeConstName("REPA"));

    // A store's pick naming a structure checks nothing out: its unit stays stored.
    auto store = AddStructure<Objects::VehicleStore>(Near(2));
    // Built directly rather than with AddVehicle, so it goes into the store without having stood
    // on the grid, and the check at the end can tell that it was not deployed.
    auto kept = std::make_shared<Objects::Vehicle>(ada, Near(1), &Parts().hoverbase, &Parts().cannon);
    kept->health = kept->GetMaxHealth();
    float time = 0.0f;
    ASSERT_TRUE(store->TryStore(kept, time));
    ChoiceIntersection checkout;
    checkout.entityID = plant->id;
    checkout.location = Near(1);
    // Nothing follows "while deploying", because the id named a structure and no unit was picked
    // for deployment.
    EXPECT_EQ(Thrown(checkout, store), "Unable to handle choice intersection of " + std::string(store->GetName().c_str()) +
                                           " with " + Near(1).ToString().c_str() + " in mode 0, while deploying ");
    EXPECT_TRUE(store->HasStoredLocally(kept));
    EXPECT_FALSE(kept->isInsertedIntoGrid);

    // A mode the rules cannot read is refused before it reaches them.
    repair.directMode = 0x10007;
    EXPECT_NE(Thrown(repair, unit), "");
    // The repair task from the first pick is still the only one; the refused choice neither adds
    // to the queue nor clears it.
    EXPECT_EQ(unit->myTasks.Count(), 1u);
}
} // namespace
} // namespace JournalTest
