// orderReceivers.cpp - the entity order receivers: begin line, access guard, checks, journal.
#include "server/session/orderReceivers.h"

#include <optional>
#include <vector>

#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/journal/events.h"
#include "server/journal/recorders.h"
#include "server/sessionState/client.h"
#include "server/session/kelmiteChunks.h"
#include "shared/objects/faction.h"
#include "shared/objects/hangar.h"
#include "shared/objects/idMap.h"
#include "shared/objects/jobs.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/production.h"
#include "shared/objects/removalType.h"
#include "shared/objects/structures.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"

namespace Receiver {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

void Begin(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::Common, 0}, "Begin: " + text, peer);
}
void RefuseOrder(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::NonFatalError, 4}, text, peer);
}
void Note(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::Common, 0}, text, peer);
}
// Widening to long long keeps a std::uint8_t job code, which is a character type in C++, from
// reaching the text constructor as a character.
Text Number(long long n)
{
    return Text(n);
}

} // namespace

// The gate that each receiver in this file passes before it acts. A non-empty result means that
// the phase check passed, the entity exists and the sender may control it. On an empty result the
// caller just returns, since refusals of the entity are logged here. The returned shared pointer
// also keeps the entity alive while the order is handled.
std::shared_ptr<Objects::WorldEntity> CheckAccess(const TUniqueID& id, TCP::Peer& peer)
{
    if (!CheckPhase(peer))
        return nullptr;
    std::shared_ptr<Objects::WorldEntity> entity = Objects::GetEntity(id);
    if (entity) {
        if (Network::CanControl(Network::ClientOf(peer), *entity))
            return entity;
        RefuseOrder(peer, "Access denied");
        return nullptr;
    }
    // Reached only when no entity has this id. The search through all factions changes nothing
    // about the outcome, which is empty either way; it only picks the more helpful text. Once a
    // marker is found, the short circuit spares the remaining factions the lookup.
    bool marker = false;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        marker = marker || (f && f->FindMarker(id) != nullptr);
    });
    if (marker) {
        RefuseOrder(peer, "Access denied (this is a marker/ghost/contact)");
        return nullptr;
    }
    // The same text as for an entity the sender may not control; that the entity does not exist is
    // told only in the separate Debug line.
    RefuseOrder(peer, "Access denied");
    Network::LogPeer({Severity::Debug, 0}, "(because it doesn't exist)", peer);
    return nullptr;
}

void RemoveEntity(Package::Native<TUniqueID>* id, TCP::Peer* peer)
{
    if (!id || !peer)
        return;
    Begin(*peer, "Removing entity " + id->value.ToString());
    const auto entity = CheckAccess(id->value, *peer);
    if (!entity)
        return;
    // A controlled Nexus port would otherwise reach the object model's assertion.
    if (entity->IsIndestructible()) {
        RefuseOrder(*peer, "Cannot remove an indestructible entity");
        return;
    }
    // The entity is not removed here: the journal call receives it with a removal type chosen by
    // isInserted, cast to the integer the call takes.
    Journal::Round::LogDestroyEntity(entity, static_cast<std::int32_t>(entity->isInserted
                                                                           ? Objects::RemovalType::ControlledExplosion
                                                                           : Objects::RemovalType::DestroyedInStorage));
}

void RestoreCoreLink(Package::Native<TUniqueID>* id, TCP::Peer* peer)
{
    if (!id || !peer)
        return;
    Begin(*peer, "Restoring mine core link " + id->value.ToString());
    const auto entity = CheckAccess(id->value, *peer);
    if (!entity)
        return;
    // The cast serves as a type test only; the event has no fields to fill, as the entity it is
    // logged for says everything.
    if (!dynamic_cast<Objects::Mine*>(entity.get())) {
        RefuseOrder(*peer, "Invalid operation on entity");
        return;
    }
    Journal::Round::LogEntityEvent(entity, std::make_shared<Journal::Round::RestoreCoreLink>());
}

