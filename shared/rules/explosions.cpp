// explosions.cpp - damaging, doomsday and EMP explosions (see combat.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/grid/closest_cell.h"
#include "shared/objects/attackCells.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structure.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEvents.h"
#include "shared/rules/combat.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Rules {

namespace {

using Objects::WorldEntity;
using EntityRef = std::shared_ptr<WorldEntity>;

constexpr Logging::MessageType refusedRecord{Logging::Severity::NonFatalError, 4};
constexpr float timeStep = 0.001f;     ///< after the damage, and after an EMP blast's reach
constexpr float craterMargin = 0.5f;   ///< the crater is this much smaller than the blast
constexpr float shortestBlast = 1.3f;  ///< the least blast duration, before the 0.25 scale

/// The point at layer boundary `layer` on a cell's axis: (40 + 0.7 layer) x direction.
Math::TVec3<float> Boundary(const Math::TVec3<float>& direction, std::int32_t layer)
{
    return direction * (40.0f + 0.7f * static_cast<float>(layer));
}

/// The centre direction (normalised centroid) of a coarse cell.
const Math::TVec3<float>& CentreDirection(std::uint32_t stack)
{
    return Grid::low.cells[stack].centroid;
}

/// The least squared distance from c to the layer boundaries of e's column, from the floor of
/// its lowest layer to the top of its highest: the measure the blast-safety rule keeps clear.
float NearestBoundary(const Math::TVec3<float>& c, const WorldEntity& e)
{
    return Objects::BlastDistanceSquared(c, e, e.location.height);
}

/// The later of two times.
void Later(float& time, float other)
{
    time = std::max(time, other);
}

/// How many entities ahead the walks over every entity fetch what they will read.
constexpr std::size_t prefetchAhead = 8;

/// Asks for the fields of e that the walk reads (its class, health and time) ahead of the visit.
void Prefetch(const WorldEntity* e)
{
    __builtin_prefetch(e);
    __builtin_prefetch(&e->health);
    __builtin_prefetch(&e->time);
}

/// The layers any entity occupies at most (GetHeight: 1 or 2 in the class tree); the candidate
/// search looks this far below a layer that the blast reaches.
constexpr std::int32_t tallestEntity = 4;
/// Added to the blast radius in the candidate search, in world units: far beyond the rounding
/// of the exact test, so no entity the exact test takes is left out.
constexpr float searchMargin = 1.5f;

/// The squared distance from c to the line through the origin along direction, and c's
/// component along it.
float AxisDistanceSquared(const Math::TVec3<float>& c, const Math::TVec3<float>& direction, float& along)
{
    along = c.x * direction.x + c.y * direction.y + c.z * direction.z;
    const float lengthSquared = c.x * c.x + c.y * c.y + c.z * c.z;
    return std::max(0.0f, lengthSquared - along * along);
}

/// The entities the exact tests of a blast may take (hit, shaken or beside the crater): every
/// vehicle and structure on a coarse column whose axis passes within the radius plus the margin
/// of the centre, at the layers from tallestEntity below the radial reach to one above it, and
/// the structures on the columns around those (a structure is beside the crater when the floor
/// of a neighbour column is). Found through the placement grids, so the cost follows the
/// blast's footprint, not the world. Sorted by address; each once.
class BlastCandidates {
public:
    void Find(const Math::TVec3<float>& centre, float radius)
    {
        for (const WorldEntity* e : found) // the filter holds their bits only
            filter[Bit(e) / 64] = 0;
        found.clear();
        if (visited.size() != GridSetup<5>::CellCount)
            visited.assign(GridSetup<5>::CellCount, 0);
        const float reach = radius + searchMargin;
        const float reachSquared = reach * reach;
        // A point R u (u a unit direction) within reach of the centre c has R within reach of
        // c.u, and c.u is at least sqrt(|c|^2 - reach^2) on an axis within reach: so R lies
        // between that less the reach and |c| plus the reach. The layer boundaries L of those
        // radii (40 + 0.7 L), one more each way:
        const float lengthSquared = Math::LengthSquared(centre);
        const float nearest = std::sqrt(std::max(0.0f, lengthSquared - reachSquared)) - reach;
        const float farthest = std::sqrt(lengthSquared) + reach;
        if (!std::isfinite(nearest) || !std::isfinite(farthest))
            return; // no distance to such a centre passes the exact test either
        // Clamped beyond the column's layers before the conversion: a huge radius reaches them all.
        auto layerOf = [](float radius) { return std::clamp((radius - 40.0f) / 0.7f, -64.0f, 64.0f); };
        const auto lowest = static_cast<std::int32_t>(std::floor(layerOf(nearest))) - 1;
        const auto highest = static_cast<std::int32_t>(std::ceil(layerOf(farthest))) + 1;
        from = std::max(lowest - tallestEntity, -16);
        to = std::min(highest + 1, 15);
        if (from > to)
            return;

        // The columns whose axis passes within reach: a flood from the closest one (the one with
        // the least axis distance) through neighbours while the test holds.
        queue.clear();
        columns.clear();
        queue.push_back(Grid::FindClosestCell(Grid::Setup<5>::grid, centre));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t cell = queue[head];
            if (visited[cell])
                continue;
            visited[cell] = 1;
            touched.push_back(cell);
            float along = 0.0f;
            const float own = AxisDistanceSquared(centre, Grid::low.cells[cell].centroid, along);
            const float near = AxisDistanceSquared(centre, Grid::Setup<5>::grid.GetCell(cell).position, along);
            if (std::min(own, near) > reachSquared || along <= 0.0f)
                continue;
            columns.push_back(cell);
            const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.GetCell(cell).neighbors;
            for (std::uint8_t k = 0; k < n.count; ++k)
                if (!visited[n.cell[k]])
                    queue.push_back(n.cell[k]);
        }
        for (const std::uint32_t cell : touched)
            visited[cell] = 0;
        touched.clear();

