// commands_test.cpp - the entity order receivers over a unit, a plant, a mine, a tower and a
// hangar holding a unit: phase, access, the checks of each order and what the journal records.
// The receivers are called directly with the peers of scripted clients joined to the session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/journal/events.h"
#include "server/journal/round.h"
#include "server/network/commands.h"
#include "server/network/receivers.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobs.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/combat.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/server/orders/privateLines.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
using Entity = std::shared_ptr<Objects::WorldEntity>;
using Order = std::function<void(const TUniqueID&, TCP::Peer*)>;
using Strings = std::vector<std::string>;
using OrdersTest::Mark;
using OrdersTest::PrivateSince;

// Drives the order receivers by hand on a small scene and watches two outputs: the private lines
// written since a mark, and the journal strand of the entity the order names. The fixture gives
// the faction ada a unit, a plant, a mine, a tower and a hangar with a stored unit, and bob one
// foreign unit. Small factories turn a receiver into an Order, a closure taking an entity id and a
// peer, so the tests can run tables of orders through one loop. Phase, journal and task queues
// outlast a single order, which is why the tests take a fresh mark and clear the journal between
// cases that reuse an entity.
class EntityOrders : public SessionTest::SessionScene {
protected:
    // The scope is built from combat, which works because combat is declared before it. The body
    // installs the receivers and empties the journal before it inserts entities, and joins the
    // player last.
    EntityOrders() : combatScope(combat)
    {
        // Routes here cross the whole planet: no zone may be left narrowed by an earlier scene.
        EXPECT_EQ(Game::empZoneMask, 0xFFFF);
        Receiver::InstallReceivers();
        // The journal is shared by the whole process, so entries left by an earlier test would
        // otherwise show up in Kinds and in the strand counts.
        Journal::Round::ClearRound();
        for (const auto& f : {ada, bob})
            f->sight->knownWorld.CopyFrom(Grid::world);
        // The entities are spread over different cells: the plant stands on the site itself and
        // the others on neighbours 0 to 4. Neighbour 5 stays free, and the tests use it as the
        // target cell and for the nexus port.
        unit = AddVehicle(ada, Near(0));
        foreign = AddVehicle(bob, Near(1));
        plant = Add(Objects::VehiclePlant::Prototype(), Cell{site, 0});
        mine = Add(Objects::Mine::Prototype(), Near(2));
        tower = Place(std::make_shared<Objects::Tower>(ada, Near(3), Parts().cannon));
        hangar = std::static_pointer_cast<Objects::VehicleStore>(Add(Objects::VehicleStore::Prototype(), Near(4)));
        // This unit never goes through InsertConstructed. It gets its full health by hand and
        // enters the scene only through TryStore, so it is the one entity that is inside another.
        stored = std::make_shared<Objects::Vehicle>(ada, Near(4), &Parts().hoverbase, &Parts().cannon);
        stored->health = stored->GetMaxHealth();
        float time = 0.0f;
        EXPECT_TRUE(hangar->TryStore(stored, time));
        // Join hands out a weak peer. Holding the locked pointer in player keeps the raw pointer
        // passed to the receivers valid for the whole test.
        player = Join(ada, &playerClient)->peer.lock();
    }
    ~EntityOrders() override { Journal::Round::ClearRound(); }

