// aiCoverage.cpp - the Nexus defence of the poles (see aiCoverage.h).
#include "server/rules/aiCoverage.h"

#include <algorithm>
#include <memory>

#include "include/except/assert.h"
#include "include/math/vector.h"
#include "server/rules/baseValue.h"
#include "server/sessionState/empZones.h"
#include "server/rules/nexus.h"
#include "server/journal/recorders.h"
#include "server/settings/settings.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/assembly.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Game {

namespace {

using Logging::Severity;
using Cell = GridSetup<5>::CellIdI;
using Objects::WorldEntity;
using Turrets = std::vector<const Objects::Component::Turret*>;

// The poles are cells 0 to 11 of the coverage grid: the same index serves as cell number, as
// position in isolatedCorner and as bit number in empZoneMask32.
constexpr std::uint32_t poleCount = 12;
constexpr std::uint32_t neighbourhoodDepth = 3;
constexpr std::int32_t reinforcementInterval = 5; ///< sub-rounds between two reinforcements
// Compared with a sum of w^64 over hostile construction tools, so entity cost plays no part. One
// such entity at w = 0.98 gives about 0.27 and exceeds the limit; one at w = 0.9 gives about
// 0.001.
constexpr float terrainWorkLimit = 0.2f;
constexpr float terrainWorkMargin = 20.0f; ///< defence above the base value that satisfies terrain work

const GridSetup<5>& CoverageGrid()
{
    return Grid::Setup<5>::grid;
}

/// The list CollectCellNeighbourhood fills, reused by every call.
std::vector<std::uint32_t>& NeighbourhoodList()
{
    // One static list backs each search, so a reference taken from it shows new contents after the
    // next CollectCellNeighbourhood.
    static std::vector<std::uint32_t> list;
    return list;
}

bool Flagged(std::uint32_t pole)
{
    return BaseGrid::isolatedCorner[pole] != 0;
}

/// The working arrays of one call, one entry per pole.
struct Coverage {
    // The arrays stay live while a pole is being reinforced: Add raises defence for each new unit,
    // and Satisfied reads the new value on the next pass. An empty entry in ports means that the
    // pole has no port.
    float threat[poleCount] = {};
    float defence[poleCount] = {};
    float terrainWork[poleCount] = {};
    std::shared_ptr<Objects::NexusPort> ports[poleCount];

    /// What e standing on cell adds to the poles.
    void Add(const WorldEntity& e, std::uint32_t cell)
    {
        const float v = static_cast<float>(e.GetCost());
        // An entity without a positive cost adds nothing, not even terrain work.
        if (v <= 0.0f)
            return;
        // An entity without an owner is not Nexus and therefore counts as hostile.
        const bool nexus = e.owner && e.owner == Objects::Faction::nexus;
        if (nexus && !e.IsMobile())
            return;
        bool terraforms = false;
        if (!nexus) {
            float mountHeight = 0.0f;
            const std::shared_ptr<Objects::TurretBase> tool = e.GetTurret(mountHeight);
            // Asked of hostile entities only, because terrain work is weighed only on the threat
            // side.
            terraforms = tool && tool->GetTool().workRate[Objects::WorkConstruction] > 0;
        }
        const Math::TVec3<float>& at = CoverageGrid().GetCell(cell).position;
        for (std::uint32_t i = 0; i < poleCount; ++i) {
            if (!Flagged(i))
                continue;
            const Math::TVec3<float>& pole = CoverageGrid().GetCell(i).position;
            // The clamp drops entities on the far side of the sphere, whose dot product is
            // negative. An entity of cost 100 at w = 0.5 adds 50 to the pole, and one entity can
            // add to several poles at once.
            const float w = std::max(0.0f, Math::Dot(pole, at));
            if (w <= 0.0f)
                continue;
            if (nexus) {
                defence[i] += w * v;
            } else {
                threat[i] += w * v;
                if (terraforms) {
                    // Squaring w^32 gives w^64, which falls off so steeply that only work close to
                    // the pole registers.
                    const float w32 = Objects::IntPower(w, 32);
                    terrainWork[i] += w32 * w32;
                }
            }
        }
    }

