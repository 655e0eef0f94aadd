// surveyAutomation.cpp - automated surveyors (see surveyAutomation.h).
#include "client/components/ai/surveyAutomation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "client/components/ai/aiPlayer.h"
#include "client/components/ai/reachabilityMapper.h"
#include "client/components/ai/threat.h"
#include "client/mirror/gridMirror.h"
#include "client/net.h"
#include "client/runtimeParameters.h"
#include "include/except/assert.h"
#include "include/package/native.h"
#include "shared/objects/components.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/structure.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/channels.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"

namespace Animation {

namespace {

using Cell = AI::Cell;
using Point = AI::Point;

// Compared with the square root of Trackers::loss, so this is a plain distance, while lossBlock2
// is compared squared.
constexpr float lossKeepDistance = 16.0f; ///< a kept route stays this far from own losses
constexpr float lossBlock2 = 2.0f;        ///< a candidate this close (squared) to an own loss is refused
constexpr std::int32_t topLayer = 15;

/// What the spot check learns of a candidate.
struct Trackers {
    // The starting values are also upper limits: with no such entity nearer, SpotOk leaves them
    // and the score in UpdateAutomation uses them. Surveyor and worker at 100 cancel out, and loss
    // at 900 gives a factor of 1.
    float surveyor = 100.0f;  ///< nearest other automated surveyor's planned cell (squared, directions)
    float worker = 100.0f;    ///< nearest own constructing unit's planned cell (squared, directions)
    float loss = 900.0f;      ///< nearest own loss (squared)
};

// Ignores the cell's height and the scaling of AI::CellPoint, so two cells of one stack are at
// distance 0 whatever their layers.
Point Direction(const Cell& cell)
{
    return Grid::Setup<5>::grid.GetCell(cell.stackID).position;
}

bool Unsurveyed(std::uint32_t stack)
{
    if (Grid::resources.Count() == 0)
        return true;
    return !Client::IsCoverageKnown(Grid::resources[0].code, stack);
}

/// Open for the vehicle: no blocking structure, no other vehicle, not above the top layer.
bool OpenFor(const Cell& cell, const Objects::Vehicle& v)
{
    if (cell.height > topLayer)
        return false;
    const std::shared_ptr<Objects::Structure> s = Objects::GetStructure(cell);
    if (s && s->GetTypeCode() != Objects::TypeCode::Connector)
        return false;
    const std::shared_ptr<Objects::WorldEntity> other = Objects::GetVehicle(cell);
    return !other || other.get() == &v;
}

/// The spot check of the candidate cell against every listed entity but v; false on the first
/// entity that rules it out.
bool SpotOk(const Objects::Vehicle& v, const Cell& cell, Trackers& t)
{
    // The trackers are only ever lowered, so a caller that passes one t for several cells gets the
    // nearest distances over all of them. After a false return t holds just what was met up to
    // that entity.
    const Point point = AI::CellPoint(cell);
    const Point direction = Direction(cell);
    const Objects::TrajectoryEndpoint target = Objects::TrajectoryEndpoint::ForCell(cell, 0.0f);
    const auto check = [&](Objects::WorldEntity& e) {
        if (&e == &v)
            return true;
        if (!AI::IsOwnedByMe(e)) {
            const float reach = e.ApplyEMPFalloff(e.GetSightRange(), 2.0f);
            // Being seen rules the cell out first, so the hit test runs, and is counted, only for
            // foreign entities that do not see it. A cell at exactly the sight reach passes.
            if (reach * reach > Math::LengthSquared(point - AI::PositionOf(e)))
                return false;
            ++AI::CanHitCellCalls();
            return !e.CanHitCell(e.location, target);
        }
        if (e.IsMobile() && e.health > 0) {
            const auto& m = static_cast<const Objects::MobileEntity&>(e);
            const bool surveyor = e.IsVehicle() && m.turret->detectsResources && m.automated;
            if (surveyor || m.GetWorkRate(Objects::WorkConstruction) > 0) {
                const float d2 = Math::LengthSquared(Direction(m.GetPlannedLocation()) - direction);
                float& tracker = surveyor ? t.surveyor : t.worker;
                tracker = std::min(tracker, d2);
            }
            return true;
        }
        if (e.health <= 0) {
            const float d2 = Math::LengthSquared(AI::PositionOf(e) - point);
            t.loss = std::min(t.loss, d2);
            // An own entity without health is a loss. From squared distance 2 on the cell passes,
            // but a loss nearer than 900 still worsens its score.
            return d2 >= lossBlock2;
        }
        return true;
    };
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles)
        if (!check(*e))
            return false;
    for (const std::shared_ptr<Objects::Structure>& e : Objects::structures)
        if (!check(*e))
            return false;
    if (const AI::EntityList* list = AI::Ghosts().structures)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            if (!check(*e))
                return false;
    if (const AI::EntityList* list = AI::Ghosts().mobiles)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            if (!check(*e))
                return false;
    return true;
}

/// The current move is a single move to an unsurveyed cell along a safe, open route.
bool KeepCurrentMove(const Objects::Vehicle& v)
{
    if (v.myTasks.Count() != 1)
        return false;
    const Objects::MobileEntity::Task& task = v.myTasks.First();
    if (task.type != Objects::MobileEntity::Task::Move || !Unsurveyed(v.GetPlannedLocation().stackID))
        return false;
    // One set of trackers spans the whole path, so the last line tests the loss nearest to any of
    // its cells: a squared distance of 250 is about 15.8 and ends the move. An empty path keeps
    // the start value 900, which is 30 and passes.
    Trackers t;
    for (std::uint64_t i = 0; i < task.path.Count(); ++i) {
        const Cell& c = task.path[i].cell;
        if (!SpotOk(v, c, t) || !OpenFor(c, v))
            return false;
    }
    return std::sqrt(t.loss) >= lossKeepDistance;
}

std::int32_t UnsurveyedNeighbours(std::uint32_t stack)
{
    const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(stack);
    std::int32_t count = 0;
    for (std::uint32_t k = 0; k < n.count; ++k)
        count += Unsurveyed(n.cell[k]) ? 1 : 0;
    return count;
}

std::vector<std::int32_t>& NeighbourCache()
{
    static std::vector<std::int32_t> cache;
    return cache;
}

Objects::ReachabilityMapper& Mapper()
{
    static Objects::ReachabilityMapper mapper;
    return mapper;
}

} // namespace

