// commands.cpp - the entity order receivers: begin line, access guard, checks, journal.
#include "server/network/commands.h"

#include <vector>

#include "server/components/state/networkState.h"
#include "server/journal/events.h"
#include "server/journal/recorders.h"
#include "server/network/client.h"
#include "server/network/kelmiteChunks.h"
#include "shared/objects/faction.h"
#include "shared/objects/hangar.h"
#include "shared/objects/idMap.h"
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

// Turns a client's orders for one entity into journal events. Each handler ignores a null message
// or peer, writes a begin line, passes the id through CheckAccess and then applies its own type
// and value checks. Only an order that gets through all of them reaches Journal::Round; the
// handlers don't change the entity themselves. Since the begin line precedes the access guard,
// refused orders leave a trace in the log as well.
void Begin(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::Common, 0}, "Begin: " + text, peer);
}
// Logs only; it does not stop the order. The caller has to return right after it, or the refused
// order would go on to the journal.
void Refuse(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::NonFatalError, 4}, text, peer);
}
// For outcomes that are not errors, such as an empty task queue; it uses the same severity as the
// begin lines.
void Note(TCP::Peer& peer, const Text& text)
{
    Network::LogPeer({Severity::Common, 0}, text, peer);
}
// The long long parameter lets modes, flags and counts share one Text constructor. A 32-bit
// unsigned value fits in it without turning negative.
Text Number(long long n)
{
    return Text(n);
}

} // namespace

