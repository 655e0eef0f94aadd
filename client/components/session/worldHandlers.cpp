// worldHandlers.cpp - the world messages: the mirror changed now, or the round's replay fed.
#include "client/components/session/worldHandlers.h"

#include <cmath>

#include "client/components/animation/applyState.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/wireCheck.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/removalType.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace Network {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

constexpr Logging::MessageType debugRecord{Severity::Debug, 0};
constexpr Logging::MessageType commonRecord{Severity::Common, 0};
// A family byte of 0x85 gives family 5: the mask drops the top bit and keeps 0 to 127, which the
// family check then narrows.
constexpr std::uint8_t familyBits = 0x7F; ///< the family byte without the end-of-sequence bit

Text At(float t)
{
    return " primitive to animation sequence at t=" + Text(t);
}

void Appended(const Text& what, float t)
{
    Logging::Log(debugRecord, "Appended " + what + At(t));
}

/// An event of a command phase waits for the replay's end while one runs.
bool Idle()
{
    return Animation::AllDone();
}

// Calls a hook with the arguments if one is installed. An unset hook is skipped, because calling
// an empty std::function would throw.
template <class Hook, class... Args> void Tell(const Hook& hook, const Args&... args)
{
    if (hook)
        hook(args...);
}

/// A message only a replay shows: refused when immediate (check names the condition), else
/// queued with its log line.
template <class Message> void AnimatedOnly(Message& message, const char* check, const char* what)
{
    // The order matters: a refused message never reaches Schedule, and the log line is written
    // only when Schedule returned a primitive.
    if (Client::WireCheck(!message.timestamp.flag.value, Text(check)) && Animation::Schedule(message).primitive)
        Appended(what, message.timestamp.time.value);
}

// Maps the wire byte to a removal type before any cast: 6 is cast as it stands, while 7 and 255
// both become Vanished, so no value outside the enumeration gets further.
Objects::RemovalType RemovalOf(std::uint8_t type)
{
    return type >= 7 ? Objects::RemovalType::Vanished : static_cast<Objects::RemovalType>(type);
}

} // namespace

// Keeps a reference to the link, which must outlive this object.
WorldHandlers::WorldHandlers(GameLink& link) : link(link)
{
}

// Each hook captures this, so the object must stay at its address for as long as the link can
// deliver messages.
void WorldHandlers::Install()
{
    Receivers& r = link.receivers;
    r.OnWorldDelta = [this](Protocol::WorldDelta& m) { OnWorldDelta(m); };
    r.Explosion = [this](Protocol::Explosion& m) { Explosion(m); };
    r.OnNewMobileEntity = [this](Protocol::NewMobileEntity& m) { OnNewMobileEntity(m); };
    r.OnMobileState = [this](Protocol::MobileState& m) { OnMobileState(m); };
    r.MobileEntityMotion = [this](Protocol::MobileEntityMotion& m) { MobileEntityMotion(m); };
    r.PreciseAttackTrajectory = [this](Protocol::PreciseAttackTrajectory& m) { PreciseAttackTrajectory(m); };
    r.VagueAttackTrajectory = [this](Protocol::VagueAttackTrajectory& m) { VagueAttackTrajectory(m); };
    r.EntityTurretRotation = [this](Protocol::EntityTurretRotation& m) { EntityTurretRotation(m); };
    r.ChangeEntityOwner = [this](Protocol::ChangeEntityOwner& m) { ChangeEntityOwner(m); };
    r.OnNewStructure = [this](Protocol::StructureConstruction& m) { OnNewStructure(m); };
    r.OnStructureState = [this](Protocol::StructureState& m) { OnStructureState(m); };
    r.DestroyEntity = [this](Protocol::DestroyEntity& m) { DestroyEntity(m); };
    r.ResourceUpdate = [this](Protocol::ResourceUpdate& m) { ResourceUpdate(m); };
}

