// sequencer.h - the replay's state: the queues of primitives, the ids of lifted entities, the
// clock and the time window.
//
// Purpose: the message handlers put each timed event of a round into pending (or, for an event of
// a command phase that arrives while a replay runs, into postAnimation); the replay moves them to
// running as its clock reaches them and drops them when they end. Player control asks AllDone
// before it hands over.
//
// Promises:
//   1. Every queue keeps arrival order; removing an element keeps the order of the rest.
//   2. AllDone() is true exactly when pending and running are both empty (postAnimation does not
//      count).
//   3. The state is built on first use: nothing here runs before main. clock starts at 0,
//      timeWindow at 1.0, displaced with 4 buckets.
//   4. RegisterRemoval appends one Removal primitive to the queue it is given and logs
//      "Registered removal of entity <id> (<type name>) at t=[min,max]" (Debug); a removal type of
//      7 or more is named and kept as Vanished's name.
// Main thread only: the network dispatcher fills the queues on the thread that replays them.
#pragma once

#include "client/components/animation/primitive.h"
#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "shared/uniqueID/uniqueID.h"

namespace Animation {

using Queue = Container::Buffer0<Primitive, Strategy::Copy>;
using DisplacedSet = GenericHashSet<TUniqueID, StdHash, Strategy::Primitive>;

Queue& pending();       ///< received, not yet begun, in arrival order
Queue& running();       ///< begun, not yet ended
Queue& postAnimation(); ///< command-phase events held until the replay ends
DisplacedSet& displaced(); ///< mobile entities lifted off the vehicle grid or placed during the replay
float& clock();         ///< the replay time of the current round; 0 when no replay runs
float& timeWindow();    ///< seconds of the round's replay; the clock moves by a tenth of it per update

/// Promise 2.
bool AllDone();

/// Promise 4: the Removal primitive of a destroyed entity, appended to queue.
Primitive& RegisterRemoval(Queue& queue, const Protocol::DestroyEntity& message);

/// Empties the queues, displaced and the traced points, and sets the clock to 0 and the window to
/// 1.0: the state of a new session.
void ResetSequencer();

} // namespace Animation