        for (const std::uint32_t cell : columns) {
            Take(Objects::vehicleGrid, cell);
            Take(Objects::structureGrid, cell);
            const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.GetCell(cell).neighbors;
            for (std::uint8_t k = 0; k < n.count; ++k)
                Take(Objects::structureGrid, n.cell[k]);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const WorldEntity* e : found)
            filter[Bit(e) / 64] |= std::uint64_t{1} << (Bit(e) % 64);
    }

    /// The walk over every entity asks this of each: the filter answers almost every one that is
    /// no candidate without a search (and without the search's mispredicted branches).
    bool Contains(const WorldEntity* e) const
    {
        return (filter[Bit(e) / 64] >> (Bit(e) % 64) & 1) != 0 && std::binary_search(found.begin(), found.end(), e);
    }

private:
    /// What the grid holds on the cell from layer `from` to `to`. Only the slots its summary marks
    /// as held are read: the slots of one cell lie a layer's length apart, a cache line each.
    template <class T> void Take(Objects::CellEntityGrid<T>& grid, std::uint32_t cell)
    {
        // Layer L has the index L + 16 in the summary word; from and to lie within -16..15.
        const auto low = static_cast<std::uint32_t>(from + 16);
        const auto high = static_cast<std::uint32_t>(to + 16);
        const std::uint64_t layers = ((std::uint64_t{2} << high) - 1) & ~((std::uint64_t{1} << low) - 1);
        for (auto word = static_cast<std::uint32_t>(grid.Occupancy(cell) & layers); word != 0; word &= word - 1) {
            const auto layer = static_cast<std::uint32_t>(std::countr_zero(word));
            if (const std::shared_ptr<T>& e = grid[Objects::CellToGridIndex(cell, layer)])
                found.push_back(e.get());
        }
    }

    /// The filter's bit of an entity: its address without the bits every allocation shares.
    static std::size_t Bit(const WorldEntity* e)
    {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(e) >> 4) % filterBits;
    }
    static constexpr std::size_t filterBits = 8192;

    std::vector<const WorldEntity*> found;
    std::array<std::uint64_t, filterBits / 64> filter{}; ///< a bit set for every entity of found
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> columns;
    std::vector<std::uint32_t> touched;
    std::vector<std::uint8_t> visited; ///< all clear between searches
    std::int32_t from = 0;             ///< the lowest base layer searched
    std::int32_t to = 0;               ///< the highest
};

BlastCandidates& Candidates()
{
    static BlastCandidates candidates; // kept between blasts so its room is reused; main thread only
    return candidates;
}