// Masks the family byte, checks the delta, tells the logic link, then either applies the delta at
// once or schedules it. Nothing is told or changed before both checks have passed.
void WorldHandlers::OnWorldDelta(Protocol::WorldDelta& delta)
{
    const std::uint8_t family = delta.family.value & familyBits;
    const bool immediate = delta.timestamp.flag.value;
    const float t = delta.timestamp.time.value;
    // Checked before the logic link hears of it: a delta that fits no family reaches nobody.
    const char* why = Grid::WorldData::CheckFamilyDelta(family, delta.types, delta.factions);
    // The refusal text is built even when the check passes, so a null why must be replaced by an
    // empty string. The time is tested only for a replayed delta, because an immediate one never
    // uses it and a NaN has no place in a time order.
    if (!Client::WireCheck(why == nullptr, "Dropped world delta of family " + Text(static_cast<int>(family)) + ": " +
                                               (why ? why : "")) ||
        !Client::WireCheck(immediate || !std::isnan(t), Text("Dropped world delta message: its time is not a number")))
        return;
    Tell(link.hooks.forwardLogicWorldDelta, delta);
    if (immediate) {
        // The grid can still refuse the delta here; that is reported and, as the branch ends
        // either way, the result needs no further test.
        Client::WireCheck(Grid::world.TryApplyFamilyDelta(family, delta.types, delta.factions, true),
                          "World delta of family " + Text(static_cast<int>(family)) + " does not fit its family; dropped");
        return;
    }
    const Animation::Scheduled s = Animation::Schedule(delta);
    // A delta that joined a primitive already queued gets no line of its own, so the log has one
    // line per primitive.
    if (s.primitive && !s.joined)
        Logging::Log(debugRecord, "Appended world delta" + At(t));
}

void WorldHandlers::Explosion(Protocol::Explosion& explosion)
{
    AnimatedOnly(explosion, "[!explosion.timestamp.flag] evaluates to false", "'explosion'");
}

// Creates the entity at once in both cases. An immediate one then takes its state directly, while
// a replayed one gets its placement and its state queued.
void WorldHandlers::OnNewMobileEntity(Protocol::NewMobileEntity& message)
{
    const SessionFlags& session = link.session;
    // Whether the unit is the client's own cannot be told before the faction id is known. A
    // spectator has no such id to wait for.
    if (!Client::WireCheck(session.haveID || session.amSpectator,
                           Text("[Network::haveID || Network::amSpectator] evaluates to false")))
        return;
    // Told before the owner and the spawn are tried, so the logic link also hears of a unit that
    // the mirror then refuses.
    Tell(link.hooks.logicNewMobile, message);
    const Protocol::EntityState& es = message.state.state;
    const std::shared_ptr<Objects::Faction> owner = Client::GetOrCreateFaction(message.owner.value, Client::plainFaction);
    if (!owner)
        return; // refused by the faction mirror
    // haveID is tested first so that a faction value not yet received is never compared.
    const bool own = session.haveID && message.owner.value == session.faction;
    const bool immediate = es.timestamp.flag.value;
    // The unit counts as stored when its owner part is present and names a container. The first
    // test guards the Get of the second.
    const bool stored = message.state.ownerPart.IsSet() && message.state.ownerPart.Get<1>().container.IsSet();
    // The flag is true only for an immediate unit outside a container. A stored unit has no place
    // in the world, and a replayed one is placed when its queued message plays.
    const Client::EntityPtr e =
        Client::SpawnMobileEntity(owner, es.id.value, es.location.cell, static_cast<std::uint8_t>(message.type.value),
                                  static_cast<std::uint8_t>(message.tool.value), immediate && !stored, own);
    if (!e)
        return; // refused by the spawn, which says why
    auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(e);
    if (immediate) {
        Logging::LogEntity(commonRecord, e.get(), "Placed vehicle entity outside animation");
        Animation::ApplyState(v, message.state, true, false);
        return;
    }
    // The state follows the placement in the replay: both at the message's time, in this order.
    if (Animation::Schedule(message, e).primitive) {
        Appended("'new mobile entity(" + es.id.value.ToString() + ")'", es.timestamp.time.value);
        // Queued only if the placement was, so no state is left in the replay for a unit whose
        // placement was not accepted.
        Animation::Schedule(message.state);
    }
}

// Takes one of three ways: an immediate state is applied when no replay runs and parked in the
// post-animation queue when one does; any other state is scheduled. The entity is looked up only
// when the state is applied here, so a parked or scheduled one may name a unit not yet known.
void WorldHandlers::OnMobileState(Protocol::MobileState& state)
{
    Tell(link.hooks.logicMobileState, state);
    const Protocol::EntityState& es = state.state;
    const float t = es.timestamp.time.value;
    if (es.timestamp.flag.value) {
        if (!Idle()) {
            // An empty primitive is appended first and then filled in place from the message.
            Animation::postAnimation().Append(Animation::Primitive{}).InitFrom(state);
            return;
        }
        const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(es.id.value);
        if (!Client::WireCheck(e != nullptr, Text("[e] evaluates to false")))
            return;
        // The id may belong to a structure. The cast then gives null and the state is refused.
        auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(e);
        if (!Client::WireCheck(v != nullptr, Text("[v] evaluates to false")))
            return;
        Animation::ApplyState(v, state, true, false);
        return;
    }
    const Animation::Scheduled s = Animation::Schedule(state);
    if (!s.primitive)
        return;
    const Text id = es.id.value.ToString();
    if (!s.joined) {
        Appended("'mobile state(" + id + ")'", t);
        return;
    }
    const std::uint64_t n = s.primitive->rewriteCount;
    // States of one unit at one time can be rewritten very often, so the log is thinned: with a
    // step of 100000, lines appear at n=1, 100000 and 200000, and none for 2 to 99999.
    if (n == 1 || n % rewriteLogEvery == 0)
        Logging::Log(debugRecord, "Rewrote 'mobile state(" + id + ")'" + At(t) + " n=" + Text(n));
}

