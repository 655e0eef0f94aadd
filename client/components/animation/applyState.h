// applyState.h - a received state brought into the mirror: a mobile entity's location, health,
// EMP level, flags and, for the client's own units, their task queue (merged with the client's
// planning), their hangar and their production; a structure's store, switch, kind fields, health
// and place.
//
// Purpose: the replay applies a state when its primitive runs (driver.h); the message handlers
// apply the states that take effect at once. Outside a replay every mobile entity's
// preAnimationLocation equals its location, and ApplyState relies on that before it moves one.
//
// Promises:
//   1. A stored entity never moves; an invalid location or the current one moves nothing and
//      logs nothing.
//   2. Received tasks that are the same order as the local ones keep the local routes (taskMerge.h);
//      a received first task that differs while the last tasks are the same order drops the local
//      tasks the unit has completed, then merges the rest; otherwise the received tasks are taken
//      and routed whole. An empty received list empties the queue.
//   3. The server's data is checked before anything changes; a refused state is logged
//      (NonFatalError, Client::WireCheck) and changes nothing: a storage id that names no entity
//      or no hangar, or a unit the hangar cannot keep or has no room for; a production task of
//      other than one or two parameters; a task or job cell outside the coarse grid; a checkout
//      to an invalid cell. A checkout the hangar refuses (logged there), or a move of a unit in
//      mid-replay (logged), leaves the unit where it is and the rest of the state applies.
//   4. When automation is switched on for an own unit whose tool detects resources, the
//      updateAutomation hook runs for it at once (empty: nothing happens).
//   5. A mine's state takes Fuel, Minerals and Uranium and ignores Energy; a tower takes its
//      attack actions and its target list; a Nexus Port its countdown; a producer its queue,
//      progress and gathering point.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include "client/mirror/entities.h"
#include "shared/uniqueID/uniqueID.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/structure.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/entity_state.h"

namespace Animation {

/// What state application calls of other client modules; an empty hook does nothing.
struct StateHooks {
    /// The survey step of an own surveyor whose automation was just switched on.
    std::function<void(std::shared_ptr<Objects::Vehicle>& vehicle)> updateAutomation;
};
StateHooks& stateHooks();

struct IdHash {
    std::size_t operator()(const TUniqueID& id) const { return static_cast<std::size_t>(id.Hash()); }
};
/// The client's picture of the queues of producers that carry none of their own (mobile
/// producers), by the producer's id.
std::unordered_map<TUniqueID, Client::ProducerMirror, IdHash>& producerQueues();
/// The client's picture of e's queue: a mirrored plant's own, else its entry in producerQueues.
Client::ProducerMirror& ProducerPicture(Objects::WorldEntity& e);

/// Promises 1 to 4. refreshSystem recomputes the frame; keepSight keeps the sight where it is
/// when the EMP level changes. False when the state was refused (promise 3).
bool ApplyState(std::shared_ptr<Objects::MobileEntity>& v, const Protocol::MobileState& vs, bool refreshSystem,
                bool keepSight);
/// Promise 5; false when the state was refused.
bool UpdateState(std::shared_ptr<Objects::Structure>& s, const Protocol::StructureState& state);
/// Fills the empty task out from a received one.
void DecodeTask(std::shared_ptr<Objects::MobileEntity>& v, const Protocol::MobileTask& in, Objects::MobileEntity::Task& out);

} // namespace Animation