void ChoiceIntersection(Protocol::ChoiceIntersection* choice, TCP::Peer* peer)
{
    if (!choice || !peer)
        return;
    const Grid::LCellIdI cell = choice->cell.cell;
    const unsigned mode = choice->mode.value;
    Begin(*peer, "Processing choice intersection in mode " + Number(mode) + " at cell " + cell.ToString() +
                     " for entity " + choice->id.value.ToString());
    const auto entity = CheckAccess(choice->id.value, *peer);
    if (!entity)
        return;
    // Tested after the access check, so a bad cell in an order for a foreign entity is answered
    // with the access refusal. The begin line above has by then printed the cell, valid or not.
    if (!Grid::IsValid(cell)) {
        RefuseOrder(*peer, "Parameter fault");
        return;
    }
    // Null for an entity that is no hangar, which gives three cases: a named unit is checked, a
    // hangar without a named unit is refused, and any other entity without one goes on with an
    // empty deployed pointer.
    auto* hangar = dynamic_cast<Objects::Hangar*>(entity.get());
    std::shared_ptr<Objects::MobileEntity> deployed;
    if (choice->deploying.IsSet()) {
        // The cast yields empty both for an unknown id and for an entity that is not mobile, so
        // the single test below covers both. storedIn is a weak link; lock() gives an empty
        // pointer when the unit's storage is gone or was never set, and Matches receives that.
        deployed = std::dynamic_pointer_cast<Objects::MobileEntity>(
            Objects::GetEntity(choice->deploying.Get<1>().value));
        // Only the sender's own unit, and from a hangar only one it (or its park) keeps.
        if (!deployed || deployed->owner != entity->owner ||
            (hangar && !hangar->Matches(deployed->storedIn.lock()))) {
            RefuseOrder(*peer, "Invalid unit to deploy");
            return;
        }
    } else if (hangar) {
        RefuseOrder(*peer, "No unit to deploy");
        return;
    }
    Journal::Round::LogChoiceIntersection(true, entity, cell, static_cast<std::int32_t>(mode), deployed);
    Note(*peer, "End: Processed choice intersection in mode " + Number(mode) + " at cell " + cell.ToString());
}

void DirectEntity(Protocol::EntityDirectCommand* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    // Kept for the whole run and emptied at each call.
    static Text waypoints;
    // Without this reset the line would repeat the cells of earlier orders, because the static
    // text outlives the call. The shared buffer relies on the receivers running on one thread.
    waypoints = Text();
    const std::uint64_t n = order->cells.Count();
    // Each cell brings its own leading space, which is why the line below ends in "to" without
    // one: cells A and B give "to A B", no cells give "to". The text is built before the access
    // check so that refused orders are logged with their cells too.
    for (std::uint64_t i = 0; i < n; ++i)
        waypoints = waypoints + " " + order->cells[i].ToString();
    const unsigned mode = order->mode.value;
    // Two bits are used: bit value 2 becomes the fourth argument of LogDirectToCommand and bit
    // value 1 the fifth. Flags 1 thus pass false, true and flags 3 pass true, true; higher bits
    // show up only in the log line.
    const unsigned flags = order->flags.value;
    Begin(*peer, "Directing entity " + order->id.value.ToString() + " in mode " + Number(mode) + " given flags " +
                     Number(flags) + " to" + waypoints);
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    // Cells are collected in full before anything is journalled, so one invalid cell discards the
    // whole order and no partial path is recorded. An order without cells skips the loop and goes
    // on with length 0.
    std::vector<Grid::LCellIdI> cells;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!Grid::IsValid(order->cells[i])) {
            RefuseOrder(*peer, "Parameter fault (" + order->cells[i].ToString() + ")");
            return;
        }
        cells.push_back(order->cells[i]);
    }
    // An unknown mode is refused (and logged) by the entity when the journal tries the order.
    Journal::Round::LogDirectToCommand(entity, static_cast<std::int32_t>(mode),
                                       ArrayRef<Grid::LCellIdI>(cells.data(), cells.size()), (flags & 2) != 0,
                                       (flags & 1) != 0);
}

namespace {

/// The common part of the two drops: true when the entity has something to drop, else logged.
bool HasDroppable(TCP::Peer& peer, Objects::WorldEntity& entity, const char* empty, const char* incompatible)
{
    // Mobile entities are asked for tasks and towers for their attack queue. Anything else is a
    // refusal, whereas an empty queue is a valid request with nothing to do and gets an ordinary
    // note.
    bool has = false;
    if (auto* unit = dynamic_cast<Objects::MobileEntity*>(&entity))
        has = unit->HasTasks();
    else if (auto* tower = dynamic_cast<Objects::Tower*>(&entity))
        has = tower->attackQueue.Count() > 0;
    else {
        RefuseOrder(peer, incompatible);
        return false;
    }
    if (!has)
        Note(peer, empty);
    return has;
}

} // namespace