// Returns the entity only if the phase check passes, the id is known and the peer's client may
// control it. Null means the order is over, and callers return without a further message. The
// shared pointer keeps the entity alive while the handler works on it.
std::shared_ptr<Objects::WorldEntity> CheckAccess(const TUniqueID& id, TCP::Peer& peer)
{
    // Comes before any lookup, so in a wrong phase the peer learns nothing about the id. This
    // function adds no message of its own here.
    if (!CheckPhase(peer))
        return nullptr;
    std::shared_ptr<Objects::WorldEntity> entity = Objects::GetEntity(id);
    if (entity) {
        if (Network::CanControl(Network::ClientOf(peer), *entity))
            return entity;
        Refuse(peer, "Access denied");
        return nullptr;
    }
    // The id is no entity, so the factions' markers are searched just to choose the wording of the
    // refusal; the result is null either way. The lambda can't end the walk, but once marker is
    // true the short circuit skips further FindMarker calls.
    bool marker = false;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        marker = marker || (f && f->FindMarker(id) != nullptr);
    });
    if (marker) {
        Refuse(peer, "Access denied (this is a marker/ghost/contact)");
        return nullptr;
    }
    // Same wording as for an existing entity the peer may not control; the actual reason goes into
    // a separate Debug record.
    Refuse(peer, "Access denied");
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
        Refuse(*peer, "Cannot remove an indestructible entity");
        return;
    }
    // An entity that stands in the world goes out as ControlledExplosion, one that isn't inserted
    // as DestroyedInStorage. The journal takes the enumerator as a plain 32-bit number.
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
    // The cast serves only as a type test; the event is logged against the entity pointer from
    // CheckAccess.
    if (!dynamic_cast<Objects::Mine*>(entity.get())) {
        Refuse(*peer, "Invalid operation on entity");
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
    // Tested after access, so a peer without control gets the access refusal whatever cell it
    // sent.
    if (!Grid::IsValid(cell)) {
        Refuse(*peer, "Parameter fault");
        return;
    }
    // Null for anything but a hangar, which decides how strict the unit checks are. A hangar must
    // be given a unit; any other entity may come without one, and deployed then stays null all the
    // way into the journal call.
    auto* hangar = dynamic_cast<Objects::Hangar*>(entity.get());
    std::shared_ptr<Objects::MobileEntity> deployed;
    if (choice->deploying.IsSet()) {
        // This second id does not pass through CheckAccess, so the owner comparison below stands
        // in for it. The cast gives null both for an unknown id and for an entity that can't move,
        // and one refusal covers both.
        deployed = std::dynamic_pointer_cast<Objects::MobileEntity>(
            Objects::GetEntity(choice->deploying.Get<1>().value));
        // Only the sender's own unit, and from a hangar only one it (or its park) keeps.
        if (!deployed || deployed->owner != entity->owner ||
            (hangar && !hangar->Matches(deployed->storedIn.lock()))) {
            Refuse(*peer, "Invalid unit to deploy");
            return;
        }
    } else if (hangar) {
        Refuse(*peer, "No unit to deploy");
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
    // The static outlives the call, so without this reset the cells of the previous order would
    // show up in this begin line. It also means that only one thread may run this handler at a
    // time.
    waypoints = Text();
    // The text is built before any cell is validated, so the begin line shows the order as
    // received, bad cells included.
    const std::uint64_t n = order->cells.Count();
    for (std::uint64_t i = 0; i < n; ++i)
        waypoints = waypoints + " " + order->cells[i].ToString();
    const unsigned mode = order->mode.value;
    // Two bits are used: value 2 becomes the journal call's fourth argument and value 1 its fifth.
    // Flags 2 gives true and false, flags 3 gives true twice; other bits appear in the begin line
    // but have no effect here.
    const unsigned flags = order->flags.value;
    Begin(*peer, "Directing entity " + order->id.value.ToString() + " in mode " + Number(mode) + " given flags " +
                     Number(flags) + " to" + waypoints);
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    // All cells are checked before anything is journaled, so one invalid cell drops the whole
    // order instead of shortening the path. An order without cells passes the loop and goes on as
    // an empty range.
    std::vector<Grid::LCellIdI> cells;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!Grid::IsValid(order->cells[i])) {
            Refuse(*peer, "Parameter fault (" + order->cells[i].ToString() + ")");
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
    // Units and towers keep their work in different places, so each has its own test. Any other
    // type is refused with the caller's text, while an empty queue is merely noted; both return
    // false and nothing is journaled.
    bool has = false;
    if (auto* unit = dynamic_cast<Objects::MobileEntity*>(&entity))
        has = unit->HasTasks();
    else if (auto* tower = dynamic_cast<Objects::Tower*>(&entity))
        has = tower->attackQueue.Count() > 0;
    else {
        Refuse(peer, incompatible);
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
    // The order of the operands matters: the entity may be null and is dereferenced for
    // HasDroppable only after the first test.
    if (entity && HasDroppable(*peer, *entity, "Nothing to undo", "Tried to drop command on incompatible entity"))
        Journal::Round::RegisterDropLastEntityCommand(entity);
}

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
        Refuse(*peer, "Tried to issue construction job on incompatible entity");
        return;
    }
    // Guarantees that the byte array handed to the journal holds at least one element.
    if (n == 0) {
        Refuse(*peer, "Construction order names no type");
        return;
    }
    // Parameters keep their order and are narrowed to one byte each, the form the journal call
    // takes. The call gets a bare pointer and length, so the vector must live until it returns.
    std::vector<std::uint8_t> codes;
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
        Refuse(*peer, "Tried to abort construction-plant job on non-plant entity ");
        return;
    }
    auto event = std::make_shared<Journal::Round::ConstructionAbort>();
    // The item id is copied as received; this handler does not look it up in the producer.
    event->taskID = order->item.value;
    Journal::Round::LogEntityEvent(entity, event);
}

void EnableStructure(Protocol::EnableStructure* order, TCP::Peer* peer)
{
    if (!order || !peer)
        return;
    const bool enable = order->enable.value;
    // Wrapping the first literal in Text makes + join strings; two plain literals could not be
    // added.
    Begin(*peer, Text(enable ? "Enable" : "Disable") + " structure " + order->id.value.ToString());
    const auto entity = CheckAccess(order->id.value, *peer);
    if (!entity)
        return;
    if (!dynamic_cast<Objects::WorkingStructure*>(entity.get())) {
        Refuse(*peer, "Tried to enable/disable entity that is not a working structure");
        return;
    }
    // No comparison with the current state, unlike Automate and Sleep, so a repeated request is
    // journaled again.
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
        Refuse(*peer, "Tried to automate immobile entity");
        return;
    }
    // A request for the state the unit already has ends silently, which keeps events without
    // effect out of the journal.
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
    // No type test is needed, as sleeping is read from the base entity. As in Automate, an
    // unchanged value adds no event.
    if (entity && entity->sleeping != on)
        Journal::Round::LogChangeSleep(entity, on);
}

} // namespace Receiver
