// vehicle.h - the only concrete mobile entity: a chassis carrying a tool, both records of the
// component catalogue. Everything that tells one vehicle from another (type name, health, cost,
// sight, range, speed, work rates) follows from the two records. This module also puts a
// vehicle onto a cell (PlaceExactlyAt, PositionOnTop) and takes the vehicle's side of orders
// (DirectTo, EnqueueAttack, AutoTarget).
//
// Promises:
//   1. PlaceExactlyAt never removes the vehicle, also when it answers
//      PlacementFailedMobileDestroyed: removing it is the caller's task. Only a successful
//      placement onto another cell moves it in vehicleGrid (with updateGrid) and runs
//      HandleMotion; a failed one leaves it where it was, except the fall inside its own stack.
//   2. critical marks internal placements that must not fail: a failure there is logged and ends
//      the program ("Critical abort"). Callers that act on outside input never pass it.
//   3. DirectTo and EnqueueAttack refuse bad orders as results (false) with a log line: an
//      unknown mode, a cell that is not a valid coarse cell, a tool without the ability the mode
//      needs. Nothing is queued by a refused order, except the attacks queued for earlier
//      waypoints of an attack order whose later waypoint is out of range.
//
// Invariants:
//   1. chassis and turret name catalogue records and are never null.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/components.h"
#include "shared/objects/mobileEntity.h"

namespace Objects {

/// A chassis with a tool.
class Vehicle : public MobileEntity {
public:
    /// The mobile entity with owner, tool and location, then the chassis; a null base or tool
    /// is a fatal assertion (invariant 1).
    Vehicle(const std::shared_ptr<Faction>& vehicleOwner, const Cell& at, const Component::VehicleBase* base,
            const Component::Turret* tool);
    ~Vehicle() override;

    // ---- WorldEntity operations ----
    StringTemplate<char> GetTypeName() const override; ///< chassis short name + tool short name
    std::uint8_t GetTypeCode() const override;         ///< 34
    std::int32_t GetMaxHealth() const override;        ///< chassis health x tool health factor
    std::int32_t GetCost() const override;             ///< chassis cost + tool cost
    /// A new vehicle for owner at location with the same chassis and tool.
    std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner, const Cell& at,
                                             float time) const override;
    /// time + 0.001, which also becomes the vehicle's time.
    float OnConstructionFinished(float time) override;
    /// The tool's sight, plus the chassis range bonus for a tool that does not shoot.
    float GetSightRange() const override;
    /// The vehicle's tool part; mountHeight the chassis turret height.
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) override;
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) const override;
    /// The player's direct-to order (promise 3).
    bool DirectTo(std::int32_t mode, ArrayRef<Cell> waypoints, bool detailedPath, bool leftClick) override;
    bool IsVehicle() const override; ///< 24. true

    // ---- MobileEntity operations ----
    /// Puts the vehicle onto cell (promises 1 and 2).
    void PlaceExactlyAt(MobilePlacementResult& result, const Cell& cell, float delay, float time, bool signal,
                        bool updateGrid, bool critical) override;
    std::uint8_t GetActionCostShift(std::int32_t workKind) const override; ///< the chassis' shift
    std::int32_t GetWorkRate(std::int32_t workKind) const override; ///< tool rate x chassis work factor
    bool RefillsMovement() const override;                           ///< the chassis' flag
    std::int32_t GetSpeed() const override;                          ///< the speed rule
    float GetTimeWeight() const override;                            ///< the chassis' time weight

    // ---- TurretBase ----
    /// Chassis range bonus + tool range, reduced towards 1 by the EMP damage level.
    float GetAttackRange() const override;
    /// Queues an attack on the sentry target seen from the turret's height (unitAttacks.cpp);
    /// false for a tool without shots, without ammunition, or when no target is found.
    bool AutoTarget() override;

    // ---- the vehicle's own operations ----
    /// Whether a placement at cell would leave the vehicle standing (PlaceExactlyAt's fall and
    /// footing, steps 5 to 9), ignoring what stands on cell itself; changes nothing.
    bool HasFootingAt(const Cell& cell) const;
    /// Places a new vehicle on the surface of the cell's stack, without motion, and drops its
    /// tasks. A stack without surface, or any result but PlacementOkay, is a fatal assertion.
    void PositionOnTop(const Cell& cell);
    /// Queues an attack on cell: a further focus of a last attack task, else a new "Attack
    /// Position" task. False (logged, nothing queued) for a cell that is not valid; a locked
    /// queue is a fatal assertion.
    bool EnqueueAttack(const Cell& cell);

    const Component::VehicleBase* chassis; ///< invariant 1

private:
    /// Layers a vehicle placed at cell falls: down while the layer below is open and free.
    std::int32_t FallAt(const Cell& cell) const;
    /// A fall of i layers (0: none) is within the chassis' limits.
    bool FallAllowed(std::int32_t i) const;
    /// Placement failed with critical set: the log lines, then the fatal report.
    void CriticalAbort(const StringTemplate<char>& reason);
    /// DirectTo's sequence modes: one sequence job per waypoint.
    bool DirectSequence(std::int32_t mode, ArrayRef<Cell> waypoints);
    /// DirectTo's dig mode: dig jobs along the waypoints; false when no way is found.
    bool DirectDig(ArrayRef<Cell> waypoints, bool detailedPath);
};

/// The hangar of a structure of the vehicle's own faction based at cell that would take the
/// vehicle in; empty when there is none.
std::shared_ptr<Hangar> GetOwnEnterableStructure(const GridSetup<5>::CellIdI& cell,
                                                 const std::shared_ptr<Vehicle>& vehicle);

} // namespace Objects
