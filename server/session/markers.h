// markers.h - the receivers of map markers, chat, the user's name and Kelmite spawns.
//
// Promises:
//   1. A sender without a client or without a faction changes nothing; a refusal is a private
//      line, the peer stays connected.
//   2. A marker beyond the faction's limit (256; the Nexus faction 4096) is sent back unchanged
//      on the refused-marker channel; a marker without alternative, with a used id or with an
//      entity that already has a marker is rejected.
//   3. A chat line reaches every player as a control message of kind 3.
//   4. A Kelmite spawn is recorded only in CommandPhase and KelmiteCommandPhase, at a fine cell
//      below 43562 and a layer index below 32, for a Kelmite faction.
// Main thread only: the session dispatcher delivers the receivers there.
#pragma once

#include "include/net/peer.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/grid/grid_setup.h"
#include "shared/protocol/commands.h"
#include "shared/uniqueID/uniqueID.h"

namespace Receiver {

void CreateMarker(Protocol::Marker* marker, TCP::Peer* peer);
void DestroyMarker(Package::Native<TUniqueID>* id, TCP::Peer* peer);
void TouchMarker(Protocol::TouchedMarker* touch, TCP::Peer* peer);
void ChangeMyName(Package::NetString<32>* name, TCP::Peer* peer);
void ChatMessage(Package::NetString<256>* text, TCP::Peer* peer);
void SpawnKelmite(Package::Native<GridSetup<6>::CellIdU>* cell, TCP::Peer* peer);

} // namespace Receiver
