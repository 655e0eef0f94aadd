// driver.h - the replay of a round: the clock, the primitives begun, advanced and ended in time
// order, and what happens when the last one ends.
//
// Purpose: Update is the last step of every pass of the client's main loop. In an animation or
// command phase it moves the clock by a tenth of the time window, ends the running primitives
// that are finished, begins the pending ones the clock has reached (earliest start first, equal
// starts in arrival order) and, in the call in which both queues run empty, runs the events held
// for the end of the replay, puts the lifted vehicles back into the vehicle grid, moves the own
// units' sight to where they now stand and, in a command phase of a game that has begun, opens
// player control.
//
// Promises:
//   1. In any other phase nothing moves.
//   2. Removing the begun primitives from pending costs O(k log k + n) for k due among n
//      pending: the rest keep their order.
//   3. A primitive whose end time has already passed begins, updates and ends in the same call.
//   4. After the call that ends the replay every vehicle's preAnimationLocation equals its
//      location and displaced is empty.
//   5. The server's data never ends the client: a motion, removal or precise attack of an entity
//      the mirror does not know, a turret rotation of an entity without turret, a placement under
//      an id the mirror holds or onto a taken structure slot, a world delta that does not fit its
//      family, or a lifted vehicle whose cell another vehicle holds when it goes back (it stays
//      out of the grid), is logged (NonFatalError, Client::WireCheck) and that primitive has no
//      effect; the replay goes on. A state for an entity the mirror does not know is logged
//      (NonFatalError) and finishes.
//   6. The renderer's state is read here: each entity's frame and location, turretAngles(),
//      tracedTrajectory() (traces.h), the vehicle grid, the markers.
// Main thread only.
#pragma once

#include <unordered_map>

#include "client/components/animation/applyState.h"
#include "client/components/animation/primitive.h"

namespace Animation {

/// The turret angles of an entity (radians) as the replay last set them.
struct TurretAngles {
    float yaw = 0.0f;
    float pitch = 0.0f;
};
std::unordered_map<TUniqueID, TurretAngles, IdHash>& turretAngles();

/// The angles of e's turret aimed along direction: the yaw from its components along e's first
/// two axes (atan2 in [0, 2pi), plus pi/2; pi/2 when both are 0), the pitch from its angle to
/// the unit direction of e's cell (angle - 90 degrees).
TurretAngles TurretAnglesToward(const Objects::WorldEntity& e, const Math::TVec3<float>& direction);

/// One step of the replay (see above).
void Update();

/// The replay state of a new session: ResetSequencer, and the turret angles and the producers'
/// queues forgotten.
void ResetReplay();

/// Every lifted entity back: its sight to its location when it is own and moved, a vehicle into
/// the vehicle grid; displaced is emptied.
void RestoreDisplaced();

} // namespace Animation
