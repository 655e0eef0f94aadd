// orderReceivers_test.cpp - the entity order receivers over a unit, a plant, a mine, a tower and a
// hangar holding units: one table of orders, each row an order on one entity by one sender in one
// phase, with the unit's queue and planned layer set, and what comes of it: the journal's record,
// the private refusal the sender receives over loopback, and whether the sender is kicked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/journal/events.h"
#include "server/journal/round.h"
#include "server/session/orderReceivers.h"
#include "server/session/receivers.h"
#include "shared/objects/choice.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobs.h"
#include "shared/objects/production.h"
#include "shared/objects/removalType.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/choices.h"
#include "shared/rules/combat.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/server/session/privateLines.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
using Fine = GridSetup<6>::CellIdI;
using Entity = std::shared_ptr<Objects::WorldEntity>;
using Order = std::function<void(const TUniqueID&, TCP::Peer*)>;
using Phase = RuntimeConfig::Phase;
using Strings = std::vector<std::string>;
using OrdersTest::Mark;
using OrdersTest::PrivateSince;

/// The entity a row commands.
enum class Target { Unit, Foreign, Plant, Mine, Tower, Hangar, Stored, Spare, Port };
/// Who sends it: ada's player, a spectator, or a newcomer of ada's joined for the row alone.
enum class From { Player, Spectator, Newcomer };

/// One order and what must come of it; the setters name the row's columns.
struct Row {
    Row(std::string rowName, Order rowOrder) : name(std::move(rowName)), order(std::move(rowOrder)) {}

    Row& On(Target t) { return target = t, *this; }
    Row& In(Phase p) { return phase = p, *this; }
    Row& By(From f) { return from = f, *this; }
    Row& Queued(std::uint32_t n) { return queued = n, *this; }
    Row& AtLayer(std::int32_t l) { return layer = l, *this; }
    Row& Records(std::string e) { return event = std::move(e), *this; }
    Row& Refused(Strings lines) { return refusals = std::move(lines), *this; }
    Row& Says(Strings lines) { return about = std::move(lines), *this; }
    Row& Kicks() { return kicked = true, *this; }
    Row& Adds(std::int32_t n) { return tasksAdded = n, *this; }
    Row& Also(std::function<void()> check) { return also = std::move(check), *this; }

    std::string name;
    Order order;
    Target target = Target::Unit;
    Phase phase = Phase::CommandPhase;
    From from = From::Player;
    std::uint32_t queued = 0; ///< tasks in the unit's queue before the order
    std::int32_t layer = 0;   ///< the unit's planned layer
    std::string event;        ///< what the journal holds for the entity (Describe); empty: nothing
    Strings refusals;         ///< the private lines naming the sender, in order
    Strings about;            ///< then the lines the object model logs on the entity (their ends)
    bool kicked = false;
    std::int32_t tasksAdded = 0; ///< change of the unit's queue
    std::function<void()> also;  ///< a further check of the row's effect
};

/// The journal's record, with what the kinds carry that the rows check.
std::string Describe(const Journal::Round::Event& e)
{
    std::string text = e.GetKindName();
    if (const auto* job = dynamic_cast<const Journal::Round::JobCommand*>(&e)) {
        const Cell& focus = job->mobileTaskFocus;
        text += focus == Cell::Invalid ? " no focus" : " focus " + std::to_string(focus.height);
    }
    if (const auto* destroy = dynamic_cast<const Journal::Round::DestroyEntity*>(&e)) {
        const auto type = static_cast<Objects::RemovalType>(destroy->type);
        text += std::string(" ") + Objects::RemovalTypeToString(type).c_str();
    }
    if (const auto* enable = dynamic_cast<const Journal::Round::EnableStructure*>(&e))
        text += enable->doEnable ? " on" : " off";
    if (const auto* choice = dynamic_cast<const Journal::Round::ChoiceIntersection*>(&e))
        text += choice->entityID == TUniqueID{} ? " alone" : " deploying";
    return text;
}

