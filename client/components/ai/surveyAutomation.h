// surveyAutomation.h - automated surveyors: an own vehicle whose tool detects resources and whose
// automation is on keeps its survey move while it is still worth it, or drops its orders and is
// sent to the most promising reachable cell whose resource coverage is still unknown.
//
// A cell is unsurveyed while the coverage of the first registered resource has not arrived for it
// (every cell when no resource is registered). The flood's danger test is the AI's
// (AI::IsCellDangerous) with the planning flags as the AI's last planned vehicle left them.
//
// Promises:
//   1. UpdateAutomation sends nothing when it keeps the current move; otherwise it drops the
//      vehicle's tasks on the server (channel 32) and here, and sends at most one move order.
//   2. No candidate in sight of a foreign entity, hittable by one, outside the free EMP zones or
//      within 1.41 units of an own loss is chosen.
//   3. AutomateOwnVehicles, playing as the AI, refills the AI's queue with the other own
//      vehicles in the order of Objects::vehicles and starts the AI's round.
// Main thread only.
#pragma once

#include <memory>

#include "include/except/code_location.h"

namespace Objects {
class Vehicle;
}

namespace Animation {

/// What player control runs when it opens (promise 3); where names the caller.
void AutomateOwnVehicles(const TCodeLocation& where);
/// Steers one automated own surveyor (promise 1); v must be set, own and detect resources.
void UpdateAutomation(std::shared_ptr<Objects::Vehicle>& v);

} // namespace Animation
