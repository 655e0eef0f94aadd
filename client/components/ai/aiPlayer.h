// aiPlayer.h - the built-in AI player: in every command phase it gives each own vehicle new
// orders (drop the queued tasks, mark the place visited, attack the best targets in reach, drive
// to the most attractive cell it reaches safely), then expires old markers and asks for the next
// round.
//
// The planning runs inside the main loop: Process plans one vehicle after the other from the
// back of vehicleQueue and checks its time budget only between vehicles, so one vehicle's
// planning always completes. Orders leave through the installed Client::Net (channels 22, 30, 32,
// 41, 43, 44 and signal 28); the mirror is read through the object model's lists, the marker
// store and the threat evaluation's ghost lists.
//
// States: done (nothing to plan; Process does nothing) -> planning [Start] -> done again once
// Process has worked the queue off.
//
// Promises:
//   1. The generator repeats: a seed (SeedRandom) and a mirror give one exact order list.
//   2. Targets of equal priority keep the order in which they were collected.
//   3. visitedSpots lives for one Process call; the mapper, the target list and the path are
//      kept across calls.
//   4. ClearWorkList empties vehicleQueue and nothing else (the phase handler's step when an
//      animation phase begins).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/components/ai/reachabilityMapper.h"
#include "client/components/ai/threat.h"
#include "include/except/code_location.h"
#include "include/string/str_class.h"

namespace Objects {
class Vehicle;
}

namespace AI {

/// Nothing is left to plan in this round (set at program start).
bool& Done();
/// Own vehicles still to plan; planned from the back.
std::vector<std::shared_ptr<Objects::Vehicle>>& VehicleQueue();
/// Where Visited markers were made during the current Process call (promise 3).
std::vector<Point>& VisitedSpots();
/// The flood of the vehicle being planned.
Objects::ReachabilityMapper& Reachability();

// ---- the generator: x := x * 1103515245 + 12345, drawing (x >> 16) & 0x7FFF ----
/// Sets the generator's state (the program seeds it from the clock at start-up).
void SeedRandom(std::uint32_t seed);
/// The generator's state.
std::uint32_t RandomState();
/// The next 15-bit value.
std::uint32_t NextRandom();
/// The next value / 32767.
float NextFraction();

/// What the planning costs, counted since the last ResetPlanningCounts (for the benchmark).
struct PlanningCounts {
    std::uint64_t vehicles = 0; ///< HandleVehicle calls
    std::uint64_t floods = 0;   ///< ReachabilityMapper::Map calls
};
PlanningCounts& Counts();

/// Begins a round of planning: logs (when done) "AI: Starting (reason, by where)", clears done,
/// deletes the outdated HostileContact markers and the EntityDeath markers whose cause is known,
/// and updates the pinned entities.
void Start(const StringTemplate<char>& reason, const TCodeLocation& where);
/// Plans vehicles until the queue is empty or budgetSeconds have passed after a vehicle; with
/// the queue empty: expires old Visited markers and requests the next round when allowed.
void Process(double budgetSeconds);
/// Plans one own vehicle.
void HandleVehicle(const std::shared_ptr<Objects::Vehicle>& vehicle);
/// Sends the mapped route from the vehicle's cell to result entry index as its move order.
void MoveAlong(const std::shared_ptr<Objects::Vehicle>& vehicle, const Objects::ReachabilityMapper& flood,
               std::int64_t index);
/// Empties the vehicle queue (promise 4).
void ClearWorkList();

} // namespace AI