class EntityOrders : public SessionTest::SessionScene {
protected:
    EntityOrders() : combatScope(combat), choicesScope(choices)
    {
        // Routes here cross the whole planet: no zone may be left narrowed by an earlier scene.
        EXPECT_EQ(Game::empZoneMask, 0xFFFF);
        Objects::GetRuleValues().unitLimitEnabled = false; // a checkout counts against no limit
        Receiver::InstallReceivers();
        Journal::Round::ClearRound();
        for (const auto& f : {ada, bob})
            f->sight->knownWorld.CopyFrom(Grid::world);
        unit = AddVehicle(ada, Near(0));
        foreign = AddVehicle(bob, Near(1));
        plant = Add(Objects::VehiclePlant::Prototype(), Cell{site, 0});
        mine = Add(Objects::Mine::Prototype(), Near(2));
        tower = Place(std::make_shared<Objects::Tower>(ada, Near(3), Parts().cannon));
        hangar = std::static_pointer_cast<Objects::VehicleStore>(Add(Objects::VehicleStore::Prototype(), Near(4)));
        stored = Store();
        spare = Store();
        port = Place(std::make_shared<Objects::NexusPort>(ada, Cell{site + 300, 0}));
        playerRecord = Join(ada, &playerClient);
        player = playerRecord->peer.lock();
        spectator = Join(nullptr, &spectatorClient);
        // Each client's first private line is its connection's: received before the rows count theirs.
        for (const auto* c : {playerClient, spectatorClient})
            EXPECT_TRUE(PumpUntil([&] { return PrivateMessages(*c) == Strings{"Client connected"}; }));
    }
    ~EntityOrders() override
    {
        Journal::Round::ClearRound();
        Objects::GetRuleValues().unitLimitEnabled = true;
    }