void DropLastTask(Package::Native<TUniqueID>* id, TCP::Peer* peer)
{
    if (!id || !peer)
        return;
    Begin(*peer, "Drop last task of entity " + id->value.ToString());
    const auto entity = CheckAccess(id->value, *peer);
    // The left operand guards the dereference: after a failed access check HasDroppable is not
    // called. Both helpers have logged their reason, so there is no else branch.
    if (entity && HasDroppable(*peer, *entity, "Nothing to undo", "Tried to drop command on incompatible entity"))
        Journal::Round::RegisterDropLastEntityCommand(entity);
}

// Same path as DropLastTask, with other texts and the journal call that clears the queue instead
// of dropping its last entry.
void DropAllTasks(Package::Native<TUniqueID>* id, TCP::Peer* peer)
{
    if (!id || !peer)
        return;
    Begin(*peer, "Drop all tasks of entity " + id->value.ToString());
    const auto entity = CheckAccess(id->value, *peer);
    if (entity &&
        HasDroppable(*peer, *entity, "No tasks to clear", "Tried to drop commands of incompatible entity"))
        Journal::Round::LogClearEntityCommands(entity);
}

namespace {

/// The capability a job code asks of the unit (4 for a code no job answers).
std::int32_t CapabilityOf(std::uint8_t code)
{
    namespace Kind = Objects::VehicleJob::Kind;
    switch (code) {
    case Kind::BuildHorizontalWall:
    case Kind::BuildWallUp:
    case Kind::BuildRoad:
        return 3;
    case Kind::Construct:
        return 0;
    case Kind::SelfDetonate:
        return 1;
    // DigDown has no case of its own and lands here, so it asks for capability 4, as TerrainMod
    // does for modes other than 3. An unknown code gives 4 as well.
    default:
        return 4;
    }
}

/// A queue of 16 or more tasks takes no further order (refused privately).
bool QueueFull(TCP::Peer& peer, const Objects::MobileEntity& unit)
{
    // A unit with 15 tasks may take a sixteenth; with 16 it is refused. Both StandardJob and
    // TerrainMod ask this before they create a job.
    if (unit.myTasks.Count() < Objects::MobileEntity::maxQueueLength)
        return false;
    RefuseOrder(peer, "Max queue length (" + Number(Objects::MobileEntity::maxQueueLength) + ") reached. Task rejected");
    return true;
}

/// Queues the job, logs it and files it in the journal.
void Register(TCP::Peer& peer, const std::shared_ptr<Objects::WorldEntity>& entity, Objects::MobileEntity& unit,
              const std::shared_ptr<Objects::VehicleJob::BaseJob>& job, const Grid::LCellIdI& focus, const char* line)
{
    // The invalid cell stands for "no focus". The unit gets an empty optional for it, while the
    // journal call below receives the focus cell as it is, invalid value included.
    std::optional<Grid::LCellIdI> at;
    if (focus != Grid::LCellIdI::Invalid)
        at = focus;
    // The unit decides first: a job it turns down is neither noted nor journalled, so the journal
    // holds only jobs that entered a queue.
    if (!unit.RegisterNewJob(job, at))
        return;
    Note(peer, Text(line) + job->GetName());
    Journal::Round::LogJobCommandStart(entity, job, focus);
}

} // namespace