    // Takes k from 0 to 5 and does not check it, so site must be a cell with six neighbours. The
    // cell returned is on layer 0.
    static Cell Near(std::uint32_t k) { return Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[k], 0}; }

    std::shared_ptr<Objects::Vehicle> AddVehicle(const std::shared_ptr<Objects::Faction>& owner, const Cell& at)
    {
        auto v = std::make_shared<Objects::Vehicle>(owner, at, &Parts().heavyBase, &Parts().terraformer);
        float time = 0.0f;
        // The cast makes a separate pointer to the base type, so v still refers to the vehicle
        // when it is returned.
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), time, false, true);
        return v;
    }
    /// A structure of ada's made like prototype, in the world at the cell.
    Entity Add(const std::shared_ptr<Objects::Structure>& prototype, const Cell& at)
    {
        // The downcast is unchecked: the prototype must instantiate a Structure.
        return Place(std::static_pointer_cast<Objects::Structure>(prototype->Instantiate(ada, at, 0.0f)));
    }
    Entity Place(const std::shared_ptr<Objects::Structure>& s)
    {
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), time, true, true);
        return s;
    }

    /// The kinds this round's journal holds for the entity.
    static Strings Kinds(const Objects::WorldEntity& e)
    {
        // Entries are read in strand order and duplicates are kept, so a comparison with the
        // result checks order and number as well as kinds.
        const Journal::Round::EntityStrand& strand = Journal::Round::GetEntityStrand(e);
        Strings out;
        for (std::uint64_t i = 0; i < strand.Count(); ++i)
            out.push_back(strand[i]->GetKindName());
        return out;
    }
    // Must stay declared before combatScope: members are built in this order and destroyed in
    // reverse, so the rules outlive the scope that refers to them.
    Rules::ServerCombat combat;
    Objects::ScopedCombatRules combatScope;
    std::shared_ptr<Objects::Vehicle> unit, foreign, stored;
    Entity plant, mine, tower;
    std::shared_ptr<Objects::VehicleStore> hangar;
    SessionTest::ScriptedClient* playerClient = nullptr;
    std::shared_ptr<TCP::Peer> player;
};

// ---- the messages, one per handler, for an entity id ----
Order Id(void (*handler)(Package::Native<TUniqueID>*, TCP::Peer*))
{
    // The closure holds only the handler. The message is built anew for each call and dies with
    // it, so one Order can be sent for several ids.
    return [handler](const TUniqueID& id, TCP::Peer* peer) {
        Package::Native<TUniqueID> m(id);
        handler(&m, peer);
    };
}
// Serves both Automate and Sleep, which take the same message type and differ only in the handler.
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
// The codes are raw bytes cast to ConstName, so a test can send values that no enumerator has. An
// empty list gives a message with zero parameters, the case refused with "Construction order names
// no type".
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
// The mode travels as an unsigned short, so the argument has to fit 16 bits. The cells are sent
// unchecked, which lets a test place an invalid one behind a valid one.
Order Direct(std::vector<Cell> cells, unsigned mode = 0)
{
    return [cells, mode](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::EntityDirectCommand m;
        m.id = id;
        m.mode = static_cast<unsigned short>(mode);
        m.cells.SetSize(cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i)
            m.cells[i] = cells[i];
        Receiver::DirectEntity(&m, peer);
    };
}
Order Choose(const Cell& cell, const Entity& deploying)
{
    return [cell, deploying](const TUniqueID& id, TCP::Peer* peer) {
        Protocol::ChoiceIntersection m;
        m.id = id;
        m.cell.cell = cell;
        // Selecting alternative 1 stores the id of the unit to deploy. With a null deploying the
        // field keeps its default state, which a hangar answers with "No unit to deploy".
        if (deploying)
            m.deploying.Select<1>() = deploying->id;
        Receiver::ChoiceIntersection(&m, peer);
    };
}

/// Every handler once, with harmless content.
std::vector<Order> EveryHandler(const Cell& to)
{
    // These eleven orders are what the phase and access tests loop over. StandardJob and
    // TerrainMod are not among them and have their own tests below, so a new handler gets phase
    // and access coverage only once it is added here.
    return {Id(&Receiver::RemoveEntity),    Id(&Receiver::RestoreCoreLink), Choose(to, nullptr),
            Direct({to}),                   Id(&Receiver::DropLastTask),    Id(&Receiver::DropAllTasks),
            Begin({1, 2}),                  Abort(),                        Enable(false),
            Flag(&Receiver::Automate, true), Flag(&Receiver::Sleep, true)};
}