void WorldHandlers::MobileEntityMotion(Protocol::MobileEntityMotion& motion)
{
    Tell(link.hooks.logicMotion, motion);
    if (motion.timestamp.flag.value) {
        // Not held for the replay's end: the server has the entity there now.
        const auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(Objects::GetEntity(motion.id.value));
        // The cast of an unknown id or of a structure gives null, which is tested before
        // isInserted is read. A stored unit is refused too, as it has no cell to move from.
        if (Client::WireCheck(v != nullptr && v->isInserted, Text("[v] evaluates to false")))
            Client::Relocate(*v, motion.to.cell, true);
        return;
    }
    const Animation::Scheduled s = Animation::Schedule(motion);
    if (s.primitive && !s.joined)
        Appended("'mobile entity motion'", motion.timestamp.time.value);
}

void WorldHandlers::PreciseAttackTrajectory(Protocol::PreciseAttackTrajectory& attack)
{
    AnimatedOnly(attack, "[!attack.timestamp.flag] evaluates to false", "'precise trajectory'");
}

void WorldHandlers::VagueAttackTrajectory(Protocol::VagueAttackTrajectory& attack)
{
    AnimatedOnly(attack, "[!attack.timestamp.flag] evaluates to false", "'vague trajectory'");
}

// A replayed rotation is scheduled; an immediate one sets the turret's angles now, even while a
// replay runs.
void WorldHandlers::EntityTurretRotation(Protocol::EntityTurretRotation& rotation)
{
    if (!rotation.timestamp.flag.value) {
        if (Animation::Schedule(rotation).primitive)
            Appended("'entity turret rotation'", rotation.timestamp.time.value);
        return;
    }
    const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(rotation.id.value);
    // An entity without a turret is refused like an unknown one, so no angles are stored for it.
    if (!Client::WireCheck(e != nullptr && Objects::WorldEntity::GetTurret(e) != nullptr,
                           Text("[v] evaluates to false")))
        return;
    // The angles live in a table keyed by entity id, not in the entity. The index creates the
    // entry on first use and overwrites it afterwards.
    Animation::turretAngles()[e->id] = Animation::TurretAnglesToward(*e, rotation.direction.value);
}

// Changes the owner at once, whether or not a replay runs. The entity must be in the world and the
// new owner must differ from the present one; an entity without an owner passes the second test.
void WorldHandlers::ChangeEntityOwner(Protocol::ChangeEntityOwner& change)
{
    const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(change.id.value);
    // A stored unit has no place in the world for its sight to move with.
    if (!Client::WireCheck(e != nullptr && e->isInserted, Text("[e] evaluates to false")) ||
        !Client::WireCheck(!e->owner || e->owner->id != change.owner.value,
                           Text("[e->owner->id != c.ownerID] evaluates to false")))
        return;
    // Looked up only after both checks, so a refused change never creates a faction.
    const std::shared_ptr<Objects::Faction> owner = Client::GetOrCreateFaction(change.owner.value, Client::plainFaction);
    if (!owner)
        return;
    Client::ChangeOwner(e, owner, link.session.haveID && change.owner.value == link.session.faction);
}