/// While it lives, every entity taken out of the world is also held here, so an entity that the
/// steps after the damage remove stays alive until the blast's last step has stamped its time.
/// Everything else goes to the world it found installed.
class HoldRemoved : public Objects::World {
public:
    explicit HoldRemoved(std::vector<EntityRef>& held) : inner(Objects::InstalledWorld()), held(held)
    {
        before = Objects::InstallWorld(this);
    }
    ~HoldRemoved() override { Objects::InstallWorld(before); }
    HoldRemoved(const HoldRemoved&) = delete;
    HoldRemoved& operator=(const HoldRemoved&) = delete;

    void InsertConstructedStructure(const EntityRef& structure, float& time, bool rebuildCompoundsNow,
                                    bool resetHealth) override
    {
        inner.InsertConstructedStructure(structure, time, rebuildCompoundsNow, resetHealth);
    }
    void InsertConstructedMobile(const EntityRef& unit, float& time, bool rebuildCompoundsNow,
                                 bool resetHealth) override
    {
        inner.InsertConstructedMobile(unit, time, rebuildCompoundsNow, resetHealth);
    }
    void InsertConstructedEntity(const EntityRef& entity, float& time, bool resetHealth) override
    {
        inner.InsertConstructedEntity(entity, time, resetHealth);
    }
    void RegisterNewOffGrid(const EntityRef& unit, float& time) override { inner.RegisterNewOffGrid(unit, time); }
    void Remove(const EntityRef& entity, Objects::RemovalType type, float& time, bool notInGrid,
                bool ignoreIndestructible) override
    {
        held.push_back(entity);
        inner.Remove(entity, type, time, notInGrid, ignoreIndestructible);
    }
    void ForEachEntity(const Objects::EntityVisitor& visit) override { inner.ForEachEntity(visit); }
    const Grid::WorldData& PlanningTerrain(const Objects::Faction& faction) override
    {
        return inner.PlanningTerrain(faction);
    }
    Grid::ClearRule PlanningClearRule() override { return inner.PlanningClearRule(); }

private:
    Objects::World& inner;
    std::vector<EntityRef>& held;
    Objects::World* before = nullptr;
};

} // namespace