// The unit is ada's and so is the player, so control over the unit cannot be the reason for a
// refusal; the phase is.
TEST_F(EntityOrders, EveryOrderOutsideTheCommandPhaseIsRefusedPrivately)
{
    using RuntimeConfig::Phase;
    for (Phase phase : {Phase::KelmiteCommandPhase, Phase::StructurePhase, Phase::MovementPhase, Phase::KelmitePhase}) {
        RuntimeConfig::phase.store(phase);
        const std::string refusal =
            std::string("Cannot issue commands in current phase (") + RuntimeConfig::PhaseName(phase) + ")";
        for (const Order& order : EveryHandler(Near(5))) {
            // A fresh mark per order makes the comparison below demand exactly one line from each
            // handler, not one line somewhere in the loop.
            const std::size_t mark = Mark();
            order(unit->id, player.get());
            EXPECT_EQ(PrivateSince(mark), Strings{refusal});
        }
        // The journal is not cleared between phases, so an entry that slipped in during one phase
        // also fails the later ones.
        EXPECT_EQ(Kinds(*unit), Strings{});
    }
    // The sender sees the line as a private control message and stays connected.
    const auto got = [&] {
        for (const auto& line : playerClient->Received<Protocol::Send::ControlMessage>())
            if (std::string(line->text.c_str()) == "[private] Cannot issue commands in current phase (KelmiteCommandPhase)")
                return true;
        return false;
    };
    // The line reaches the client over its connection, so the session is pumped until the text
    // turns up among the messages received. The text looked for belongs to the first phase of the
    // loop.
    EXPECT_TRUE(PumpUntil(got));
    EXPECT_TRUE(player->IsConnected());
}

// The watcher joins with a null faction. The phase is left as the scene set it, so the orders get
// past the phase check and stop at the access check.
TEST_F(EntityOrders, ASenderWithoutFactionControlsNothing)
{
    SessionTest::ScriptedClient* watcherClient = nullptr;
    const auto watcher = Join(nullptr, &watcherClient);
    EXPECT_FALSE(Network::CanControl(watcher, *unit));
    for (const Order& order : EveryHandler(Near(5))) {
        const std::size_t mark = Mark();
        // The temporary from lock() lives until the end of the full expression, so the raw pointer
        // stays valid during the call.
        order(unit->id, watcher->peer.lock().get());
        EXPECT_EQ(PrivateSince(mark), Strings{"Access denied"});
    }
    EXPECT_EQ(Kinds(*unit), Strings{});
}

/// One order on one entity: what the journal holds for it afterwards and the private lines.
struct OrderCase {
    const char* name;
    Order order;
    // A function rather than a pointer, so the entity is looked up only when its case runs.
    std::function<Entity()> entity;
    // Expected strand in order; empty means that nothing may be recorded.
    Strings kinds;
    // Expected private lines; empty means the order passes or is dropped without a word. A
    // repeated setting and an unknown mode have both lists empty.
    Strings refusals;
};