// Turns a job code into a job object in a fixed order: access, mobile entity, capability, queue
// length, then the checks of the single job. Layer limits merely refuse the order; an unknown
// structure type or job code also kicks the peer.
void StandardJob(Protocol::StandardJob* order, TCP::Peer* peer)
{
    namespace Kind = Objects::VehicleJob::Kind;
    if (!order || !peer)
        return;
    const auto code = static_cast<std::uint8_t>(order->job.value);
    const auto data = static_cast<std::uint8_t>(order->parameter.value);
    Begin(*peer, "Registering new Job #" + Number(code) + " for vehicle " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    auto* unit = dynamic_cast<Objects::MobileEntity*>(entity.get());
    if (!unit) {
        RefuseOrder(*peer, "Tried to issue mobile entity job on non-vehicle entity");
        return;
    }
    // For an unknown code this asks for capability 4. A unit lacking it is refused here and the
    // sender stays; only a unit that has it carries the code on to the default branch, which
    // kicks.
    if (unit->GetWorkRate(CapabilityOf(code)) < 1) {
        RefuseOrder(*peer, "This mobile entity cannot perform the requested operation");
        return;
    }
    if (QueueFull(*peer, *unit))
        return;
    // The height checks and focus cells in the switch all derive from this one value. A job that
    // sets no focus, such as the horizontal wall or the road, leaves it invalid.
    const Grid::LCellIdI planned = unit->GetPlannedLocation();
    const Grid::LCellIdI none = Grid::LCellIdI::Invalid;
    std::shared_ptr<Objects::VehicleJob::BaseJob> job;
    Grid::LCellIdI focus = none;
    switch (code) {
    case Kind::BuildHorizontalWall:
        job = std::make_shared<Objects::VehicleJob::BuildHorizontalWall>(*unit);
        break;
    case Kind::BuildWallUp:
        // The wall goes one layer up, and that layer must stay below the half range. With H for
        // layerHalfRange, planned height H - 2 passes with focus H - 1, while H - 1 is refused.
        if (planned.height + 1 >= Grid::layerHalfRange) {
            RefuseOrder(*peer, "Cannot build wall on top layer");
            return;
        }
        job = std::make_shared<Objects::VehicleJob::BuildWallUp>(*unit);
        focus = {planned.stackID, planned.height + 1};
        break;
    case Kind::BuildRoad:
        // Stricter than Construct: a road is refused on the bottom layer -H itself, so -H + 1 is
        // the lowest planned height that passes.
        if (planned.height <= -Grid::layerHalfRange) {
            RefuseOrder(*peer, "Cannot build road on bottom layer");
            return;
        }
        job = std::make_shared<Objects::VehicleJob::BuildRoad>(*unit);
        break;
    case Kind::Construct: {
        // Here the bottom layer is allowed: planned height -H passes and only a lower one is
        // refused.
        if (planned.height < -Grid::layerHalfRange) {
            RefuseOrder(*peer, "Cannot build below bottom layer");
            return;
        }
        // The parameter byte selects the structure type in this case; SelfDetonate hands the same
        // byte to its job as a char, and the other jobs ignore it.
        const std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototype(data);
        if (!prototype) {
            RefuseOrder(*peer, "Unable to construct structure type");
            Network::Client::Kick(*peer);
            return;
        }
        job = std::make_shared<Objects::VehicleJob::Construct>(*unit, prototype);
        focus = planned;
        break;
    }
    case Kind::DigDown:
        // The layer below the planned one has to exist: height -H + 1 passes with focus -H, height
        // -H would give -H - 1 and is refused.
        if (planned.height - 1 < -Grid::layerHalfRange) {
            RefuseOrder(*peer, "Bottom layer reached. Cannot dig any further");
            return;
        }
        job = std::make_shared<Objects::VehicleJob::DigDown>(*unit);
        focus = {planned.stackID, planned.height - 1};
        break;
    case Kind::SelfDetonate:
        job = std::make_shared<Objects::VehicleJob::SelfDetonate>(*unit, static_cast<char>(data));
        focus = planned;
        break;
    default:
        RefuseOrder(*peer, "Illegal job name #" + Number(code));
        Network::Client::Kick(*peer);
        return;
    }
    // Every branch that failed has returned, so the job is set when control arrives here.
    Register(*peer, entity, *unit, job, focus, "Registered new job ");
}

void TerrainMod(Protocol::TerrainMod* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const unsigned mode = order->mode.value;
    const std::uint64_t n = order->cells.Count();
    Begin(*peer, "Registering new AlterTerrain for vehicle " + order->id.value.ToString() + ", mode=" + Number(mode) +
                     ", numCells=" + Number(static_cast<long long>(n)));
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    // Narrower than StandardJob, which accepts any mobile entity: terrain orders need a vehicle.
    auto* vehicle = dynamic_cast<Objects::Vehicle*>(entity.get());
    if (!vehicle) {
        RefuseOrder(*peer, "Tried to issue vehicle job on non-vehicle entity");
        return;
    }
    // Mode 3 needs capability 3, the one CapabilityOf names for walls and roads; other modes need
    // capability 4.
    if (vehicle->GetWorkRate(mode == 3 ? 3 : 4) < 1) {
        RefuseOrder(*peer, "This vehicle cannot shape terrain");
        return;
    }
    if (QueueFull(*peer, *vehicle))
        return;
    std::vector<GridSetup<6>::CellIdI> cells;
    for (std::uint64_t i = 0; i < n; ++i) {
        const GridSetup<6>::CellIdI c = order->cells[i];
        // Heights run from -H up to H - 1, with H for layerHalfRange. The first cell outside
        // refuses the whole order before a job exists, so no partly checked list reaches
        // AlterTerrain.
        if (c.stackID >= GridSetup<6>::CellCount || c.height < -Grid::layerHalfRange || c.height >= Grid::layerHalfRange) {
            RefuseOrder(*peer, "Parameter fault");
            return;
        }
        cells.push_back(c);
    }
    auto job = std::make_shared<Objects::VehicleJob::AlterTerrain>(
        *vehicle, static_cast<std::uint16_t>(mode), ArrayRef<GridSetup<6>::CellIdI>(cells.data(), cells.size()));
    // The invalid focus makes Register give the unit no location; the cells travel inside the job.
    Register(*peer, entity, *vehicle, job, Grid::LCellIdI::Invalid, "End: Registered new job ");
}

void ConstructionBegin(Protocol::ConstructionBegin* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const std::uint64_t n = order->parameters.Count();
    Begin(*peer, "Registering mobile producer construction, given " + Number(static_cast<long long>(n)) +
                     " parameter(s), for entity " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    if (!dynamic_cast<Objects::MobileEntityProducer*>(entity.get())) {
        RefuseOrder(*peer, "Tried to issue construction job on incompatible entity");
        return;
    }
    // Ensures that the journal call below gets at least one code and a usable data pointer, which
    // an empty vector need not provide.
    if (n == 0) {
        RefuseOrder(*peer, "Construction order names no type");
        return;
    }
    std::vector<std::uint8_t> codes;
    // Parameters are narrowed to one byte each and keep their order.
    for (std::uint64_t i = 0; i < n; ++i)
        codes.push_back(static_cast<std::uint8_t>(order->parameters[i]));
    Journal::Round::LogNewEntityProduction(entity, codes.data(), codes.size());
}

void ConstructionAbort(Protocol::ConstructionAbort* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    Begin(*peer, "Aborting vehicle plant construction for entity " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    if (!dynamic_cast<Objects::MobileEntityProducer*>(entity.get())) {
        RefuseOrder(*peer, "Tried to abort construction-plant job on non-plant entity ");
        return;
    }
    auto event = std::make_shared<Journal::Round::ConstructionAbort>();
    // The task is identified by the id from the order, which is not compared with the producer's
    // queue here.
    event->taskID = order->item.value;
    Journal::Round::LogEntityEvent(entity, event);
}

void EnableStructure(Protocol::EnableStructure* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const bool enable = order->enable.value;
    Begin(*peer, Text(enable ? "Enable" : "Disable") + " structure " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    // A type test only. The event is recorded even if the structure already is in the requested
    // state, unlike in Automate and Sleep.
    if (!dynamic_cast<Objects::WorkingStructure*>(entity.get())) {
        RefuseOrder(*peer, "Tried to enable/disable entity that is not a working structure");
        return;
    }
    auto event = std::make_shared<Journal::Round::EnableStructure>();
    event->doEnable = enable;
    Journal::Round::LogEntityEvent(entity, event);
}

void Automate(Protocol::EntityStateUpdate* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const bool on = order->value.value;
    Begin(*peer, Text("Automate (") + (on ? "true" : "false") + ") entity " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    auto* unit = dynamic_cast<Objects::MobileEntity*>(entity.get());
    if (!unit) {
        RefuseOrder(*peer, "Tried to automate immobile entity");
        return;
    }
    // Only a change is journalled; repeating the current state ends silently after the begin line.
    if (unit->automated != on)
        Journal::Round::LogChangeAutomation(entity, on);
}

void Sleep(Protocol::EntityStateUpdate* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const bool on = order->value.value;
    Begin(*peer, Text("Sleep (") + (on ? "true" : "false") + ") entity " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    // No type test is needed, because sleeping belongs to WorldEntity itself. As in Automate, an
    // unchanged state records nothing.
    if (entity && entity->sleeping != on)
        Journal::Round::LogChangeSleep(entity, on);
}

} // namespace Receiver