void ServerCombat::Explode(const Objects::AttackDescription& attack, const GridSetup<6>::CellIdI& cell,
                           const Math::TVec3<float>& centre, std::int32_t radius, std::int32_t damage, bool doomsday,
                           float& time)
{
    const RuntimeConfig::DoomsdayWeapons rule = Objects::GetRuleValues().doomsdayWeapons;
    if (doomsday && rule == RuntimeConfig::DoomsdayWeapons::Disallow) {
        Logging::Log(refusedRecord, "Unable to process doomsday explosion: disallowed");
        return;
    }
    const float r = static_cast<float>(radius);
    const float r2 = r * r; // the radius is compared with squared world distances as it stands
    Objects::SignalExplosion(attack, centre, r, false, doomsday, time);
    time += std::max(r2 / 20.0f, shortestBlast) * 0.25f;

    // Only entities near the blast can be hit, shaken or beside the crater; every other one is
    // a survivor (when destructible and alive) and only takes part in the time stamp at the end.
    BlastCandidates& candidates = Candidates();
    candidates.Find(centre, r);
    // Generic over the list's pointer type: a structure is visited through the structure list's
    // own pointer, without a shared pointer to WorldEntity (a count up and down) per visit.
    auto visit = [&](const auto& e) {
        if (!candidates.Contains(e.get())) {
            if (e->health >= 1 && !e->IsIndestructible())
                survivors.push_back(e.get());
            return;
        }
        if (e->IsIndestructible())
            return;
        const float dmin = NearestBoundary(centre, *e);
        if (dmin <= r2) {
            Later(time, e->time);
            e->health -= damage;
            if (e->health <= 0)
                destroyed.push_back(e);
            else
                e->NoteChange(Objects::ChangeFlag::Health, time);
        }
        if (e->health < 1)
            return;
        survivors.push_back(e.get());
        // The floor under the entity too: the crater may take its ground.
        float d = std::min(dmin, Math::LengthSquared(
                                     centre - Boundary(CentreDirection(e->location.stackID), e->location.height - 1)));
        if (e->IsVehicle()) {
            if (d <= r2)
                shaken.push_back(e);
            return;
        }
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.GetCell(e->location.stackID).neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            d = std::min(d, Math::LengthSquared(centre - Boundary(Grid::Setup<5>::grid.GetCell(n.cell[k]).position,
                                                                  e->location.height - 1)));
        if (d <= r2)
            nearby.push_back(e);
    };
    // The grid's order: vehicles first, then structures (as Objects::ForEachPlacedEntity). The
    // walk reads a few fields of every entity, scattered in memory: they are fetched ahead.
    auto walk = [&visit](const auto& list) {
        const std::size_t count = list.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + prefetchAhead < count)
                Prefetch(list[i + prefetchAhead].get());
            visit(list[i]);
        }
    };
    walk(Objects::vehicles);
    walk(Objects::structures);
    time += timeStep;

    {
        // The survivors are held by address: what the removals and the crater's reactions take
        // out of the world is held here until its time is stamped below.
        std::vector<EntityRef> removed; // of this blast: a reaction's own blast keeps its own
        HoldRemoved hold(removed);
        for (const EntityRef& e : destroyed) {
            Later(time, e->time);
            e->time = time;
            Objects::Remove(e, Objects::RemovalType::UncontrolledExplosion, time, false, false);
        }

        const float craterRadius = r - craterMargin;
        if (craterRadius > 0.0f) {
            Grid::CarveCrater(cell, craterRadius, time);
            if (doomsday && rule == RuntimeConfig::DoomsdayWeapons::Expose)
                for (const std::weak_ptr<Objects::Faction>& weak : Objects::factions)
                    if (const std::shared_ptr<Objects::Faction> f = weak.lock(); f && f->sight)
                        f->sight->visibility.AddSensorSphere(cell, craterRadius);
            for (const EntityRef& e : nearby) {
                auto* s = dynamic_cast<Objects::Structure*>(e.get());
                if (!s || !s->isInserted)
                    continue; // defensive: a neighbour's reaction took it out of the world
                Objects::NearbyStructures around;
                Objects::CollectNearbyStructures(s->owner.get(), s->ConnectsToAnyFaction(), s->location, around);
                s->SignalEnvironmentChange(around, time);
            }
            for (const EntityRef& e : shaken) {
                const std::shared_ptr<Objects::Vehicle> v = std::dynamic_pointer_cast<Objects::Vehicle>(e);
                if (!v || !v->isInserted)
                    continue; // defensive: only vehicles stand on the grid, and this one left it
                Objects::MobilePlacementResult result = Objects::MobilePlacementResult::PlacementOkay;
                v->PlaceExactlyAt(result, v->location, 0.0f, time, true, true, false);
                // Fallen further than its chassis bears: the caller of the placement destroys it.
                if (result == Objects::MobilePlacementResult::PlacementFailedMobileDestroyed && v->isInserted)
                    Objects::Remove(v, Objects::RemovalType::UncontrolledExplosion, time, false, false);
            }
        }
    }

    // The running maximum in a local: a store through the caller's time per survivor would wait
    // on each entity's time.
    float latest = time;
    const std::size_t count = survivors.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + prefetchAhead < count)
            __builtin_prefetch(&survivors[i + prefetchAhead]->time, 1);
        WorldEntity* e = survivors[i];
        Later(latest, e->time);
        e->time = latest;
    }
    time = latest;
    destroyed.clear();
    survivors.clear();
    shaken.clear();
    nearby.clear();
}

void ServerCombat::ApplyExplosionDamage(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre,
                                        std::int32_t radius, std::int32_t level, float& time)
{
    const float r = static_cast<float>(radius);
    const float r2 = r * r;
    Objects::SignalExplosion(attack, centre, r, true, false, time);
    Objects::ForEachPlacedEntity([&](const EntityRef& e) {
        if (NearestBoundary(centre, *e) <= r2) {
            Later(time, e->time);
            affected.push_back(e);
        }
    });
    time += timeStep;
    for (const EntityRef& e : affected) {
        Later(time, e->time);
        e->time = time;
        e->RaiseEMPDamage(level, time);
    }
    affected.clear();
}

} // namespace Rules
