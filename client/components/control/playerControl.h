// playerControl.h - the window between two rounds in which the player, or the built-in AI, gives
// orders: its opening, the request of the next round, and the orders for units with the client's
// own route planning.
//
// Everything the orders carry leaves through the installed Client::Net: an EntityDirectCommand
// on channel 30, a TouchedMarker on channel 44, signal 28. The session state it reads (the
// connection, the game-begun flag, the faction played, the logic link's answer) comes from there
// too; without an installed networking the client has no session.
//
// States of player control: closed -> open [OnPlayerControlBegin] -> closed again when the server
// moves to the next phase.
//
// Promises:
//   1. OnPlayerControlBegin does its work at most once per round and sub-round; a further call
//      for the same round logs at Debug and does nothing (the game-begun signal and the phase
//      change both call it).
//   2. No order with more than 64 waypoints is ever sent: the server refuses such a message as
//      undecodable. The call that would send it logs NonFatalError, sends nothing and fails.
//   3. MoveVehicleTo sends at most one order per call; DirectEntity sends one per leg, in leg
//      order, and a failing leg leaves the legs before it sent.
//   4. A route that needed the search past its 2000 expansions goes out thinned to every fifth
//      node, then its last node; a shorter one as its goal alone.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "shared/grid/grid_setup.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Objects {
class Faction;
class Marker;
class WorldEntity;
} // namespace Objects

namespace Control {

using Cell = GridSetup<5>::CellIdI;

/// Bit 0 of an order's flag byte.
inline constexpr std::uint8_t leftClickFlag = 1;
/// Bit 1 of an order's flag byte.
inline constexpr std::uint8_t detailedPathFlag = 2;
/// The most waypoints one order carries (promise 2).
inline constexpr std::uint64_t maxWaypoints = 64;
/// A long route keeps every this many nodes (promise 4).
inline constexpr std::uint64_t longRouteStride = 5;

/// The round player control last opened for (promise 1).
struct ControlState {
    bool begun = false;  ///< it has opened at least once
    RoundNumber round{}; ///< the round and sub-round it opened for
    bool roundRequested = false; ///< RequestNewRound ran since the command phase began
};
ControlState& State();

/// The faction this client plays, from the installed networking; empty without one.
std::shared_ptr<Objects::Faction> PlayedFaction();
/// The faction played is a Kelmite faction.
bool KelmiteMode();
/// No animation primitive is pending or running (the hook animationDone; empty: done).
bool AllDone();

/// Opens player control (promise 1): automates the own vehicles (the hook automateOwnVehicles),
/// checks the mirrored vehicles and, in Kelmite mode, the Kelmite faction, and asks the logic
/// program for its instructions.
void OnPlayerControlBegin();
/// What the game-begun signal and the phase change call: OnPlayerControlBegin when the game has
/// begun, a command phase runs (KelmiteCommandPhase only in Kelmite mode) and the animation is done.
void BeginPlayerControlIfReady();

/// Connected, in a command phase of this client, the logic program has answered, AllDone.
bool CanRequestNewRound();
/// Sends signal 28, sets roundRequested and logs "Requested new round".
void RequestNewRound();
/// A command phase begins, or the session was reset: no request stands.
void ClearRoundRequest();
/// The automatic request of the AI once its Kelmites are instructed: RequestNewRound when the
/// client runs as the AI, has not requested this round yet and CanRequestNewRound holds.
void RequestNewRoundIfAutomatic(bool ai);

/// Orders entity along waypoints; a vehicle ordered in mode 0 without flags is routed leg by
/// leg from its planned location (promise 3). False without an entity or when a leg fails.
bool DirectEntity(const std::shared_ptr<Objects::WorldEntity>& entity, std::span<const Cell> waypoints,
                  bool detailedPath, bool leftClick, std::uint16_t mode);
/// Routes the vehicle from from to to and sends the order (promises 2 and 4); true without an
/// order when from is to; a blocked target is raised layer by layer up to layer 15.
bool MoveVehicleTo(const std::shared_ptr<Objects::WorldEntity>& vehicle, const Cell& from, const Cell& to);
/// Sends the order as it is (false, nothing sent, above 64 waypoints: promise 2).
bool SendEntityDirectCommand(const Objects::WorldEntity& entity, std::span<const Cell> waypoints, bool detailedPath,
                             bool leftClick, std::uint16_t mode);
/// Renews the marker to the current round and tells the server on channel 44.
void TouchMarker(Objects::Marker& marker);

} // namespace Control