// Creates the structure and gives it its state at once, even for a replayed message; only the
// placement is then queued. A new mobile entity differs in that its replayed state is queued as
// well.
void WorldHandlers::OnNewStructure(Protocol::StructureConstruction& message)
{
    Tell(link.hooks.logicNewStructure, message);
    const Protocol::EntityState& es = message.state.state;
    const std::shared_ptr<Objects::Faction> owner = Client::GetOrCreateFaction(message.owner.value, Client::plainFaction);
    if (!owner)
        return;
    const bool own = link.session.haveID && message.owner.value == link.session.faction;
    const bool immediate = es.timestamp.flag.value;
    const Client::EntityPtr made = Client::SpawnStructure(owner, es.id.value, es.location.cell,
                                                          static_cast<std::uint8_t>(message.type.value), immediate, own);
    // A refused spawn returns null and the cast passes null on, so the single check below covers
    // both a failed spawn and a wrong class.
    auto s = std::dynamic_pointer_cast<Objects::Structure>(made);
    if (!Client::WireCheck(s != nullptr, Text("[s] evaluates to false")))
        return;
    if (immediate)
        Logging::LogEntity(commonRecord, s.get(), "Placed structure entity outside animation");
    Animation::UpdateState(s, message.state);
    if (!immediate && Animation::Schedule(message, made).primitive)
        Appended("'new structure(" + es.id.value.ToString() + ")'", es.timestamp.time.value);
}

// Follows the same three ways as a mobile state: scheduled for the replay, parked while one runs,
// or applied now.
void WorldHandlers::OnStructureState(Protocol::StructureState& state)
{
    Tell(link.hooks.logicStructureState, state.state);
    const Protocol::EntityState& es = state.state;
    if (!es.timestamp.flag.value) {
        if (Animation::Schedule(state).primitive)
            Appended("'structure state(" + es.id.value.ToString() + ")'", es.timestamp.time.value);
        return;
    }
    // Applying the state now would overtake changes the running replay has still to show, so it
    // waits for the end.
    if (!Idle()) {
        Animation::postAnimation().Append(Animation::Primitive{}).InitFrom(state);
        return;
    }
    const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(es.id.value);
    const Text named = "(with vs.entityState.id.value.ToString()='" + es.id.value.ToString() + "') evaluates to false";
    if (!Client::WireCheck(e != nullptr, "e " + named))
        return;
    auto s = std::dynamic_pointer_cast<Objects::Structure>(e);
    if (!Client::WireCheck(s != nullptr, "s " + named))
        return;
    Animation::UpdateState(s, state);
}

// Removes the entity now if the message is immediate and no replay runs. An immediate removal
// during a replay is registered in the post-animation queue, and any other is scheduled. The last
// two leave finding the entity to the time they play.
void WorldHandlers::DestroyEntity(Protocol::DestroyEntity& removal)
{
    Tell(link.hooks.logicDestroy, removal.id.value);
    const Objects::RemovalType type = RemovalOf(removal.removalType.value);
    const bool immediate = removal.timestamp.flag.value;
    if (immediate && Idle()) {
        const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(removal.id.value);
        if (!Client::WireCheck(e != nullptr, Text("[e] evaluates to false")))
            return;
        // Only a stored unit is destroyed in storage, and only a unit in the world leaves it: the
        // lists the removal edits hold the entity only so.
        const bool inStorageRemoval = type == Objects::RemovalType::DestroyedInStorage;
        // isInserted must be the opposite of a removal in storage. A unit in the world removed as
        // Vanished passes (true against false), as does a stored unit destroyed in storage (false
        // against true). A unit in the world with DestroyedInStorage fails (true against true) and
        // is reported as not in storage. A structure never passes as destroyed in storage.
        if (!Client::WireCheck(e->isInserted != inStorageRemoval && (!inStorageRemoval || e->IsMobile()),
                               "Cannot remove " + e->GetName() + " (" + Objects::RemovalTypeToString(type) + "): it is " +
                                   (e->isInserted ? "not " : "") + "in storage"))
            return;
        Logging::LogEntity(commonRecord, e.get(), "Removed entity outside animation");
        float time = 0.0f;
        Objects::Remove(e, type, time, !e->isInsertedIntoGrid, true);
        return;
    }
    Logging::Log(debugRecord, "Reception of entity destruction message for " + removal.id.value.ToString() + " (" +
                                  Objects::RemovalTypeToString(type) + ")");
    // Reached with immediate set only while a replay runs, since the idle case has returned above.
    if (immediate) {
        Animation::RegisterRemoval(Animation::postAnimation(), removal);
        return;
    }
    if (Animation::Schedule(removal).primitive)
        Appended("'destruction'", removal.timestamp.time.value);
}

void WorldHandlers::ResourceUpdate(Protocol::ResourceUpdate& update)
{
    if (update.timestamp.flag.value)
        return; // an immediate coverage change is dropped without a word
    if (Animation::Schedule(update).primitive)
        Appended("'resource update'", update.timestamp.time.value);
}

} // namespace Network