    /// Pole i needs no more defence against threat level t.
    bool Satisfied(std::uint32_t i, float t) const
    {
        // Both needs must be met. With a base value of 1000, t = 900 and defence 1010, a terrain
        // work of 0.1 is satisfied, while 0.3 asks for defence 1020.
        return t <= defence[i] && (terrainWork[i] <= terrainWorkLimit || defence[i] >= baseValue + terrainWorkMargin);
    }
};

// Ports are entered whoever owns them; ProcessAICoverage checks the owner later, and BelongsTo
// measures distances to all entered ports.
void FindPorts(Coverage& c)
{
    std::uint32_t portAt = 0;
    for (const std::shared_ptr<Objects::Structure>& s : Objects::structures) {
        if (!s->IsNexusPort())
            continue;
        // The port's cell number doubles as its pole index, so the range test must come before
        // Flagged reads the array.
        const std::uint32_t portIn = s->location.stackID;
        if (portIn >= poleCount || !Flagged(portIn))
            continue;
        // Tested before the increment, so IsolatedCornerCount ports pass and the next one fails.
        QV_ASSERT_LT(portAt, BaseGrid::IsolatedCornerCount);
        auto& ports = c.ports;
        QV_ASSERT(!ports[portIn]);
        ports[portIn] = std::static_pointer_cast<Objects::NexusPort>(s);
        ++portAt;
    }
}

/// Sub-rounds since the port's last reinforcement, in wrapping 32-bit arithmetic.
std::int32_t SubRoundsSince(const Objects::NexusPort& port, const RoundNumber& now, std::uint32_t extraRounds)
{
    // Unsigned subtraction keeps the wrap-around well defined. Example with extraRounds = 2, three
    // sub-rounds to a round: last reinforcement at round 10, sub-round 2, now round 12, sub-round
    // 1, gives 2 x 3 - 2 + 1 = 5, just enough for reinforcementInterval.
    const std::uint32_t rounds = now.round - static_cast<std::uint32_t>(port.lastReinforcementRound);
    return static_cast<std::int32_t>(rounds * (extraRounds + 1u) -
                                     static_cast<std::uint32_t>(port.lastReinforcementSubRound) + now.subRound);
}

/// The empty tool list is refused here, before anything is drawn (promise 5).
bool HaveTurrets(const Turrets& turrets)
{
    if (!turrets.empty())
        return true;
    Logging::Log({Severity::Uncommon, 6}, "No tools in /Rules/Nexus/vehicleTurrets for Nexus vehicles");
    return false;
}

/// Draw x count >> 15: an index below count for a draw of 0..32767.
std::uint64_t Choose(std::uint32_t draw, std::uint64_t count)
{
    // The product is taken in 64 bits so that it cannot overflow. With count = 3, draw 16384 gives
    // 1 and draw 32767 gives 2. A count of 0 would give index 0 into an empty list, which is why
    // callers ask HaveTurrets first.
    return (static_cast<std::uint64_t>(draw) * count) >> 15;
}

/// The first free surface cell of the pole's neighbourhood at the port's layer, or false.
bool FindSpawnCell(std::uint32_t pole, const Objects::NexusPort& port, Cell& found)
{
    // The list starts with the pole's own cell and widens outwards, so the first match is also
    // among the fewest neighbour steps away.
    CollectCellNeighbourhood(pole);
    for (std::uint32_t cell : CellNeighbourhood()) {
        Cell at{cell, port.location.height};
        Grid::AssertIsValid(at);
        at.height = Objects::FindSurfaceHeight(at, true);
        // Two things rule a cell out: no open layer in its stack, or a vehicle already standing at
        // the surface height. The output is written only on success.
        if (at.height != Grid::CellStack::noOpenLayer && !Objects::GetVehicle(at)) {
            found = at;
            return true;
        }
    }
    return false;
}

/// Without bases: vehicles beside the port until the need is met (promise 3).
void SpawnVehicles(Coverage& c, std::uint32_t i, float t, const RoundNumber& now, const Turrets& turrets)
{
    Objects::NexusPort& port = *c.ports[i];
    // t stays fixed while each deployed vehicle raises defence through Add; the loop also ends
    // when no free cell or no tool is left.
    while (!c.Satisfied(i, t)) {
        Logging::Log({Severity::Debug, 0}, "Spawning nexus unit near " + port.GetName());
        // Stamped before the attempt, so a pass that finds no space or no tool also restarts the
        // port's waiting interval.
        port.lastReinforcementRound = static_cast<std::int32_t>(now.round);
        port.lastReinforcementSubRound = static_cast<std::int32_t>(now.subRound);
        Cell at{};
        if (!FindSpawnCell(i, port, at)) {
            Logging::Log({Severity::Debug, 0}, "Unable to spawn nexus vehicle. Not enough space near " + port.GetName());
            return;
        }
        // Must come before ServerRandom, so that an empty list leaves the random state untouched.
        if (!HaveTurrets(turrets))
            return;
        const Objects::Component::Turret* tool = turrets[Choose(ServerRandom(), turrets.size())];
        float time = 0.0f;
        const std::shared_ptr<Objects::Vehicle> vehicle =
            Objects::DeployNewVehicle(Objects::Faction::nexus, at, tool, time);
        const std::shared_ptr<WorldEntity> entity = vehicle;
        Journal::Round::LogCreateEntity(entity);
        c.Add(*entity, entity->location.stackID);
    }
}

/// A live structure of the Nexus faction's list, or empty.
std::shared_ptr<WorldEntity> Alive(const std::weak_ptr<WorldEntity>& entry)
{
    // The list holds weak pointers: an entry may have expired, or its entity may still be held
    // somewhere without being inserted in the world. Both count as gone.
    std::shared_ptr<WorldEntity> s = entry.lock();
    return s && s->isInserted ? s : nullptr;
}

float SquaredDistance(const WorldEntity& a, const WorldEntity& b)
{
    // Row 3 of the system matrix holds the position. The square root is left out because the
    // distances are only compared with each other.
    const Math::TVec3<float> d{a.system.m[3][0] - b.system.m[3][0], a.system.m[3][1] - b.system.m[3][1],
                               a.system.m[3][2] - b.system.m[3][2]};
    return Math::LengthSquared(d);
}

/// The structure lies in a free zone and pole i's port is the nearest port to it (the lower pole
/// wins a tie).
bool BelongsTo(const Coverage& c, std::uint32_t i, const WorldEntity& s)
{
    if ((CoverageGrid().GetCell(s.location.stackID).cornerFlags & empZoneMask) == 0)
        return false;
    std::uint32_t nearest = poleCount;
    float best = 0.0f;
    for (std::uint32_t j = 0; j < poleCount; ++j) {
        if (!c.ports[j])
            continue;
        const float d = SquaredDistance(s, *c.ports[j]);
        // poleCount stands for "no port seen yet". The strict comparison keeps the lower pole on
        // equal distances, so a structure belongs to one base only.
        if (nearest == poleCount || d < best) {
            nearest = j;
            best = d;
        }
    }
    return nearest == i;
}

/// The head of a Nexus plant's queue is the Nexus faction's (promise 7).
void CheckHeadOwner(const Objects::MobileEntityProducer& plant)
{
    // The queue must not be empty here, as its first entry is read unconditionally. A head without
    // an entity fails the check too.
    const bool nexusUnit = plant.queue[0].entity && plant.queue[0].entity->owner == Objects::Faction::nexus;
    QV_DETAIL_CHECK(nexusUnit,
                    ::Except::Detail::ReportText(
                        QV_HERE, "[plant->queue.first().producing->owner == Objects::Faction::nexus] evaluates to false"));
}

/// With bases, the base of pole i: its damage, its finished products, then new jobs (promise 4).
void ReinforceBase(Coverage& c, std::uint32_t i, float t, const Turrets& turrets)
{
    // Pending compound changes are worked in before any plant's production is judged.
    if (Objects::compoundsOutdated) {
        Objects::compoundsOutdated = false;
        float time = 0.0f;
        Objects::RebuildCompounds(time);
    }
    const std::vector<std::weak_ptr<WorldEntity>>& own = Objects::Faction::nexus->structures;
    std::uint32_t plants = 0;
    std::uint32_t busy = 0;
    for (std::size_t k = 0; k < own.size(); ++k) {
        const std::shared_ptr<WorldEntity> s = Alive(own[k]);
        if (!s || !BelongsTo(c, i, *s))
            continue;
        // Any damage subtracts the full cost: a structure of cost 50 that lacks a single health
        // point lowers defence by 50. This applies to all structures of the base, not only to
        // plants.
        if (s->health < s->GetMaxHealth())
            c.defence[i] -= static_cast<float>(s->GetCost());
        Objects::MobileEntityProducer* plant = s->AsMobileEntityProducer();
        if (!plant)
            continue;
        ++plants;
        // Zero remaining rounds means that the head product is finished and can be deployed now.
        if (plant->queue.IsNotEmpty() && plant->ProductionRounds(*plant->queue[0].entity, true) == 0) {
            float time = 0.0f;
            const std::shared_ptr<WorldEntity> unit = plant->SpawnFinishedProductionAnywhere(time);
            if (!unit) {
                // The product could not be deployed, so the plant stays occupied and is not
                // counted as free for a new job.
                ++busy;
                continue;
            }
            Journal::Round::LogChoiceIntersection(false, s, unit->location, 0, unit);
            c.Add(*unit, unit->location.stackID);
        }
        // Asked again because deployment may have changed the queue. A unit still in production
        // already counts as defence at the plant's cell, which keeps later rounds from ordering
        // the same strength twice.
        if (plant->queue.IsNotEmpty()) {
            ++busy;
            CheckHeadOwner(*plant);
            c.Add(*plant->queue[0].entity, s->location.stackID);
        }
    }

    // Each pass fills one plant, so three plants with one busy allow at most two new jobs.
    while (busy < plants && !c.Satisfied(i, t)) {
        std::shared_ptr<WorldEntity> idle;
        for (std::size_t k = 0; k < own.size() && !idle; ++k) {
            const std::shared_ptr<WorldEntity> s = Alive(own[k]);
            Objects::MobileEntityProducer* plant = s ? s->AsMobileEntityProducer() : nullptr;
            // The counts above cover all producers, but only an empty VehiclePlant takes a job; if
            // none is found, the loop ends below.
            if (plant && s->GetTypeCode() == Objects::TypeCode::VehiclePlant && plant->queue.IsEmpty())
                idle = s;
        }
        if (!idle || !HaveTurrets(turrets))
            return;
        // Drawn from the plant's own random state, not from ServerRandom, and only after the tool
        // list is known to have entries.
        const std::uint64_t choice = Choose(idle->NextRandom(), turrets.size());
        const std::uint64_t count = turrets.size();
        QV_DETAIL_CHECK(choice < count, ::Except::Detail::Report(
                                            QV_HERE, ::Except::Detail::ComparisonText(
                                                         "choice", "<", "Game::Config::Nexus::vehicleTurrets.Count()",
                                                         ::Except::Detail::ValueText(choice),
                                                         ::Except::Detail::ValueText(count))));
        // The job is two component ids in fixed order, the hoverbase first and the tool second.
        const std::uint8_t item[2] = {Objects::Component::GetCatalogue().hoverbase.id, turrets[choice]->id};
        Logging::LogEntity({Severity::Common, 0}, idle.get(), "Enqueueing vehicle production job due to high threat level");
        Journal::Round::LogNewEntityProduction(idle, item, 2);
        // The journal call also carries out the order, so the new unit is already at the head of
        // the queue and can count as defence at once.
        const std::shared_ptr<WorldEntity> queued = idle->AsMobileEntityProducer()->GetHeadEntity();
        if (queued)
            c.Add(*queued, idle->location.stackID);
        // Counted even when no head entity appeared, so the loop always moves towards its end.
        ++busy;
    }
}

} // namespace

