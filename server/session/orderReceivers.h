// orderReceivers.h - the receivers of a player's entity orders and their access guard.
//
// Promises:
//   1. Every receiver logs its "Begin: " line first, then takes the entity through CheckAccess;
//      nothing reaches the journal unless the phase is CommandPhase and the sender's faction
//      (never an empty one) controls the entity.
//   2. A refusal is a private line to the sender; the peer stays connected.
//   3. RemoveEntity refuses an indestructible entity (a controlled Nexus port).
//   4. ChoiceIntersection deploys only a unit of the sender's faction, and for a hangar only one
//      that hangar (or its park) keeps; any other deploying id is refused.
//   5. ConstructionBegin without a type code is refused; the journal holds the 16-item limit.
//   6. StandardJob and TerrainMod queue at most 16 tasks; an unknown job code or structure type
//      ends the sender's session after its refusal line.
// Main thread only: the session dispatcher delivers the receivers there.
#pragma once

#include <memory>

#include "include/net/peer.h"
#include "include/package/native.h"
#include "shared/protocol/commands.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {
class WorldEntity;
}

namespace Receiver {

/// The entity with that id when the phase allows orders and the sender may control it; else
/// empty, with the refusal logged privately.
std::shared_ptr<Objects::WorldEntity> CheckAccess(const TUniqueID& id, TCP::Peer& peer);

void RemoveEntity(Package::Native<TUniqueID>* id, TCP::Peer* peer);
void RestoreCoreLink(Package::Native<TUniqueID>* id, TCP::Peer* peer);
void ChoiceIntersection(Protocol::ChoiceIntersection* choice, TCP::Peer* peer);
void DirectEntity(Protocol::EntityDirectCommand* order, TCP::Peer* peer);
void DropLastTask(Package::Native<TUniqueID>* id, TCP::Peer* peer);
void DropAllTasks(Package::Native<TUniqueID>* id, TCP::Peer* peer);
void StandardJob(Protocol::StandardJob* order, TCP::Peer* peer);
void TerrainMod(Protocol::TerrainMod* order, TCP::Peer* peer);
void ConstructionBegin(Protocol::ConstructionBegin* order, TCP::Peer* peer);
void ConstructionAbort(Protocol::ConstructionAbort* order, TCP::Peer* peer);
void EnableStructure(Protocol::EnableStructure* order, TCP::Peer* peer);
void Automate(Protocol::EntityStateUpdate* order, TCP::Peer* peer);
void Sleep(Protocol::EntityStateUpdate* order, TCP::Peer* peer);

} // namespace Receiver
