// playerControl.cpp - player control (see playerControl.h).
#include "client/components/control/playerControl.h"

#include <vector>

#include "client/net.h"
#include "client/startup.h"
#include "include/except/assert.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/marker.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/commands.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"

namespace Control {

namespace {

constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType errorRecord{Logging::Severity::NonFatalError, 0};
// The highest layer MoveVehicleTo tries: a target at height 14 is still raised to 15 and routed
// once more, one at 15 is not raised further.
constexpr std::int32_t topLayer = 15;

Client::Net* Net()
{
    return Client::InstalledNet();
}

// Both numbers count, so a new sub-round of the same round opens player control again.
bool SameRound(const RoundNumber& a, const RoundNumber& b)
{
    return a.round == b.round && a.subRound == b.subRound;
}

} // namespace

ControlState& State()
{
    static ControlState state;
    return state;
}

std::shared_ptr<Objects::Faction> PlayedFaction()
{
    Client::Net* net = Net();
    return net ? net->PlayedFaction() : nullptr;
}

bool KelmiteMode()
{
    const std::shared_ptr<Objects::Faction> f = PlayedFaction();
    return f && f->IsKelmiteFaction();
}

bool AllDone()
{
    // An empty hook counts as done, so a client that installs no animation is not held back here.
    const std::function<bool()>& done = Client::hooks().animationDone;
    return !done || done();
}

void OnPlayerControlBegin()
{
    const RoundNumber round = RuntimeConfig::round.load();
    ControlState& state = State();
    // The begun flag is needed beside the round: before the first opening, state.round is only a
    // default value, and a current round equal to it would otherwise be taken for one already
    // opened.
    if (state.begun && SameRound(state.round, round)) {
        Logging::Log(debugRecord, "OnPlayerControlBegin(" + round.ToString() + ") already ran for this round");
        return;
    }
    // Both fields are set before the work below, so a further call for this round made from within
    // the automate hook ends at the test above instead of running the work twice.
    state.begun = true;
    state.round = round;
    Logging::Log(debugRecord, "OnPlayerControlBegin(" + round.ToString() + ")");
    if (const std::function<void()>& automate = Client::hooks().automateOwnVehicles)
        automate();
    Objects::CheckMobileEntitySanity();
    if (!KelmiteMode())
        return;
    // The animation driver opens player control only once both queues are empty.
    QV_DETAIL_CHECK(AllDone(), ::Except::Detail::ReportText(QV_HERE, "[Animation::AllDone()] evaluates to false"));
    if (auto kelmites = std::dynamic_pointer_cast<Kelmites::Faction>(PlayedFaction()))
        kelmites->VerifyIntegrity();
    if (Client::Net* net = Net())
        net->ExecuteLogicWhenAllKelmitesAreThere(round, false);
}

// Nothing is remembered when a condition fails. Whoever changes one of them (game begun, phase,
// animation) has to call this again; repeated calls are harmless because OnPlayerControlBegin runs
// once per round and sub-round.
void BeginPlayerControlIfReady()
{
    Client::Net* net = Net();
    if (!net || !net->GameBegun())
        return;
    const RuntimeConfig::Phase phase = RuntimeConfig::phase.load();
    const bool commandPhase = phase == RuntimeConfig::Phase::CommandPhase ||
                              (phase == RuntimeConfig::Phase::KelmiteCommandPhase && KelmiteMode());
    if (commandPhase && AllDone())
        OnPlayerControlBegin();
}

bool CanRequestNewRound()
{
    Client::Net* net = Net();
    if (!net || !net->SessionConnected())
        return false;
    const bool kelmite = KelmiteMode();
    const RuntimeConfig::Phase phase = RuntimeConfig::phase.load();
    if (phase != RuntimeConfig::Phase::CommandPhase &&
        !(phase == RuntimeConfig::Phase::KelmiteCommandPhase && kelmite))
        return false;
    if (kelmite && net->LogicAnswerPending())
        return false;
    return AllDone();
}

void RequestNewRound()
{
    if (Client::Net* net = Net())
        net->SignalServer(Protocol::Signal::requestNewRound);
    // Set even when no networking is installed, so RequestNewRoundIfAutomatic stays quiet until
    // ClearRoundRequest runs.
    State().roundRequested = true;
    Logging::Log(commonRecord, "Requested new round");
}

void ClearRoundRequest()
{
    State().roundRequested = false;
}

void RequestNewRoundIfAutomatic(bool ai)
{
    if (ai && !State().roundRequested && CanRequestNewRound())
        RequestNewRound();
}

// The result tells only whether the order kept the waypoint limit: without an installed networking
// nothing is sent and it is still true.
bool SendEntityDirectCommand(const Objects::WorldEntity& entity, std::span<const Cell> waypoints, bool detailedPath,
                             bool leftClick, std::uint16_t mode)
{
    if (waypoints.size() > maxWaypoints) {
        Logging::LogEntity(errorRecord, &entity,
                           "Order of " + StringTemplate<char>(std::to_string(waypoints.size()).c_str()) +
                               " waypoints not sent: an order carries at most 64");
        return false;
    }
    Protocol::EntityDirectCommand command;
    command.id = entity.id;
    command.mode = mode;
    command.cells.SetSize(waypoints.size());
    for (std::size_t i = 0; i < waypoints.size(); ++i)
        command.cells[i] = waypoints[i];
    // The two bits are independent: a left click alone gives 1, a detailed path alone 2, both
    // together 3.
    command.flags = static_cast<unsigned char>((leftClick ? leftClickFlag : 0) | (detailedPath ? detailedPathFlag : 0));
    if (Client::Net* net = Net())
        net->SendToServer(Protocol::Receive::DirectEntity::id, command);
    return true;
}

// Searches a route from from to to, raising the target one layer after each failed search, and
// sends either the goal alone or a thinned list of nodes. It works on a copy of to, so the
// caller's waypoint stays as it was.
bool MoveVehicleTo(const std::shared_ptr<Objects::WorldEntity>& vehicle, const Cell& from, const Cell& to)
{
    if (from == to)
        return true;
    const auto v = std::dynamic_pointer_cast<Objects::Vehicle>(vehicle);
    if (!v) {
        const StringTemplate<char> text = "Routing not implemented for " + vehicle->GetTypeName();
        QV_FATAL(text.c_str());
        return false; // only reached while another thread's fatal report runs
    }
    Cell target = to;
    Objects::RoutePath path;
    bool longRoute = false;
    // A target inside the ground is raised until a route is found or the top is passed.
    while (!Objects::AppendBestPath(v, from, target, path, false, longRoute)) {
        // Raising helps only a target whose voxel is filled. When the voxel is clear and there is
        // still no route, the way itself is blocked, and the order is given up at once.
        if (Grid::world.IsClear(target, Grid::ClearRule::ContentOnly) || target.height + 1 > topLayer) {
            Logging::LogEntity(errorRecord, vehicle.get(), "Unable to find route to designated destination");
            return false;
        }
        ++target.height;
        if (target == from)
            return true; // raised onto the vehicle's own cell: nothing to drive
    }
    // The raised target is sent, not to: it is the cell the search found a route to.
    if (!longRoute)
        return SendEntityDirectCommand(*vehicle, std::span<const Cell>(&target, 1), false, false, 0);
    Logging::LogEntity(commonRecord, vehicle.get(), "Splitting long path into parts");
    std::vector<Cell> waypoints;
    // i counts nodes from 1, hence path[i - 1]. A path of 12 nodes gives indices 4 and 9 here, and
    // the step below adds index 11. With 10 nodes, index 9 is already the last and nothing is
    // added.
    for (std::uint64_t i = longRouteStride; i <= path.Count(); i += longRouteStride)
        waypoints.push_back(path[i - 1].cell);
    if (path.Count() % longRouteStride != 0)
        waypoints.push_back(path[path.Count() - 1].cell);
    // With one waypoint per five nodes, 320 nodes make 64 waypoints and still go out; 321 make 65,
    // which SendEntityDirectCommand refuses.
    return SendEntityDirectCommand(*vehicle, waypoints, false, false, 0);
}

bool DirectEntity(const std::shared_ptr<Objects::WorldEntity>& entity, std::span<const Cell> waypoints,
                  bool detailedPath, bool leftClick, std::uint16_t mode)
{
    if (!entity)
        return false;
    if (entity->IsMobile() && mode == 0 && !leftClick) {
        if (detailedPath)
            return SendEntityDirectCommand(*entity, waypoints, true, false, 0);
        // The cast is unchecked and rests on the IsMobile test above. A mobile entity that is no
        // Vehicle passes here, but MoveVehicleTo ends in a fatal report for it as soon as a leg
        // has to be routed.
        Cell at = static_cast<const Objects::MobileEntity&>(*entity).GetPlannedLocation();
        for (const Cell& w : waypoints) {
            if (!MoveVehicleTo(entity, at, w))
                return false;
            // Each leg begins where the one before was ordered to end: from a planned location P,
            // the waypoints A and B give the legs P to A and A to B.
            at = w;
        }
        return true;
    }
    return SendEntityDirectCommand(*entity, waypoints, detailedPath, leftClick, mode);
}

void TouchMarker(Objects::Marker& marker)
{
    const RoundNumber round = RuntimeConfig::round.load();
    // The round is read once, so the local marker and the message carry the same value even if the
    // current round changes in between.
    marker.round = round;
    Protocol::TouchedMarker touched;
    touched.id = marker.id;
    touched.round = round;
    if (Client::Net* net = Net())
        net->SendToServer(Protocol::Receive::TouchMarker::id, touched);
}

} // namespace Control