void CollectCellNeighbourhood(unsigned startCell)
{
    struct Step {
        std::uint32_t cell;
        std::uint32_t depth;
    };
    static std::vector<Step> queue;
    std::vector<std::uint32_t>& list = NeighbourhoodList();
    list.clear();
    queue.clear();
    queue.push_back({startCell, 0});
    for (std::size_t next = 0; next < queue.size(); ++next) {
        // A copy, because the push_back below may move the queue's storage and leave a reference
        // dangling.
        const Step step = queue[next];
        // A cell can be queued by several neighbours; duplicates are dropped here. The queue is
        // first in, first out, so the entry that is kept has the smallest depth.
        if (std::find(list.begin(), list.end(), step.cell) != list.end())
            continue;
        list.push_back(step.cell);
        // Cells at the last depth are listed but not expanded.
        if (step.depth >= neighbourhoodDepth)
            continue;
        const BaseGrid::TNeighbors& n = CoverageGrid().GetCell(step.cell).neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            queue.push_back({static_cast<std::uint32_t>(n.cell[k]), step.depth + 1});
    }
}

const std::vector<std::uint32_t>& CellNeighbourhood()
{
    return NeighbourhoodList();
}

// The order matters: defence is seeded and ports are found first, then all entities are weighed,
// and only then are poles judged, since each decision needs the complete sums.
void ProcessAICoverage()
{
    const Settings::Values& settings = Settings::GetValues();
    if (!settings.enableAI)
        return;

    Coverage c;
    for (std::uint32_t i = 0; i < poleCount; ++i)
        c.defence[i] = Flagged(i) ? baseValue : 0.0f;
    FindPorts(c);
    Objects::ForEachVehicle([&c](const std::shared_ptr<WorldEntity>& v) { c.Add(*v, v->location.stackID); });
    for (const std::shared_ptr<Objects::Structure>& s : Objects::structures)
        c.Add(*s, s->location.stackID);

    // One snapshot serves all poles, so the interval test and the stamps written by SpawnVehicles
    // agree.
    const RoundNumber now = RuntimeConfig::round.load();
    for (std::uint32_t i = 0; i < poleCount; ++i) {
        const std::shared_ptr<Objects::NexusPort>& port = c.ports[i];
        // The port is tested for null before its owner and stamps are read.
        if (!Flagged(i) || (empZoneMask32 & (1u << i)) == 0 || !port || port->owner != Objects::Faction::nexus ||
            SubRoundsSince(*port, now, settings.extraKelmiteRounds) < reinforcementInterval)
            continue;
        // The threat grows with the square: at a factor of 1, a threat of 1000 gives 1000, and
        // 2000 gives 4000.
        const float t = c.threat[i] * c.threat[i] * settings.threatEstimationFactor * 0.001f;
        Logging::Log({Severity::Debug, 0},
                     "Threat level for " + port->GetName() + " considered " + StringTemplate<char>(t));
        if (!settings.haveBases) {
            // Vehicles spawned for this pole stay in c and also count for later poles in whose
            // hemisphere they stand.
            SpawnVehicles(c, i, t, now, settings.vehicleTurrets);
            continue;
        }
        ReinforceBase(c, i, t, settings.vehicleTurrets);
        return;
    }
}

} // namespace Game
