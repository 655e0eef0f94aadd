// turretBase.h - the tool part of an entity that carries a tool: towers and mobile units.
//
// Purpose: the hit tests, traces and the attack step reach an entity's tool through this part
// (WorldEntity::GetTurret), whatever the entity is. It holds no data of its own; the tower and
// the mobile entity answer its operations. CanAttackCell, the choice of a safe aim cell, is the
// part's own and lives in attackCells.cpp.
//
// Invariants:
//   1. The operations keep their order; other code names them by number (1 to 7).
//   2. GetTool names a catalogue record, which outlives every entity.
#pragma once

#include "shared/grid/grid_setup.h"
#include "shared/objects/components.h"

namespace Objects {

class Faction;

/// The tool part of a tower or mobile unit.
class TurretBase {
public:
    /// 1.
    virtual ~TurretBase() = default;
    /// 2. The remaining attack actions of the round.
    virtual float GetAttackActions() const = 0;
    /// 3. A queued attack waits to be fired.
    virtual bool HasPendingAttack() const = 0;
    /// 4. The attack range, EMP falloff included.
    virtual float GetAttackRange() const = 0;
    /// 5. The owner can pay one shot.
    virtual bool HasAmmunition() const = 0;
    /// 6. Fires the head of the attack queue; time in and out.
    virtual void Attack(float& time) = 0;
    /// 7. Queues an automatically chosen target; true when one was queued.
    virtual bool AutoTarget() = 0;

    /// The tool component this part carries (invariant 2).
    virtual const Component::Turret& GetTool() const = 0;

    /// Can a shot from origin cover target without its blast touching owner's own destructible
    /// entities? True with the cell to aim at: target's own cell when that is safe, else the
    /// first safe cell within the blast radius of target that the shot reaches, searched outward
    /// from target (attackCells.h).
    bool CanAttackCell(const Faction* owner, const TrajectoryEndpoint& origin, const TrajectoryEndpoint& target,
                       GridSetup<5>::CellIdI& aim) const;
};

} // namespace Objects
