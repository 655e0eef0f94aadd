// resolution.h - the attack and movement steps of a round: every unit that may act gets a
// reference with a random factor, the references are ordered by key (remaining action x the
// precedence of the turret or chassis kind x the factor) and the highest acts, one action per
// evolver step.
//
// Promises:
//   1. Sorting keeps equal keys in the order the references were made (a stable sort), so the
//      order of shots and moves is the same on every run.
//   2. One ProcessAttacks step fires exactly one shot; the unit that fired is put back in order
//      by its new key at once, so the next step sees the shot's cost.
//   3. One ProcessVehicleMotion step gives one unit one turn; a unit answering 1 or 2 takes its
//      next turn in the next pass (with a new factor), any other answer than 0, 1, 2 is the fatal
//      "Unexpected return value".
//   4. The buffers keep their room from round to round (128 references reserved).
// Main thread only; the buffers are plain statics.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Objects {
class Faction;
class MobileEntity;
class TurretBase;
class WorldEntity;
} // namespace Objects

namespace Evolver::CoreDetails {

/// A unit that fires this round.
struct TAttackReference {
    std::weak_ptr<Objects::TurretBase> turret; ///< shares the owner's lifetime
    std::weak_ptr<Objects::WorldEntity> owner;
    float factor = 1.0f; ///< in [0.95, 1.0]
    float key = 0.0f;    ///< the attack key at the last sort
    bool keyed = false;  ///< key holds the reference's key
};

/// A unit that moves this round.
struct TMovementReference {
    std::weak_ptr<Objects::MobileEntity> vehicle;
    float factor = 1.0f; ///< in [0.95, 1.0]
    float key = 0.0f;    ///< the movement key at the last sort
    bool keyed = false;  ///< key holds the reference's key
};

extern std::vector<TAttackReference> attackBuffer;     ///< the attack phase
extern std::vector<TMovementReference> movementBuffer; ///< the current movement pass (A)
extern std::vector<TMovementReference> nextMovement;   ///< the next movement pass (B)
/// The time of the next attack of the round: 0 before each unit's attack preparation, handed to
/// every shot, read when the units are prepared for movement.
extern float roundClock;

/// The unit's turn of the movement phase; PerformNonAttack unless a test replaces it.
using TurnFunction = std::int32_t (*)(Objects::MobileEntity& unit);
extern TurnFunction performTurn;

/// Advances the entity's random state (s x 1103515245 + 12345) and answers a factor in
/// [0.95, 1.0] from bits 16 to 30 of the new state.
float RandomFactor(Objects::WorldEntity& entity);

/// The per-round refills of the vehicle and its attack reference when it has an attack due.
void PrepareVehicleAttack(Objects::MobileEntity& vehicle);
/// An attack reference for every live tower of the faction with a target and ammunition.
void PrepareTowerAttacks(Objects::Faction& faction);
/// One shot (promise 2); false once no attack is left (the units are then prepared for motion).
bool ProcessAttacks();
/// The vehicle's action time and refills after the attacks, and its movement reference when it
/// has something to do.
void PrepareVehicleMotion(Objects::MobileEntity& vehicle);
/// One turn (promise 3); false once no unit wants to move.
bool ProcessVehicleMotion();

} // namespace Evolver::CoreDetails
