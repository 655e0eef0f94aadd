// schedule.h - where a timed message of a round's replay goes in the pending queue: a new
// primitive, or the pending primitive it joins.
//
// Purpose: the animated branch of the message handlers. Each Schedule call takes one received
// message whose timestamp flag is clear and leaves it in Animation::pending (sequencer.h); the
// handlers log the arrival and do the rest of their work (the mirror, the logic link).
//
// Promises:
//   1. A world delta whose time equals (exactly) that of a pending WorldDelta primitive joins its
//      list; otherwise it makes a new primitive.
//   2. A mobile state of the same entity and exactly the same time as a pending MobileState
//      primitive replaces that primitive's state and adds 1 to its rewriteCount.
//   3. A motion of an entity whose pending Motion path ends in the motion's start cell extends
//      that path (the first such primitive in arrival order); otherwise it makes a new Motion.
//   4. Precise attacks, turret rotations and vague attacks last their message's duration;
//      explosions last 0.1.
//   5. The server's data is checked before anything is queued; a refused message is logged
//      (NonFatalError, Client::WireCheck), nothing is queued and the result has no primitive:
//      a time that is not a number (the replay sorts by it), a duration that is not a number or
//      negative (the primitive could never end), a motion cell outside the coarse grid (its
//      geometry would be read out of bounds), a point of a shot or an explosion that is not a
//      number or lies farther than 102.4 from the centre (twice the top of the voxel world: a
//      trace samples the chord between a shot's ends, so its length bounds the points), a vague
//      attack of an unknown turret type.
//   6. Entities are not looked up here: the replay resolves them when it plays the primitive.
//   7. The joins of promises 1 to 3 find their primitive through indexes kept in step with
//      pending (by time, by entity and time, by entity and path end), so a round of n messages
//      costs O(n), not O(n^2); they find what a scan of pending in arrival order finds. pending
//      changed by anything but Schedule (the replay's removal of begun primitives, a reset) is
//      re-indexed by Reindex, or at the latest by the next Schedule that sees its count changed.
// Main thread only.
#pragma once

#include <memory>

#include "client/components/animation/primitive.h"

namespace Animation {

/// What became of a scheduled message.
struct Scheduled {
    /// The primitive that holds the message, in pending (valid until pending next changes); null
    /// when the message was refused.
    Primitive* primitive = nullptr;
    bool joined = false;            ///< it joined a pending primitive (promises 1 to 3)
};

/// How the joins find their pending primitive (promise 7): the indexes, or the scan of pending
/// they stand for, kept as their reference.
enum class Lookup { Indexed, Scan };
Lookup& lookup(); ///< Indexed unless a test or benchmark says otherwise

/// Brings the indexes in step with pending after a change made elsewhere (promise 7).
void Reindex();

Scheduled Schedule(Protocol::WorldDelta& delta);                    ///< promise 1; the arrays move
Scheduled Schedule(const Protocol::MobileState& state);             ///< promise 2
Scheduled Schedule(const Protocol::StructureState& state);          ///< a new StructureState
Scheduled Schedule(const Protocol::MobileEntityMotion& motion);     ///< promise 3
Scheduled Schedule(const Protocol::PreciseAttackTrajectory& attack); ///< a new Attack by a known shooter
Scheduled Schedule(const Protocol::VagueAttackTrajectory& attack);  ///< a new Attack of a turret type
Scheduled Schedule(const Protocol::EntityTurretRotation& rotation); ///< a new TurretRotation
Scheduled Schedule(const Protocol::Explosion& explosion);           ///< a new Explosion of 0.1 s
Scheduled Schedule(const Protocol::DestroyEntity& removal);         ///< a new Removal (RegisterRemoval)
Scheduled Schedule(Protocol::ResourceUpdate& update);               ///< a new ResourceUpdate; the coverage moves
/// A new PlaceStructure of the structure the caller created.
Scheduled Schedule(const Protocol::StructureConstruction& message, std::shared_ptr<Objects::WorldEntity> structure);
/// A new PlaceMobile of the mobile entity the caller created.
Scheduled Schedule(const Protocol::NewMobileEntity& message, std::shared_ptr<Objects::WorldEntity> entity);

} // namespace Animation
