// threat.h - the evaluations the built-in AI plans its vehicles with, over the client's mirror:
// how threatening a point is, whether a cell is too dangerous to drive through, whether and how
// well a vehicle can hit an entity, what a blast at a point is worth, and which foreign entities
// the AI's own firepower holds down.
//
// The mirror is read through the shared object model: Objects::vehicles, Objects::structures and
// the two ghost lists that the marker store keeps for its markers (Ghosts(); none until it
// installs them). An entity is the AI's own when its owner is the faction this client plays.
// Positions are the entities' frames (row 3 of system); the point of a cell is its unit
// direction times layer x 0.7 + 40.
//
// Promises:
//   1. Nothing here sends anything; only CheckAttackTrajectory (attackTargets) and UpdatePinned
//      (the pinned rounds) change state, and the logs of CheckAttackTrajectory are at Debug.
//   2. The planning flags and referenceThreat are plain state, all clear and zero at start; they
//      keep whatever value they were last given (the AI sets them per planned vehicle).
//   3. The pinned rounds of an entity are 0 unless UpdatePinned set them; an entry that counts
//      down to 0 is dropped, so the table holds only entities pinned now.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/math/vector.h"
#include "shared/grid/grid_setup.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {
class Vehicle;
class WorldEntity;
} // namespace Objects

namespace AI {

using Cell = GridSetup<5>::CellIdI;
using Point = Math::TVec3<float>;
using EntityList = std::vector<std::shared_ptr<Objects::WorldEntity>>;

/// The threat at a point.
struct TThreat {
    bool seen = false;           ///< some foreign entity can see the point
    std::int32_t firepower = 0;  ///< damage x shots per round of the foreign entities that can hit it
    float ownLoss = 0.0f;        ///< sum of 1 / (d^2 + 1) over the ghosts of own losses
};

/// One candidate shot of the planned vehicle.
struct TAttackTarget {
    Cell attackCell;          ///< the cell aimed at
    Point detonation;         ///< where the traced shot ends
    float priority = 0.0f;    ///< higher first
    bool midFlight = false;   ///< the shot ends in the air
};

/// The traced shot's result as the AI names it (the trace's TraceResult values 0 to 2).
enum TrajectoryResult : std::int32_t { InvalidTrajectory = 0, ReachesTarget = 1, MidFlightImpact = 2 };
/// "InvalidTrajectory", "ReachesTarget", "MidFlightImpact"; "<Invalid Enumeration Value>" otherwise.
const char* TrajectoryResultName(std::int32_t result);

// ---- the planning flags (promise 2) ----
extern bool outnumbering;         ///< more than 5 armed own vehicles stand near the planned one
extern bool avoidPinned;          ///< foreign entities held down are left out of threat sums
extern bool seenOnly;             ///< threat from entities that cannot see a point is ignored
extern TThreat referenceThreat;   ///< the threat at the planned vehicle's own position
extern std::vector<TAttackTarget> attackTargets; ///< candidates of the vehicle being planned

/// The marker store's ghost entities; null: none.
struct GhostLists {
    const EntityList* structures = nullptr;
    const EntityList* mobiles = nullptr;
};
GhostLists& Ghosts();

/// The entity belongs to the faction this client plays.
bool IsOwnedByMe(const Objects::WorldEntity& entity);
/// The entity's world position.
Point PositionOf(const Objects::WorldEntity& entity);
/// The point above a coarse cell: unit direction x (layer x 0.7 + 40).
Point CellPoint(const Cell& cell);

/// The threat at point (whose cell is cell): own losses always; foreign entities unless
/// skipForeign, and not those held down when respectPinned.
TThreat AccumulateThreat(const Cell& cell, const Point& point, bool skipForeign, bool respectPinned);
/// 0 without firepower and near losses (or, with seenOnly, unseen without near losses); else
/// 20 x ownLoss + firepower.
float ThreatValue(const TThreat& threat);
/// Outside the free EMP zones, or more threatening than referenceThreat under the flags.
bool IsCellDangerous(const Cell& cell);

/// Appends the shots of vehicle at entity to attackTargets (none for an own or indestructible
/// entity, or one the vehicle cannot attack).
void CheckAttackTrajectory(const std::shared_ptr<Objects::Vehicle>& vehicle,
                           const std::shared_ptr<Objects::WorldEntity>& entity);
/// What a blast of radius at point is worth against entity: 0 for an own entity or one out of
/// the radius; else its reach over its health (its maximum health when at most 0).
float BlastValue(const Objects::WorldEntity& entity, const Point& point, float radius);

/// The rounds left in which the foreign entity counts as held down (promise 3).
std::int32_t PinnedRounds(const Objects::WorldEntity& entity);
/// Counts the entity's pinned rounds down and pins it for 3 rounds when two or more armed own
/// vehicles near it outgun its health.
void UpdatePinned(const Objects::WorldEntity& entity);
/// Forgets every pinned entity.
void ClearPinned();

/// CanHitCell calls the planning made (threat sums and survey spot checks), for the benchmark.
std::uint64_t& CanHitCellCalls();

} // namespace AI