    static Cell Near(std::uint32_t k) { return Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[k], 0}; }

    std::shared_ptr<Objects::Vehicle> AddVehicle(const std::shared_ptr<Objects::Faction>& owner, const Cell& at)
    {
        auto v = std::make_shared<Objects::Vehicle>(owner, at, &Parts().heavyBase, &Parts().terraformer);
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), time, false, true);
        return v;
    }
    /// A structure of ada's made like prototype, in the world at the cell.
    Entity Add(const std::shared_ptr<Objects::Structure>& prototype, const Cell& at)
    {
        return Place(std::static_pointer_cast<Objects::Structure>(prototype->Instantiate(ada, at, 0.0f)));
    }
    Entity Place(const std::shared_ptr<Objects::Structure>& s)
    {
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), time, true, true);
        return s;
    }
    /// A hoverbase with a cannon (no terrain tool), kept in the hangar.
    std::shared_ptr<Objects::Vehicle> Store()
    {
        auto v = std::make_shared<Objects::Vehicle>(ada, hangar->location, &Parts().hoverbase, &Parts().cannon);
        v->health = v->GetMaxHealth();
        float time = 0.0f;
        EXPECT_TRUE(hangar->TryStore(v, time));
        return v;
    }

    Entity Of(Target t) const
    {
        switch (t) {
        case Target::Unit: return unit;
        case Target::Foreign: return foreign;
        case Target::Plant: return plant;
        case Target::Mine: return mine;
        case Target::Tower: return tower;
        case Target::Hangar: return hangar;
        case Target::Stored: return stored;
        case Target::Spare: return spare;
        case Target::Port: return port;
        }
        return nullptr;
    }

    static std::string Journalled(const Objects::WorldEntity& e)
    {
        const Journal::Round::EntityStrand& strand = Journal::Round::GetEntityStrand(e);
        std::string out;
        for (std::uint64_t i = 0; i < strand.Count(); ++i)
            out += (i ? ", " : "") + Describe(*strand[i]);
        return out;
    }
    /// The private control messages a client has received, prefix taken off.
    static Strings PrivateMessages(const SessionTest::ScriptedClient& client)
    {
        static const std::string prefix = "[private] ";
        Strings out;
        for (const auto& line : client.Received<Protocol::Send::ControlMessage>()) {
            const std::string text = line->text.c_str();
            if (text.rfind(prefix, 0) == 0)
                out.push_back(text.substr(prefix.size()));
        }
        return out;
    }

    /// What the client received from index from on, up to a private line logged now: the
    /// stream keeps the order, so that is all the row made.
    Strings ReceivedUpToProbe(const SessionTest::ScriptedClient& client, TCP::Peer& peer, std::size_t from)
    {
        static const std::string probe = "end of the row";
        Network::LogPeer({Logging::Severity::NonFatalError, 4}, StringTemplate<char>(probe.c_str()), peer);
        EXPECT_TRUE(PumpUntil([&] {
            const Strings got = PrivateMessages(client);
            return got.size() > from && got.back() == probe;
        }));
        Strings got = PrivateMessages(client);
        if (got.size() <= from)
            return got;
        got.pop_back();
        return Strings(got.begin() + static_cast<std::ptrdiff_t>(from), got.end());
    }

    /// The state every row starts from: nothing journalled, the unit idle and automated, nobody asleep.
    void Settle()
    {
        RuntimeConfig::phase.store(Phase::CommandPhase);
        Journal::Round::ClearRound();
        if (unit->isInserted)
            unit->ClearAllTasks(false, "test");
        unit->automated = true;
        unit->sleeping = false;
        tower->sleeping = false;
    }

    void Run(const Row& row)
    {
        SCOPED_TRACE(row.name);
        Settle();
        SessionTest::ScriptedClient* client = row.from == From::Player ? playerClient : spectatorClient;
        std::shared_ptr<TCP::Peer> peer = row.from == From::Player ? player : spectator->peer.lock();
        if (row.from == From::Newcomer)
            peer = Join(ada, &client)->peer.lock();
        for (std::uint32_t i = 0; i < row.queued; ++i)
            unit->RegisterNewJob(std::make_shared<Objects::VehicleJob::BuildHorizontalWall>(*unit), std::nullopt);
        const Cell home = unit->location;
        unit->SetLocation(Cell{home.stackID, row.layer}); // the planned layer, without moves queued
        const Entity e = Of(row.target);
        const std::size_t received = PrivateMessages(*client).size();
        const std::size_t playerReceived = PrivateMessages(*playerClient).size();
        const std::size_t mark = Mark();
        RuntimeConfig::phase.store(row.phase);

        row.order(e->id, peer.get());

        RuntimeConfig::phase.store(Phase::CommandPhase);
        unit->SetLocation(home);
        EXPECT_EQ(Journalled(*e), row.event);
        EXPECT_EQ(PrivateSince(mark), row.refusals);
        EXPECT_EQ(unit->myTasks.Count(), row.queued + row.tasksAdded);
        if (row.kicked) {
            // The transport closes the socket before its writer sends what is queued: the kicked
            // sender never receives its line, only the end of the connection.
            EXPECT_TRUE(PumpUntil([&] { return !client->IsConnected(); }));
            Network::clientByFaction().Set(ada, playerRecord); // ada's lines go to the player again
        } else {
            // Each refusal reaches the sender as a private control message, then what the object
            // model says about the entity reaches its owner's client; nothing else does.
            const Strings fresh = ReceivedUpToProbe(*client, *peer, received);
            ASSERT_EQ(fresh.size(), row.refusals.size() + row.about.size()) << ::testing::PrintToString(fresh);
            for (std::size_t i = 0; i < row.refusals.size(); ++i)
                EXPECT_EQ(fresh[i], row.refusals[i]);
            for (std::size_t i = 0; i < row.about.size(); ++i) {
                const std::string& line = fresh[row.refusals.size() + i];
                EXPECT_TRUE(line.ends_with(": " + row.about[i])) << line;
            }
            if (client != playerClient) {
                EXPECT_EQ(ReceivedUpToProbe(*playerClient, *player, playerReceived), Strings{});
            }
            EXPECT_TRUE(peer->IsConnected());
        }
        if (row.also)
            row.also();
    }

    Rules::ServerCombat combat;
    Objects::ScopedCombatRules combatScope;
    Rules::ServerChoices choices;
    Objects::ScopedChoiceRules choicesScope;
    std::shared_ptr<Objects::Vehicle> unit, foreign, stored, spare;
    Entity plant, mine, tower, port;
    std::shared_ptr<Objects::VehicleStore> hangar;
    SessionTest::ScriptedClient* playerClient = nullptr;
    SessionTest::ScriptedClient* spectatorClient = nullptr;
    std::shared_ptr<Network::Client> playerRecord, spectator;
    std::shared_ptr<TCP::Peer> player;
};

