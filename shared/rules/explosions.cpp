// explosions.cpp - damaging, doomsday and EMP explosions (see combat.h).
#include <algorithm>
#include <cstdint>
#include <memory>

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
/// its lowest layer to the top of its highest.
float NearestBoundary(const Math::TVec3<float>& c, const WorldEntity& e)
{
    const Math::TVec3<float>& d = CentreDirection(e.location.stackID);
    float least = Math::LengthSquared(c - Boundary(d, e.location.height));
    const std::int32_t height = e.GetHeight();
    for (std::int32_t k = 1; k <= height; ++k)
        least = std::min(least, Math::LengthSquared(c - Boundary(d, e.location.height + k)));
    return least;
}

/// The later of two times.
void Later(float& time, float other)
{
    time = std::max(time, other);
}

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

    Objects::ForEachPlacedEntity([&](const EntityRef& e) {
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
        survivors.push_back(e);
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
    });
    time += timeStep;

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

    for (const EntityRef& e : survivors) {
        Later(time, e->time);
        e->time = time;
    }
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
