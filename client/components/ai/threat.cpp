// threat.cpp - the AI's threat and attack evaluations (see threat.h).
#include "client/components/ai/threat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "client/components/control/playerControl.h"
#include "shared/objects/attackTrajectory.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_setups.h"

namespace AI {

namespace {

constexpr Logging::MessageType threatDebugRecord{Logging::Severity::Debug, 0};
// One own loss adds 1 / (d2 + 1), so a single loss at distance 2 gives 1 / 5 and just meets this
// threshold; weighted, it is worth 4.
constexpr float lossThreshold = 0.2f;  ///< ownLoss from which a point counts as threatening
constexpr float lossWeight = 20.0f;    ///< threat value of one own loss at the point
constexpr std::int32_t pinRounds = 3;  ///< rounds an outgunned entity stays pinned
constexpr float pinReach = 1.2f;       ///< own vehicles within this many attack ranges count

using Visit = std::function<void(const Objects::WorldEntity&)>;

void VisitList(const EntityList* list, const Visit& visit)
{
    if (list)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            visit(*e);
}

template <class T> void VisitWorld(const std::vector<std::shared_ptr<T>>& list, const Visit& visit)
{
    for (const std::shared_ptr<T>& e : list)
        visit(*e);
}

/// Ids are random, so any 8 of their bytes hash well.
struct IdHash {
    std::size_t operator()(const TUniqueID& id) const
    {
        std::uint64_t h;
        std::memcpy(&h, &id, sizeof(h));
        return static_cast<std::size_t>(h);
    }
};

// Holds only entities with rounds left: UpdatePinned erases the others, and PinnedRounds reads a
// missing entry as 0.
std::unordered_map<TUniqueID, std::int32_t, IdHash>& Pinned()
{
    static std::unordered_map<TUniqueID, std::int32_t, IdHash> table;
    return table;
}

// The tool is reached through part, so callers hold part beside the returned pointer for as long
// as they use it. Null when the entity has no turret.
const Objects::Component::Turret* MountedToolOf(const Objects::WorldEntity& entity, float& mountHeight,
                                         std::shared_ptr<Objects::TurretBase>& part)
{
    mountHeight = 0.0f;
    part = entity.GetTurret(mountHeight);
    return part ? &part->GetTool() : nullptr;
}

/// The health a blast has to overcome: the entity's, or for a ghost its type's maximum.
float EffectiveHealth(const Objects::WorldEntity& entity)
{
    return static_cast<float>(entity.health > 0 ? entity.health : entity.GetMaxHealth());
}

} // namespace

// Together with the cell, these flags and referenceThreat decide IsCellDangerous: outnumbering
// drops foreign entities from the sum, avoidPinned drops pinned ones, and ThreatValue applies
// seenOnly. Set them before a flood and leave them during it, because the mapper keeps its verdict
// on each cell for the whole call.
bool outnumbering = false;
bool avoidPinned = false;
bool seenOnly = false;
TThreat referenceThreat{};
std::vector<TAttackTarget> attackTargets;

const char* TrajectoryResultName(std::int32_t result)
{
    switch (result) {
    case InvalidTrajectory: return "InvalidTrajectory";
    case ReachesTarget: return "ReachesTarget";
    case MidFlightImpact: return "MidFlightImpact";
    default: return "<Invalid Enumeration Value>";
    }
}

// Returned by reference so that callers of CanHitCell can add their own calls, as the surveyors'
// SpotOk does.
std::uint64_t& CanHitCellCalls()
{
    static std::uint64_t calls = 0;
    return calls;
}

GhostLists& Ghosts()
{
    static GhostLists lists;
    return lists;
}

bool IsOwnedByMe(const Objects::WorldEntity& entity)
{
    const std::shared_ptr<Objects::Faction> me = Control::PlayedFaction();
    // Without a played faction nothing is owned; testing me keeps entities without an owner from
    // matching a null faction.
    return me && entity.owner == me;
}

Point PositionOf(const Objects::WorldEntity& entity)
{
    return Point{entity.system.m[3][0], entity.system.m[3][1], entity.system.m[3][2]};
}

// Scales the stack's position to the cell's layer: height 10 gives a factor of 10 * 0.7 + 40 = 47.
Point CellPoint(const Cell& cell)
{
    return Grid::Setup<5>::grid.GetCell(cell.stackID).position * (static_cast<float>(cell.height) * 0.7f + 40.0f);
}

// Sums over world entities and ghosts what threatens a place: own losses by nearness, foreign
// firepower that can hit, and whether a foreign entity sees it. The hit test uses cell and the
// distances use point, so both must name the same place.
TThreat AccumulateThreat(const Cell& cell, const Point& point, bool skipForeign, bool respectPinned)
{
    TThreat t;
    const std::shared_ptr<Objects::Faction> me = Control::PlayedFaction();
    const Objects::TrajectoryEndpoint target = Objects::TrajectoryEndpoint::ForCell(cell, 0.0f);
    const Visit visit = [&](const Objects::WorldEntity& e) {
        const float d2 = Math::LengthSquared(PositionOf(e) - point);
        if (me && e.owner == me) {
            // Living own entities add nothing. Losses add up: one at the point gives 1, one at
            // squared distance 9 gives 0.1.
            if (e.health <= 0)
                t.ownLoss += 1.0f / (d2 + 1.0f);
            return;
        }
        if (skipForeign || (respectPinned && PinnedRounds(e) != 0))
            return;
        const float reach = e.ApplyEMPFalloff(e.GetSightRange(), 2.0f);
        // Sight and fire are noted separately: an entity may hit without seeing, and ThreatValue
        // decides whether that counts.
        if (reach * reach > d2)
            t.seen = true;
        // CanHitCell reads the tool part, which hands out a reference to the entity itself.
        auto& shooter = const_cast<Objects::WorldEntity&>(e);
        ++CanHitCellCalls();
        if (shooter.CanHitCell(e.location, target)) {
            float mount;
            std::shared_ptr<Objects::TurretBase> part;
            if (const Objects::Component::Turret* tool = MountedToolOf(e, mount, part))
                t.firepower += tool->damage * tool->shotsPerRound;
        }
    };
    VisitWorld(Objects::vehicles, visit);
    VisitWorld(Objects::structures, visit);
    VisitList(Ghosts().mobiles, visit);
    VisitList(Ghosts().structures, visit);
    return t;
}

// Zero unless something can hit or the losses reach the threshold; smaller losses still add to
// existing firepower. Firepower 6 with ownLoss 0.1 gives 2 + 6 = 8, but 0 when seenOnly is set and
// the point is unseen.
float ThreatValue(const TThreat& t)
{
    if (t.firepower == 0 && t.ownLoss < lossThreshold)
        return 0.0f;
    if (seenOnly && !t.seen && t.ownLoss < lossThreshold)
        return 0.0f;
    return lossWeight * t.ownLoss + static_cast<float>(t.firepower);
}

bool IsCellDangerous(const Cell& cell)
{
    // Game::empZoneMask holds the free zones, as the route search reads it.
    if ((Grid::Setup<5>::grid.GetCell(cell.stackID).cornerFlags & Game::empZoneMask) == 0)
        return true;
    // The threat must exceed the reference; an equal one is accepted.
    const TThreat t = AccumulateThreat(cell, CellPoint(cell), outnumbering, avoidPinned);
    return ThreatValue(t) > ThreatValue(referenceThreat);
}

// Tests whether vehicle can usefully fire at entity from where it stands and, if so, appends one
// attackTargets entry per planned shot. Every early return leaves the list as it was, and entries
// of earlier calls stay in it.
void CheckAttackTrajectory(const std::shared_ptr<Objects::Vehicle>& vehicle,
                           const std::shared_ptr<Objects::WorldEntity>& entity)
{
    if (IsOwnedByMe(*entity) || entity->IsIndestructible())
        return;
    float mount = 0.0f;
    std::shared_ptr<Objects::TurretBase> part;
    const Objects::Component::Turret* tool = MountedToolOf(*vehicle, mount, part);
    if (!tool)
        return; // defensive: every vehicle carries a tool
    const Objects::TrajectoryEndpoint target = Objects::TrajectoryEndpoint::ForCell(entity->location, 0.0f);
    const Objects::TrajectoryEndpoint source = Objects::TrajectoryEndpoint::ForCell(vehicle->location, mount);
    Cell aim{0, 0};
    if (!part->CanAttackCell(vehicle->owner.get(), source, target, aim))
        return;

    Objects::TraceResult result = Objects::TraceNoPath;
    Objects::TrajectoryPoints points;
    Point detonation{0.0f, 0.0f, 0.0f};
    GridSetup<6>::CellIdI impactCell{0, 0};
    float elevation = 0.0f;
    Objects::TraceAttackTrajectory(*vehicle, result, Objects::TrajectoryEndpoint::ForCell(aim, 0.0f), points,
                                   detonation, impactCell, elevation);
    Logging::LogEntity(threatDebugRecord, vehicle.get(),
                       "Checking possible attack trajectory to " + entity->GetName() + ", attacking " +
                           aim.ToString() + ", detonating at " + detonation.ToString() + ": " +
                           TrajectoryResultName(result));
    if (result == Objects::TraceNoPath) {
        Logging::LogEntity(threatDebugRecord, vehicle.get(),
                           "Cannot trace good trajectory to destination. Invalid trajectory");
        return;
    }
    const float blast = tool->explosionRadius;
    // A shot that stops elsewhere still counts when it detonates within the blast radius of the
    // entity, the radius itself included.
    if (result != Objects::TraceReached) {
        const float dist = std::sqrt(Math::LengthSquared(detonation - PositionOf(*entity)));
        if (dist > blast) {
            Logging::LogEntity(threatDebugRecord, vehicle.get(),
                               "Cannot trace good trajectory to destination. Final distance is " +
                                   StringTemplate<char>(dist) + "/" + StringTemplate<char>(blast));
            return;
        }
    }
    Logging::LogEntity(threatDebugRecord, vehicle.get(), "Trajectory checks out");
    if (tool->damage <= 0)
        return; // defensive: every armed tool of the catalogue does damage; no shot count exists
    // Health of 0 or less counts as 1, so at least one shot is planned.
    const float health = static_cast<float>(std::max(entity->health, 1));
    const std::int32_t shots = static_cast<std::int32_t>(std::ceil(health / static_cast<float>(tool->damage)));
    // Health 25 and damage 10 need 3 shots, and one more when the trace does not reach its aim: 4.
    const std::int32_t n = shots + (result != Objects::TraceReached ? 1 : 0);

    float sum = 0.0f;
    const Visit add = [&](const Objects::WorldEntity& x) { sum += BlastValue(x, detonation, blast); };
    VisitWorld(Objects::vehicles, add);
    VisitWorld(Objects::structures, add);
    VisitList(Ghosts().structures, add);
    VisitList(Ghosts().mobiles, add);
    Logging::LogEntity(threatDebugRecord, vehicle.get(), "Base Priority considered " + StringTemplate<char>(sum));
    const bool midFlight = result == Objects::TraceStopped;
    // Later shots get less priority: with sum 2.2 the first has 2.2, the second 2.2 / 1.1 = 2 and
    // the eleventh 1.1.
    for (std::int32_t i = 0; i < n; ++i)
        attackTargets.push_back(
            TAttackTarget{aim, detonation, sum / (1.0f + 0.1f * static_cast<float>(i)), midFlight});
}

// Reach per health, so weak entities with a long reach are worth most; own ones and those outside
// the blast are worth 0. Sight 6, attack range 8, blast radius 2 and health 20 give max(6, 10) /
// 20 = 0.5.
float BlastValue(const Objects::WorldEntity& x, const Point& point, float radius)
{
    if (IsOwnedByMe(x) || Math::LengthSquared(PositionOf(x) - point) > radius * radius)
        return 0.0f;
    float v = x.GetSightRange();
    float mount;
    std::shared_ptr<Objects::TurretBase> part;
    if (const Objects::Component::Turret* tool = MountedToolOf(x, mount, part))
        v = std::max(v, part->GetAttackRange() + tool->explosionRadius);
    return v / EffectiveHealth(x);
}

std::int32_t PinnedRounds(const Objects::WorldEntity& entity)
{
    const auto& table = Pinned();
    const auto found = table.find(entity.id);
    return found == table.end() ? 0 : found->second;
}

void ClearPinned()
{
    Pinned().clear();
}

// Each call takes one round off before it looks for a new pin, so a second call in the same round
// would shorten the pin.
void UpdatePinned(const Objects::WorldEntity& e)
{
    if (IsOwnedByMe(e))
        return;
    auto& table = Pinned();
    std::int32_t rounds = std::max(0, PinnedRounds(e) - 1);
    float mount;
    std::shared_ptr<Objects::TurretBase> part;
    const Objects::Component::Turret* tool = MountedToolOf(e, mount, part);
    if (tool && tool->shotsPerRound > 0) {
        // The reach follows the foreign entity's own range: attack range 10 gives 12, and own
        // vehicles at exactly that distance do not count.
        const float reach = pinReach * part->GetAttackRange();
        const Point at = PositionOf(e);
        float sum = 0.0f;
        std::int32_t count = 0;
        for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::vehicles) {
            if (!IsOwnedByMe(*v))
                continue;
            float m;
            std::shared_ptr<Objects::TurretBase> vp;
            const Objects::Component::Turret* vt = MountedToolOf(*v, m, vp);
            if (!vt || vt->shotsPerRound <= 0 || vt->empBlast)
                continue;
            if (Math::LengthSquared(PositionOf(*v) - at) >= reach * reach)
                continue;
            float fire = static_cast<float>(vt->damage * vt->shotsPerRound);
            if (!vt->firesWhileMoving)
                fire *= 0.5f;
            sum += fire;
            ++count;
        }
        // Takes one average share off the total fire and asks for more than twice the health.
        // Three vehicles with 30 in all leave 2 * 30 / 3 = 20, which pins an entity of health 9
        // but not one of 10. Testing the count first also prevents a division by zero.
        if (count >= 2 && static_cast<float>(count - 1) * sum / static_cast<float>(count) > 2.0f * EffectiveHealth(e))
            rounds = pinRounds;
    }
    // A pin that is not renewed reads 3, 2, 1 over successive calls and is then erased.
    if (rounds == 0)
        table.erase(e.id);
    else
        table[e.id] = rounds;
}

} // namespace AI