// ---- the messages, one per handler, for an entity id ----
Order Id(void (*handler)(Package::Native<TUniqueID>*, TCP::Peer*))
{
    return [handler](const TUniqueID& id, TCP::Peer* peer) {
        Package::Native<TUniqueID> m(id);
        handler(&m, peer);
    };
}
Order Flag(void (*handler)(Protocol::EntityStateUpdate*, TCP::Peer*), bool value)
{
    return [handler, value](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::EntityStateUpdate m;
        m.id = id;
        m.value = value;
        handler(&m, peer);
    };
}
Order Enable(bool on)
{
    return [on](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::EnableStructure m;
        m.id = id;
        m.enable = on;
        Receiver::EnableStructure(&m, peer);
    };
}
Order Begin(std::vector<std::uint8_t> codes)
{
    return [codes](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::ConstructionBegin m;
        m.id = id;
        m.parameters.SetSize(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i)
            m.parameters[i] = static_cast<Protocol::ConstName>(codes[i]);
        Receiver::ConstructionBegin(&m, peer);
    };
}
Order Abort()
{
    return [](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::ConstructionAbort m;
        m.id = id;
        Receiver::ConstructionAbort(&m, peer);
    };
}
/// flags: bit 0 left click, bit 1 detailed path.
Order Direct(std::vector<Cell> cells, unsigned mode = 0, unsigned flags = 0)
{
    return [cells, mode, flags](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::EntityDirectCommand m;
        m.id = id;
        m.mode = static_cast<unsigned short>(mode);
        m.flags = static_cast<unsigned char>(flags);
        m.cells.SetSize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            m.cells[i] = cells[i];
        Receiver::DirectEntity(&m, peer);
    };
}
/// A choice at a cell; deploying names the unit to deploy (looked up when the order is sent).
Order Choose(std::function<Cell()> cell, std::function<Entity()> deploying = nullptr)
{
    return [cell, deploying](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::ChoiceIntersection m;
        m.id = id;
        m.cell.cell = cell();
        if (deploying)
            m.deploying.Select<1>() = deploying()->id;
        Receiver::ChoiceIntersection(&m, peer);
    };
}
Order Job(std::uint8_t code, std::uint8_t data = 0)
{
    return [code, data](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::StandardJob m;
        m.id = id;
        m.job = static_cast<Protocol::ConstName>(code);
        m.parameter = static_cast<Protocol::ConstName>(data);
        Receiver::StandardJob(&m, peer);
    };
}
Order Terrain(std::vector<Fine> cells, unsigned mode = 4)
{
    return [cells, mode](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::TerrainMod m;
        m.id = id;
        m.mode = static_cast<unsigned short>(mode);
        m.cells.SetSize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            m.cells[i] = cells[i];
        Receiver::TerrainMod(&m, peer);
    };
}

/// Every handler once, named; each has content it would act on, so a guard that let it through
/// would change the row's lines or records.
std::vector<std::pair<std::string, Order>> EveryHandler(const Cell& to)
{
    return {{"remove", Id(&Receiver::RemoveEntity)},
            {"core link", Id(&Receiver::RestoreCoreLink)},
            {"choice", Choose([to] { return to; })},
            {"direct", Direct({to})},
            {"drop last", Id(&Receiver::DropLastTask)},
            {"drop all", Id(&Receiver::DropAllTasks)},
            {"standard job", Job(19)},
            {"terrain", Terrain({Fine{100, 0}})},
            {"production", Begin({1, 2})},
            {"abort", Abort()},
            {"enable", Enable(false)},
            {"automate", Flag(&Receiver::Automate, false)},
            {"sleep", Flag(&Receiver::Sleep, true)}};
}