// The cases share one scene, and only the journal is cleared between them. Entity state carries
// over, so the order of the rows matters: the idle unit's clear has to come before the order that
// directs it.
TEST_F(EntityOrders, EachOrderChecksItsEntityBeforeTheJournal)
{
    auto store = [this] { return Entity(hangar); };
    auto u = [this] { return Entity(unit); };
    // These two flags decide which orders count as repeats. With automated true, Automate(true)
    // records nothing while Automate(false) files ChangeAutomation; with sleeping false,
    // Sleep(false) records nothing.
    unit->automated = true;
    unit->sleeping = false;
    // The stack is a real neighbour and only the layer is wrong: layers run from -16 to 15, so 16
    // is one above the top.
    const Cell bad{Grid::Setup<5>::grid.cells[site].neighbors.cell[5], 16};
    // Some rows need a close look. The invalid direct order lists a good cell first, so checking
    // just the first cell would not pass, and its refusal quotes the bad cell. The hangar is
    // offered bob's unit and then ada's own unit that it does not hold; both get the same refusal,
    // so ownership alone is not enough. The abort refusal ends in a blank that belongs to the
    // expected text.
    const OrderCase cases[] = {
        {"automation repeated", Flag(&Receiver::Automate, true), u, {}, {}},
        {"automation changed", Flag(&Receiver::Automate, false), u, {"ChangeAutomation"}, {}},
        {"automation of a structure", Flag(&Receiver::Automate, true), [this] { return plant; }, {},
         {"Tried to automate immobile entity"}},
        {"sleep repeated", Flag(&Receiver::Sleep, false), u, {}, {}},
        {"sleep changed", Flag(&Receiver::Sleep, true), [this] { return tower; }, {"ChangeSleep"}, {}},
        {"enable a plant", Enable(false), [this] { return plant; }, {"EnableStructure"}, {}},
        {"enable a unit", Enable(true), u, {}, {"Tried to enable/disable entity that is not a working structure"}},
        {"core link of a unit", Id(&Receiver::RestoreCoreLink), u, {}, {"Invalid operation on entity"}},
        {"abort on a unit", Abort(), u, {}, {"Tried to abort construction-plant job on non-plant entity "}},
        {"production on a mine", Begin({1}), [this] { return mine; }, {},
         {"Tried to issue construction job on incompatible entity"}},
        {"production without a type code", Begin({}), [this] { return plant; }, {},
         {"Construction order names no type"}},
        {"drop on a mine", Id(&Receiver::DropLastTask), [this] { return mine; }, {},
         {"Tried to drop command on incompatible entity"}},
        {"clear on a mine", Id(&Receiver::DropAllTasks), [this] { return mine; }, {},
         {"Tried to drop commands of incompatible entity"}},
        {"drop on an idle tower", Id(&Receiver::DropLastTask), [this] { return tower; }, {}, {}},
        {"clear on an idle unit", Id(&Receiver::DropAllTasks), u, {}, {}},
        {"direct to an invalid cell", Direct({Near(5), bad}), u, {},
         {"Parameter fault (" + std::string(bad.ToString().c_str()) + ")"}},
        {"direct in an unknown mode", Direct({Near(5)}, 5), u, {}, {}},
        {"direct a unit", Direct({Near(5)}), u, {"DirectToCommand"}, {}},
        {"choice at an invalid cell", Choose(bad, nullptr), u, {}, {"Parameter fault"}},
        {"hangar choice without a unit", Choose(Near(5), nullptr), store, {}, {"No unit to deploy"}},
        {"hangar deploying another faction's unit", Choose(Near(5), foreign), store, {}, {"Invalid unit to deploy"}},
        {"hangar deploying a unit it does not keep", Choose(Near(5), unit), store, {}, {"Invalid unit to deploy"}},
        {"unit deploying another faction's unit", Choose(Near(5), foreign), u, {}, {"Invalid unit to deploy"}},
        {"another faction's unit", Flag(&Receiver::Sleep, true), [this] { return Entity(foreign); }, {},
         {"Access denied"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Journal::Round::ClearRound();
        const Entity e = c.entity();
        const std::size_t mark = Mark();
        c.order(e->id, player.get());
        // Only the strand of the target entity is read; an entry filed for another entity would
        // not show here.
        EXPECT_EQ(Kinds(*e), c.kinds);
        EXPECT_EQ(PrivateSince(mark), c.refusals);
    }
    // None of the refusals in the table costs the sender its connection, unlike the bad job codes
    // tested further down.
    EXPECT_TRUE(player->IsConnected());
}

TEST_F(EntityOrders, RemovalTypeFollowsWhereTheEntityIs)
{
    // EXPECT does not stop the lambda, so the count is tested again before strand[0] is touched.
    // The result is -1 when the strand is empty or its first entry is not a DestroyEntity.
    const auto removalOf = [](const Objects::WorldEntity& e) {
        const Journal::Round::EntityStrand& strand = Journal::Round::GetEntityStrand(e);
        EXPECT_EQ(strand.Count(), 1u);
        const auto* destroy = strand.Count() ? dynamic_cast<const Journal::Round::DestroyEntity*>(strand[0].get()) : nullptr;
        return destroy ? destroy->type : -1;
    };
    Package::Native<TUniqueID> id(stored->id);
    Receiver::RemoveEntity(&id, player.get());
    EXPECT_EQ(removalOf(*stored), static_cast<std::int32_t>(Objects::RemovalType::DestroyedInStorage));
    // The two entities have separate strands, so the journal needs no clearing between the
    // removals.
    id = Package::Native<TUniqueID>(unit->id);
    Receiver::RemoveEntity(&id, player.get());
    EXPECT_EQ(removalOf(*unit), static_cast<std::int32_t>(Objects::RemovalType::ControlledExplosion));
}

// The port belongs to ada, so the access check passes and the refusal comes from the kind of
// entity.
TEST_F(EntityOrders, AControlledNexusPortCannotBeRemoved)
{
    const Entity port = Place(std::make_shared<Objects::NexusPort>(ada, Near(5)));
    const std::size_t mark = Mark();
    Package::Native<TUniqueID> id(port->id);
    Receiver::RemoveEntity(&id, player.get());
    EXPECT_EQ(PrivateSince(mark), Strings{"Cannot remove an indestructible entity"});
    EXPECT_EQ(Kinds(*port), Strings{});
    EXPECT_TRUE(port->isInserted);
}

/// One standard job: the unit's planned layer and queued tasks, then the outcome.
struct JobCase {
    const char* name;
    std::uint8_t code;
    // Written straight into the unit's location for the duration of the call.
    std::int32_t layer;
    // Tasks already in the queue before the order arrives; the limit is 16.
    std::uint32_t queued;
    Strings refusals;
    std::int32_t focusLayer; ///< of the filed JobCommand; INT32_MIN: nothing filed
};

// Each limit is tried on both sides. With 15 tasks queued the new one becomes the 16th and is
// filed; with 16 it is refused. A wall from layer 14 focuses on 14 + 1 = 15 and a dig from -15 on
// -16, while the same orders from 15 and -16 are refused.
TEST_F(EntityOrders, StandardJobsKeepToTheQueueAndLayerLimits)
{
    // Lies far outside the layer range, so it cannot be confused with a real focus layer. The
    // first row instead expects the height of the invalid cell, which is a filed command without a
    // layer of its own.
    constexpr std::int32_t none = INT32_MIN;
    const JobCase cases[] = {
        {"16th task", 19, 0, 15, {}, Cell::Invalid.height},
        {"17th task", 19, 0, 16, {"Max queue length (16) reached. Task rejected"}, none},
        {"wall up below the top", 20, 14, 0, {}, 15},
        {"wall up on the top", 20, 15, 0, {"Cannot build wall on top layer"}, none},
        {"dig down above the bottom", 23, -15, 0, {}, -16},
        {"dig down on the bottom", 23, -16, 0, {"Bottom layer reached. Cannot dig any further"}, none},
        {"road on the bottom", 21, -16, 0, {"Cannot build road on bottom layer"}, none},
    };
    const Cell home = unit->location;
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        Journal::Round::ClearRound();
        unit->ClearAllTasks(false, "test");
        // The filler tasks go straight to the unit, past the receiver, so they meet no limit and
        // leave the journal empty.
        for (std::uint32_t i = 0; i < c.queued; ++i)
            unit->RegisterNewJob(std::make_shared<Objects::VehicleJob::BuildHorizontalWall>(*unit), std::nullopt);
        unit->location = Cell{home.stackID, c.layer}; // the planned layer, without moves queued
        Protocol::StandardJob job;
        job.id = unit->id;
        job.job = static_cast<Protocol::ConstName>(c.code);
        const std::size_t mark = Mark();
        Receiver::StandardJob(&job, player.get());
        // Put back before the checks, because a failing ASSERT below leaves the test at once.
        unit->location = home;
        EXPECT_EQ(PrivateSince(mark), c.refusals);
        const Journal::Round::EntityStrand& strand = Journal::Round::GetEntityStrand(*unit);
        if (c.focusLayer == none) {
            EXPECT_EQ(strand.Count(), 0u);
            // A refused job must leave the queue exactly as long as it was.
            EXPECT_EQ(unit->myTasks.Count(), c.queued);
            continue;
        }
        // Has to be an ASSERT: strand[0] is read next and needs an entry.
        ASSERT_EQ(strand.Count(), 1u);
        const auto* filed = dynamic_cast<const Journal::Round::JobCommand*>(strand[0].get());
        ASSERT_NE(filed, nullptr);
        EXPECT_EQ(filed->mobileTaskFocus.height, c.focusLayer);
        // An accepted job is queued on the unit at once as well as filed in the journal.
        EXPECT_EQ(unit->myTasks.Count(), c.queued + 1);
    }
    unit->ClearAllTasks(false, "test");
    EXPECT_TRUE(player->IsConnected());
}

// Every round joins a new client, because the receiver disconnects the sender. The scene's own
// player is not used.
TEST_F(EntityOrders, AnUnknownJobCodeOrStructureTypeKicksAfterItsLine)
{
    for (const auto& [code, line] : {std::pair<std::uint8_t, std::string>{99, "Illegal job name #99"},
                                     std::pair<std::uint8_t, std::string>{22, "Unable to construct structure type"}}) {
        SCOPED_TRACE(line);
        SessionTest::ScriptedClient* client = nullptr;
        const auto peer = Join(ada, &client)->peer.lock();
        Protocol::StandardJob job;
        job.id = unit->id;
        job.job = static_cast<Protocol::ConstName>(code);
        // Matters only for code 22, which goes on to look up a structure type; code 99 already
        // fails on the job name.
        job.parameter = static_cast<Protocol::ConstName>(0xFE); // no structure type
        const std::size_t mark = Mark();
        Receiver::StandardJob(&job, peer.get());
        const Strings lines = PrivateSince(mark);
        ASSERT_FALSE(lines.empty());
        // Only the first line is compared, since further lines may follow it when the sender is
        // dropped.
        EXPECT_EQ(lines.front(), line);
        EXPECT_TRUE(PumpUntil([&] { return !client->IsConnected(); }));
        EXPECT_EQ(Kinds(*unit), Strings{});
    }
}

// Terrain cells belong to the level 6 grid, not to the level 5 grid of the other orders. The bad
// cell sits between two good ones, so an order that recorded its valid part would be caught.
TEST_F(EntityOrders, ATerrainOrderWithOneInvalidCellRecordsNothing)
{
    Protocol::TerrainMod order;
    order.id = unit->id;
    order.mode = 4;
    order.cells.SetSize(3);
    order.cells[0] = GridSetup<6>::CellIdI{100, 0};
    order.cells[1] = GridSetup<6>::CellIdI{43562, 0};
    order.cells[2] = GridSetup<6>::CellIdI{101, 0};
    const std::size_t mark = Mark();
    Receiver::TerrainMod(&order, player.get());
    EXPECT_EQ(PrivateSince(mark), Strings{"Parameter fault"});
    EXPECT_EQ(Kinds(*unit), Strings{});
    EXPECT_EQ(unit->myTasks.Count(), 0u);

    // Only the middle cell changes. Index 43561 is accepted where 43562 was refused, and layer -16
    // is still in range; the three cells together give a single JobCommand.
    order.cells[1] = GridSetup<6>::CellIdI{43561, -16};
    Receiver::TerrainMod(&order, player.get());
    EXPECT_EQ(Kinds(*unit), Strings{"JobCommand"});
    unit->ClearAllTasks(false, "test");
}

} // namespace
