// attackCells.cpp - the blast-area fill and the choice of an aim cell (see attackCells.h).
#include "shared/objects/attackCells.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "include/container/hashtable.h"
#include "include/container/queue.h"
#include "include/math/vector.h"
#include "shared/objects/components.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Cell = GridSetup<5>::CellIdI;

constexpr std::int32_t lowestLayer = -16;
constexpr std::int32_t highestLayer = 15;

/// The set key of promise 1: cell index x 31 + layer, in 32 bits.
struct CellKey {
    static std::uint64_t hash(const Cell& cell) { return cell.GetHash(); }
    static bool equal(const Cell& a, const Cell& b) { return a == b; }
};

/// The cells still to visit and every cell ever queued (promise 1).
class Fill {
public:
    /// Queues cell unless it was queued before.
    void Offer(const Cell& cell)
    {
        if (seen.Insert(cell))
            pending.Append(cell);
    }
    /// The same-layer neighbours of cell in record order, then the cell one layer up and one
    /// down; bounded keeps the two within the column's layers.
    void OfferNeighbours(const Cell& cell, bool bounded)
    {
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.GetCell(cell.stackID).neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            Offer(Cell{n.cell[k], cell.height});
        if (!bounded || cell.height < highestLayer)
            Offer(Cell{cell.stackID, cell.height + 1});
        if (!bounded || cell.height > lowestLayer)
            Offer(Cell{cell.stackID, cell.height - 1});
    }
    bool Next(Cell& cell)
    {
        if (pending.IsEmpty())
            return false;
        cell = pending.Pop();
        return true;
    }

private:
    Queue<Cell, Strategy::Primitive> pending;
    GenericHashSet<Cell, CellKey, Strategy::Primitive> seen;
};

/// The tallest entity, in layers (structures of two layers; a vehicle stands one high).
constexpr std::int32_t tallestEntity = 2;
/// More than the distance, at the top of the column, between a coarse cell's direction and the
/// centre direction of its record that explosions measure along (checked over the whole grid
/// by the tests).
constexpr float cellDirectionSlack = 0.35f;

/// The centre of a coarse cell: its unit direction times 40 + 0.7 x layer.
Math::TVec3<float> Centre(const Cell& cell)
{
    return Grid::Setup<5>::grid.GetCell(cell.stackID).position * (static_cast<float>(cell.height) * 0.7f + 40.0f);
}

} // namespace

float BlastDistanceSquared(const Math::TVec3<float>& point, const WorldEntity& e, std::int32_t fromLayer)
{
    const Math::TVec3<float>& d = Grid::low.cells[e.location.stackID].centroid;
    const auto boundary = [&d](std::int32_t layer) { return d * (40.0f + 0.7f * static_cast<float>(layer)); };
    float least = Math::LengthSquared(point - boundary(fromLayer));
    const std::int32_t top = e.location.height + e.GetHeight();
    for (std::int32_t k = fromLayer + 1; k <= top; ++k)
        least = std::min(least, Math::LengthSquared(point - boundary(k)));
    return least;
}

bool IsBlastAreaClear(const Faction* owner, const Cell& cell, float radius)
{
    if (!(radius > 0.0f))
        return true;
    const Math::TVec3<float> aim = TrajectoryEndpoint::ForCell(cell, 0.0f).position;
    const float reach = radius + Trajectory::strikeTolerance;
    const float reach2 = reach * reach;
    // An entity is found at its base cell, whose centre may lie below the boundary the blast
    // finds by the tallest entity's height, and off the direction it measures along by less
    // than cellDirectionSlack.
    const float search = reach + 0.7f * static_cast<float>(tallestEntity) + cellDirectionSlack;
    const float search2 = search * search;
    Fill fill;
    fill.Offer(cell);
    Cell n{0, 0};
    while (fill.Next(n)) {
        if (Math::LengthSquared(Centre(n) - aim) > search2)
            continue;
        const std::shared_ptr<WorldEntity> e = GetEntityAt(n);
        if (e && e->owner.get() == owner && !e->IsIndestructible() &&
            BlastDistanceSquared(aim, *e, e->location.height - 1) <= reach2)
            return false;
        fill.OfferNeighbours(n, true);
    }
    return true;
}

bool TurretBase::CanAttackCell(const Faction* owner, const TrajectoryEndpoint& origin,
                               const TrajectoryEndpoint& target, Cell& aim) const
{
    const Component::Turret& tool = GetTool();
    const float range = GetAttackRange();
    const float blast = tool.explosionRadius;
    const TrajectoryType kind = tool.trajectory;
    if (Component::Turret::CanHit(kind, range, origin, target) && IsBlastAreaClear(owner, target.cell, blast)) {
        aim = target.cell;
        return true;
    }
    // Nothing within the blast of the target can be reached (promise 3).
    if (!Component::Turret::CanHit(kind, 2.0f * blast + range, origin, target))
        return false;

    const float b2 = blast * blast;
    Fill fill;
    fill.OfferNeighbours(target.cell, false);
    Cell n{0, 0};
    while (fill.Next(n)) {
        if (Math::LengthSquared(Centre(n) - target.position) > b2 || !Grid::world.IsClear(n))
            continue;
        if (!Component::Turret::CanHit(kind, range, origin, TrajectoryEndpoint::ForCell(n, 0.0f)))
            continue;
        if (IsBlastAreaClear(owner, n, blast)) {
            aim = n;
            return true;
        }
        fill.OfferNeighbours(n, false);
    }
    return false;
}

} // namespace Objects