TEST_F(EntityOrders, EachOrderByEntityPhaseSenderQueueAndLayer)
{
    EXPECT_FALSE(Network::CanControl(spectator, *unit)); // a client without faction controls nothing
    const Cell to = Near(5);
    const Cell bad{to.stackID, 16};
    const std::string badText = bad.ToString().c_str();
    const auto at = [](Cell c) { return [c] { return c; }; };
    constexpr unsigned attack = 8; // the direct mode of an attack
    const auto nameOf = [](const Entity& e) { return std::string(e->GetName().c_str()); };
    // The first cell the hangar offers for its unit.
    const auto hangarExit = [this] {
        Objects::ChoiceList offered;
        Objects::GetChoices(hangar, stored, 0, offered);
        EXPECT_FALSE(offered.empty());
        return offered.empty() ? Cell::Invalid : offered.front().cell;
    };
    // The abort names the plant's first production item, as the client does.
    const Order abortFirst = [this](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::ConstructionAbort m;
        m.id = id;
        const Objects::MobileEntityProducer* producer = plant->AsMobileEntityProducer();
        ASSERT_TRUE(producer && producer->queue.Count() > 0);
        m.item = producer->queue[0].id;
        Receiver::ConstructionAbort(&m, peer);
    };
    std::vector<Row> rows;

    // The guards come first: outside the command phase, for a spectator, for another faction.
    for (const Phase phase :
         {Phase::KelmiteCommandPhase, Phase::StructurePhase, Phase::MovementPhase, Phase::KelmitePhase})
        for (const auto& [name, order] : EveryHandler(to))
            rows.push_back(Row(name + " in " + RuntimeConfig::PhaseName(phase), order)
                               .In(phase)
                               .Refused({std::string("Cannot issue commands in current phase (") +
                                         RuntimeConfig::PhaseName(phase) + ")"}));
    for (const auto& [name, order] : EveryHandler(to)) {
        rows.push_back(Row(name + " by a spectator", order).By(From::Spectator).Refused({"Access denied"}));
        rows.push_back(Row(name + " of bob's unit", order).On(Target::Foreign).Refused({"Access denied"}));
    }

    const std::vector<Row> cases = {
        // automation and sleep: only a change is recorded
        Row("automation repeated", Flag(&Receiver::Automate, true)),
        Row("automation changed", Flag(&Receiver::Automate, false)).Records("ChangeAutomation"),
        Row("automation of a plant", Flag(&Receiver::Automate, false))
            .On(Target::Plant)
            .Refused({"Tried to automate immobile entity"}),
        Row("sleep repeated", Flag(&Receiver::Sleep, false)),
        Row("sleep of a unit", Flag(&Receiver::Sleep, true)).Records("ChangeSleep"),
        Row("sleep of a tower", Flag(&Receiver::Sleep, true)).On(Target::Tower).Records("ChangeSleep"),
        // structures
        Row("disable a plant", Enable(false)).On(Target::Plant).Records("EnableStructure off"),
        Row("enable a unit", Enable(true)).Refused({"Tried to enable/disable entity that is not a working structure"}),
        Row("core link of a unit", Id(&Receiver::RestoreCoreLink)).Refused({"Invalid operation on entity"}),
        Row("core link of a mine", Id(&Receiver::RestoreCoreLink)).On(Target::Mine).Records("RestoreCoreLink"),
        Row("production on a plant", Begin({Parts().hoverbase.id, Parts().cannon.id}))
            .On(Target::Plant)
            .Records("NewEntityProduction")
            .Says({"Cannot enable: Insufficient resource supply in compound (lacking Minerals Energy)"}),
        Row("abort of the plant's first item", abortFirst).On(Target::Plant).Records("ConstructionAbort"),
        Row("abort on a unit", Abort()).Refused({"Tried to abort construction-plant job on non-plant entity "}),
        Row("production on a mine", Begin({1}))
            .On(Target::Mine)
            .Refused({"Tried to issue construction job on incompatible entity"}),
        Row("production without a type code", Begin({}))
            .On(Target::Plant)
            .Refused({"Construction order names no type"}),
        // drops
        Row("drop on a mine", Id(&Receiver::DropLastTask))
            .On(Target::Mine)
            .Refused({"Tried to drop command on incompatible entity"}),
        Row("clear on a mine", Id(&Receiver::DropAllTasks))
            .On(Target::Mine)
            .Refused({"Tried to drop commands of incompatible entity"}),
        Row("drop on an idle tower", Id(&Receiver::DropLastTask)).On(Target::Tower),
        Row("clear on an idle unit", Id(&Receiver::DropAllTasks)),
        Row("drop the last of two tasks", Id(&Receiver::DropLastTask))
            .Queued(2)
            .Records("ClearLastEntityCommand")
            .Adds(-1),
        Row("clear three tasks", Id(&Receiver::DropAllTasks)).Queued(3).Records("ClearEntityCommands").Adds(-3),
        // direct orders
        Row("direct a unit to its neighbour", Direct({to})).Records("DirectToCommand").Adds(1).Also([this, to] {
            EXPECT_EQ(unit->GetPlannedLocation(), to);
        }),
        Row("direct to an invalid cell", Direct({to, bad})).Refused({"Parameter fault (" + badText + ")"}),
        Row("direct in an unknown mode", Direct({to}, 5)).Records("DirectToCommand"),
        Row("direct a mine", Direct({to}))
            .On(Target::Mine)
            .Says({"Unable to direct " + nameOf(mine) + " to destination"}),
        Row("direct a plant", Direct({to})).On(Target::Plant).Records("DirectToCommand"),
        Row("direct a tower to move", Direct({to}))
            .On(Target::Tower)
            .Says({"Unable to direct " + nameOf(tower) + " to destination"}),
        Row("direct a tower's attack", Direct({to}, attack, 1)).On(Target::Tower).Records("DirectToCommand"),
        // choices
        Row("choice at an invalid cell", Choose(at(bad))).Refused({"Parameter fault"}),
        Row("hangar choice without a unit", Choose(at(to))).On(Target::Hangar).Refused({"No unit to deploy"}),
        Row("hangar deploying another faction's unit", Choose(at(to), [this] { return foreign; }))
            .On(Target::Hangar)
            .Refused({"Invalid unit to deploy"}),
        Row("hangar deploying a unit it does not keep", Choose(at(to), [this] { return unit; }))
            .On(Target::Hangar)
            .Refused({"Invalid unit to deploy"}),
        Row("unit deploying another faction's unit", Choose(at(to), [this] { return foreign; }))
            .Refused({"Invalid unit to deploy"}),
        // standard jobs: capability, queue, layers
        Row("job of a plant", Job(19))
            .On(Target::Plant)
            .Refused({"Tried to issue mobile entity job on non-vehicle entity"}),
        Row("wall of a cannon", Job(19))
            .On(Target::Stored)
            .Refused({"This mobile entity cannot perform the requested operation"}),
        Row("16th task", Job(19)).Queued(15).Records("JobCommand no focus").Adds(1),
        Row("17th task", Job(19)).Queued(16).Refused({"Max queue length (16) reached. Task rejected"}),
        Row("wall up below the top", Job(20)).AtLayer(14).Records("JobCommand focus 15").Adds(1),
        Row("wall up on the top", Job(20)).AtLayer(15).Refused({"Cannot build wall on top layer"}),
        Row("dig down above the bottom", Job(23)).AtLayer(-15).Records("JobCommand focus -16").Adds(1),
        Row("dig down on the bottom", Job(23)).AtLayer(-16).Refused({"Bottom layer reached. Cannot dig any further"}),
        Row("construct a mine", Job(22, Objects::TypeCode::Mine)).Records("JobCommand focus 0").Adds(1),
        Row("road above the bottom", Job(21)).AtLayer(-15).Records("JobCommand no focus").Adds(1),
        Row("road on the bottom", Job(21)).AtLayer(-16).Refused({"Cannot build road on bottom layer"}),
        // terrain
        Row("terrain of a plant", Terrain({Fine{100, 0}}))
            .On(Target::Plant)
            .Refused({"Tried to issue vehicle job on non-vehicle entity"}),
        Row("terrain of a cannon", Terrain({Fine{100, 0}}))
            .On(Target::Stored)
            .Refused({"This vehicle cannot shape terrain"}),
        Row("terrain on a full queue", Terrain({Fine{100, 0}}))
            .Queued(16)
            .Refused({"Max queue length (16) reached. Task rejected"}),
        Row("terrain with one invalid cell", Terrain({Fine{100, 0}, Fine{43562, 0}, Fine{101, 0}}))
            .Refused({"Parameter fault"}),
        Row("terrain on the grid's last cell and bottom layer", Terrain({Fine{100, 0}, Fine{43561, -16}, Fine{101, 0}}))
            .Records("JobCommand no focus")
            .Adds(1),
        // removal of what cannot be removed
        Row("remove a controlled Nexus port", Id(&Receiver::RemoveEntity))
            .On(Target::Port)
            .Refused({"Cannot remove an indestructible entity"})
            .Also([this] { EXPECT_TRUE(port->isInserted); }),
        // these change the scene, so they come last
        Row("hangar deploying its own unit", Choose(hangarExit, [this] { return stored; }))
            .On(Target::Hangar)
            .Records("ChoiceIntersection deploying")
            .Also([this] {
                EXPECT_FALSE(hangar->HasStoredLocally(stored));
                EXPECT_TRUE(stored->isInsertedIntoGrid);
            }),
        Row("remove a stored unit", Id(&Receiver::RemoveEntity))
            .On(Target::Spare)
            .Records("DestroyEntity DestroyedInStorage"),
        // the kicks, each of a newcomer
        Row("unknown job code", Job(99)).By(From::Newcomer).Refused({"Illegal job name #99"}).Kicks(),
        Row("unknown structure type", Job(22, 0xFE))
            .By(From::Newcomer)
            .Refused({"Unable to construct structure type"})
            .Kicks(),
        Row("remove a placed unit", Id(&Receiver::RemoveEntity)).Records("DestroyEntity ControlledExplosion"),
    };
    rows.insert(rows.end(), cases.begin(), cases.end());

    for (const Row& row : rows)
        Run(row);
}

} // namespace