void UpdateAutomation(std::shared_ptr<Objects::Vehicle>& v)
{
    QV_ASSERT(v);
    QV_DETAIL_CHECK(AI::IsOwnedByMe(*v),
                    ::Except::Detail::ReportText(QV_HERE, "[v->isOwnedByMe] evaluates to false"));
    QV_DETAIL_CHECK(v->turret->detectsResources != 0,
                    ::Except::Detail::ReportText(QV_HERE, "[v->turret->detectsResources] evaluates to false"));
    if (KeepCurrentMove(*v))
        return;
    // The drop goes out before the new move order below; sent after it, it would clear that move
    // as well. Without a net the tasks are still dropped here.
    if (Client::Net* net = Client::InstalledNet())
        net->SendToServer(Protocol::Receive::DropAllTasks::id, Package::Native<TUniqueID>(v->id));
    while (v->myTasks.IsNotEmpty())
        v->myTasks.EraseFirst();

    // Speed 5 gives r = 4 and a flood budget of 20. Speed 1 gives budget 0, with which no
    // neighbour is expanded and the results stay empty. The max below keeps a negative value from
    // becoming a huge unsigned budget.
    const std::int32_t r = v->GetSpeed() - 1;
    Objects::ReachabilityMapper& mapper = Mapper();
    // This global is false for the flood alone; afterwards it is set to true, whatever it was
    // before.
    Objects::assumeUnknownPassable = false;
    ++AI::Counts().floods;
    mapper.Map(v, v->location, static_cast<std::uint32_t>(std::max(0, 5 * r)), true);
    Objects::assumeUnknownPassable = true;

    const auto& nodes = mapper.Results();
    // The flood's spare field as this step's cache: unsurveyed neighbours, -1 until counted.
    std::vector<std::int32_t>& cache = NeighbourCache();
    cache.assign(nodes.size(), -1);
    const auto neighbours = [&](std::size_t i) {
        if (cache[i] < 0)
            cache[i] = UnsurveyedNeighbours(nodes[i].cell.stackID);
        return cache[i];
    };
    std::int64_t best = -1;
    float bestScore = std::numeric_limits<float>::max();
    // The first pass skips cells cheaper than r; the second admits them and runs only when the
    // first chose nothing. With r = 4, a cell of cost 3 has to wait for the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Objects::ReachabilityMapper::TReachableNode& n = nodes[i];
            if (!Unsurveyed(n.cell.stackID) || (pass == 0 && static_cast<std::int64_t>(n.cost) < r))
                continue;
            // Game::empZoneMask holds the free zones, as the flood's danger test reads it.
            if ((Grid::Setup<5>::grid.GetCell(n.cell.stackID).cornerFlags & Game::empZoneMask) == 0)
                continue;
            Trackers t;
            // t.surveyor is 0 when another automated surveyor plans for the same stack; the score
            // divides by its root.
            if (!SpotOk(*v, n.cell, t) || t.surveyor == 0.0f || t.loss == 0.0f)
                continue;
            std::int32_t sum = 0;
            // Sums the unsurveyed neighbours along the way back to the start: halves at both ends,
            // thirds between, rounded up. Counts 6, 4, 5 from the candidate back give 3 + 2 + 3 =
            // 8.
            for (std::int64_t m = static_cast<std::int64_t>(i); m != -1; m = nodes[static_cast<std::size_t>(m)].parent) {
                const std::int32_t count = neighbours(static_cast<std::size_t>(m));
                const bool end = m == static_cast<std::int64_t>(i) || nodes[static_cast<std::size_t>(m)].parent == -1;
                sum += end ? (count + 1) / 2 : (count + 2) / 3;
            }
            // Lower is better: cheap, near a planned construction cell, far from other surveyors
            // and losses, much unsurveyed ground on the way. Worker 100, surveyor 25, cost 12, sum
            // 5 and loss 900 give 10 * 12 / 5 / 6 * 1 = 4.
            const float score = std::sqrt(t.worker) * static_cast<float>(n.cost) / std::sqrt(t.surveyor) /
                                static_cast<float>(sum + 1) * (900.0f / t.loss);
            // Among equal scores the later result wins.
            if (score <= bestScore) {
                bestScore = score;
                best = static_cast<std::int64_t>(i);
            }
        }
        if (best >= 0) {
            AI::MoveAlong(v, mapper, best);
            return;
        }
    }
}

void AutomateOwnVehicles(const TCodeLocation& where)
{
    const bool ai = Client::Runtime().ai;
    if (ai)
        AI::VehicleQueue().clear();
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles) {
        if (!e->IsVehicle() || !AI::IsOwnedByMe(*e))
            continue;
        std::shared_ptr<Objects::Vehicle> v = std::static_pointer_cast<Objects::Vehicle>(e);
        // Surveyors are steered right here, before the AI's round starts, and do not enter its
        // queue. When not playing as the AI, the other vehicles are left alone.
        if (v->automated && v->turret->detectsResources)
            UpdateAutomation(v);
        else if (ai)
            AI::VehicleQueue().push_back(v);
    }
    if (ai)
        AI::Start("UpdateAutomation", where);
}

} // namespace Animation
