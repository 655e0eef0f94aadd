// worldHandlers.h - the handlers of the server's world messages: terrain deltas, new, changed,
// moving, attacking, turning, exploding and vanishing entities, owner changes and resource
// coverage, each either applied to the mirror at once or turned into the round's replay.
//
// A message whose timestamp flag is set happened outside the replay: it changes the mirror now,
// or, while a replay still runs (the pending or running queue not empty), an entity state or
// removal waits in the post-animation queue. Any other message goes into the pending queue
// (Animation::Schedule), where it may join a primitive of the same time (schedule.h); the replay
// resolves its entity when it plays it.
//
// Promises:
//   1. Server data never ends the client: whatever the mirror cannot take is refused through
//      Client::WireCheck (NonFatalError, the message dropped, the mirror unchanged) and the next
//      message is handled: an immediate explosion or attack; an unknown entity, or one of the
//      wrong class, in an immediate state, motion, turret rotation, removal or owner change; an
//      owner change to the current owner; an entity or structure that cannot be created; a new
//      mobile entity before the own faction id (unless a spectator); a world delta that does not
//      fit its family (family 41 or more, runs not adding up to the family's voxels, content 13
//      or more), immediate or animated.
//   2. The logic link is told through the link's hooks: a world delta once it passed its check
//      (a refused delta reaches nobody), new and changed mobile entities, motions, new
//      structures, structure states and removals as they arrive, before the mirror changes.
//   3. An immediate resource update is dropped without a log line; a removal type of 7 or more
//      removes as Vanished; an immediate motion moves its entity even while a replay runs.
//   4. "Rewrote" is logged for a state's first rewrite and for every 100000th only.
// Main thread only, inside GameLink::Update.
#pragma once

#include "client/components/network/gameLink.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"

namespace Network {

class WorldHandlers {
public:
    static constexpr std::uint64_t rewriteLogEvery = 100000; ///< promise 4

    /// Handlers of link's session (its flags and hooks).
    explicit WorldHandlers(GameLink& link);

    /// Installs the handlers in the link's receive hooks (channels 13 to 21, 24 to 26 and 40).
    void Install();

    void OnWorldDelta(Protocol::WorldDelta& delta);                           ///< 13
    void Explosion(Protocol::Explosion& explosion);                           ///< 14
    void OnNewMobileEntity(Protocol::NewMobileEntity& message);               ///< 15
    void OnMobileState(Protocol::MobileState& state);                         ///< 16
    void MobileEntityMotion(Protocol::MobileEntityMotion& motion);            ///< 17
    void PreciseAttackTrajectory(Protocol::PreciseAttackTrajectory& attack);  ///< 18
    void VagueAttackTrajectory(Protocol::VagueAttackTrajectory& attack);      ///< 19
    void EntityTurretRotation(Protocol::EntityTurretRotation& rotation);      ///< 20
    void ChangeEntityOwner(Protocol::ChangeEntityOwner& change);              ///< 21
    void OnNewStructure(Protocol::StructureConstruction& message);            ///< 24
    void OnStructureState(Protocol::StructureState& state);                   ///< 25
    void DestroyEntity(Protocol::DestroyEntity& removal);                     ///< 26
    void ResourceUpdate(Protocol::ResourceUpdate& update);                    ///< 40

private:
    GameLink& link;
};

} // namespace Network
