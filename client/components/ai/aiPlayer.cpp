// aiPlayer.cpp - the built-in AI player (see aiPlayer.h).
#include "client/components/ai/aiPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "client/components/control/playerControl.h"
#include "client/mirror/markers.h"
#include "client/net.h"
#include "include/except/assert.h"
#include "include/package/native.h"
#include "include/timer/timer.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/structure.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/channels.h"
#include "shared/protocol/commands.h"
#include "shared/runtimeConfig/logging.h"

namespace AI {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType uncommonRecord{Logging::Severity::Uncommon, 0};

// Squared distances, compared with LengthSquared so no square root is needed. The tests are
// strict: a marker exactly 5 units away gives 25 < 25, which is false, and counts as not near.
constexpr float nearVisited2 = 25.0f;       ///< a Visited marker or spot within 5 units counts as here
constexpr float crowdRadius2 = 25.0f;       ///< own vehicles within 5 units crowd the planned one
constexpr float visitedInfluence2 = 49.0f;  ///< markers and spots within 7 units of a cell repel
constexpr std::int32_t crowdedArmed = 5;    ///< more armed own vehicles near: outnumbering
constexpr float removalChance = 0.3f;       ///< an unarmed vehicle beside another removes itself
// The two age limits are compared differently: a HostileContact marker goes at age 10 (>=), while
// a Visited marker is kept at age 100 and goes at 101 (>).
constexpr std::int32_t hostileMarkerAge = 10;
constexpr std::int32_t visitedMarkerAge = 100;

/// No chassis of the catalogue may move after attacking in the same round, so the chassis
/// records carry no such switch; this stands for it.
constexpr bool movesAfterAttack = false;

// Planning state for the whole program. It starts with done set, so Process does nothing until
// Start clears it. The two lists at the end hold nothing between uses; they are kept to reuse
// their memory.
struct PlayerState {
    bool done = true;
    std::vector<std::shared_ptr<Objects::Vehicle>> queue;
    std::vector<Point> spots;
    Objects::ReachabilityMapper mapper;
    std::uint32_t random = 0;
    PlanningCounts counts;
    std::vector<Cell> path; ///< MoveAlong's list, reused
    std::vector<Cell> shots; ///< the kept attack cells, reused
};

PlayerState& State()
{
    // Built on the first call, so code running during static initialisation can use the accessors
    // below. They hand out references into this one object.
    static PlayerState state;
    return state;
}

Client::Net* Net()
{
    // May be null. The senders here test for that and skip the message, while their local changes
    // to the mirror still happen.
    return Client::InstalledNet();
}

void SendId(std::uint32_t channel, const TUniqueID& id)
{
    if (Client::Net* net = Net())
        net->SendToServer(channel, Package::Native<TUniqueID>(id));
}

/// Reports the marker's deletion on channel 43 and destroys it locally.
void DeleteMarker(const TUniqueID& id)
{
    // Send before destroying: callers pass m.record.id by reference, so id lives inside the marker
    // that Destroy takes away.
    SendId(Protocol::Receive::DestroyMarker::id, id);
    Client::Markers().Destroy(id);
}

const Objects::Component::Turret* ToolOf(const Objects::WorldEntity& e, std::shared_ptr<Objects::TurretBase>& part)
{
    // The returned pointer refers to the tool held by part, so the caller has to keep part alive
    // for as long as it reads the tool. Null means the entity has no turret.
    float mount = 0.0f;
    part = e.GetTurret(mount);
    return part ? &part->GetTool() : nullptr;
}

bool Armed(const Objects::Vehicle& v)
{
    // Reads the turret unchecked, so the vehicle must have one. Zero shots per round means
    // unarmed.
    return v.turret->shotsPerRound > 0;
}

template <class F> void ForEachListed(F&& visit)
{
    // Visits own and foreign entities alike; the visitor does the filtering. Float sums built from
    // these visits depend on this list order, so reordering the loops can change scores. The
    // visitor must not add to or remove from the lists while they are walked.
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles)
        visit(*e);
    for (const std::shared_ptr<Objects::Structure>& e : Objects::structures)
        visit(*e);
    // A ghost list may be absent, hence the null tests here and below.
    if (const EntityList* list = Ghosts().structures)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            visit(*e);
    if (const EntityList* list = Ghosts().mobiles)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            visit(*e);
}

/// A foreign entity as the move choice weighs it: where it is and what it is worth there.
struct Attractor {
    Point position;
    float worth;
};

/// Step 4: touches the Visited markers near the vehicle; creates one unless a marker or a spot
/// of this pass is near. Answers near.
bool MarkVisit(const Objects::Vehicle& v, const Point& at)
{
    bool near = false;
    Client::MarkerStore& store = Client::Markers();
    // No break after a hit: a vehicle standing between several Visited markers refreshes all that
    // lie within reach.
    for (Client::MirrorMarker& m : store.markers) {
        if (m.record.kind != Objects::Marker::Visited ||
            Math::LengthSquared(CellPoint(m.record.location) - at) >= nearVisited2)
            continue;
        Control::TouchMarker(m.record);
        // The age is updated straight after the touch because ChooseTarget divides by m.age + 1
        // later in the same planning pass.
        store.UpdateAge(m, Client::CurrentRound());
        near = true;
    }
    std::vector<Point>& spots = State().spots;
    if (!near)
        near = std::any_of(spots.begin(), spots.end(),
                           [&](const Point& p) { return Math::LengthSquared(p - at) < nearVisited2; });
    if (near)
        return true;
    Protocol::Marker message;
    TUniqueID::Generate(message.id.value);
    message.location = v.location;
    message.reference.Select<3>();
    message.round = Client::CurrentRound();
    // Remembered as a spot so that the next vehicle planned nearby in this Process call makes no
    // second marker, and so that ChooseTarget steers others away from here.
    spots.push_back(at);
    if (Client::Net* net = Net())
        net->SendToServer(Protocol::Receive::CreateMarker::id, message);
    store.Create(message, Client::CurrentRound());
    return false;
}

/// Step 5: collects, filters and sends the attack targets; answers how many were kept.
std::size_t Attack(const std::shared_ptr<Objects::Vehicle>& v)
{
    const Objects::Component::Turret& tool = *v->turret;
    // CheckAttackTrajectory takes no list argument: its findings arrive in the shared
    // attackTargets, which still holds the previous vehicle's targets until cleared.
    attackTargets.clear();
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles)
        CheckAttackTrajectory(v, e);
    for (const std::shared_ptr<Objects::Structure>& e : Objects::structures)
        CheckAttackTrajectory(v, e);
    if (const EntityList* list = Ghosts().structures)
        for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
            CheckAttackTrajectory(v, e);

    // Friendly fire: a shot ending in the air must not burst over own units.
    const float blast2 = tool.explosionRadius * tool.explosionRadius;
    // Tests a target against own vehicles and structures. With an explosion radius of 3, blast2 is
    // 9: an own unit 2 units from the detonation (4 < 9) rules the target out, one exactly 3 units
    // away does not.
    const auto hitsOwn = [&](const TAttackTarget& t) {
        // Shots that do not end in mid-flight are kept without looking at own units.
        if (!t.midFlight)
            return false;
        const auto near = [&](const Objects::WorldEntity& e) {
            return IsOwnedByMe(e) && Math::LengthSquared(PositionOf(e) - t.detonation) < blast2;
        };
        for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles)
            if (near(*e))
                return true;
        for (const std::shared_ptr<Objects::Structure>& e : Objects::structures)
            if (near(*e))
                return true;
        return false;
    };
    // Filtering comes before the sort and the cut, so a rejected target does not use up one of the
    // shots; the next best takes its place.
    attackTargets.erase(std::remove_if(attackTargets.begin(), attackTargets.end(), hitsOwn), attackTargets.end());
    std::stable_sort(attackTargets.begin(), attackTargets.end(),
                     [](const TAttackTarget& a, const TAttackTarget& b) { return a.priority > b.priority; });
    // One target per shot: 5 targets and 2 shots keep the best 2. A negative shotsPerRound would
    // turn into a huge unsigned number here; HandleVehicle calls this only for armed vehicles, so
    // it is at least 1.
    const std::size_t kept = std::min<std::size_t>(attackTargets.size(), static_cast<std::size_t>(tool.shotsPerRound));
    std::vector<Cell>& shots = State().shots;
    shots.clear();
    for (std::size_t i = 0; i < kept; ++i)
        shots.push_back(attackTargets[i].attackCell);
    // Sent also without a target: the server then queues no attack.
    Control::DirectEntity(v, shots, false, true, 8);
    return kept;
}

/// Step 10: the flood, with unknown terrain taken as not standable.
bool Flood(const std::shared_ptr<Objects::Vehicle>& v, const Point& at, std::uint32_t budget)
{
    // Tries up to three floods, each only if the one before reached nothing. The second uses a
    // reference threat recomputed with the third argument false, the third also passes false as
    // Map's last argument. The results stay in the shared mapper, where ChooseTarget and MoveAlong
    // read them.
    Objects::ReachabilityMapper& mapper = State().mapper;
    const bool assumed = Objects::assumeUnknownPassable;
    Objects::assumeUnknownPassable = false;
    ++State().counts.floods;
    mapper.Map(v, v->location, budget, true);
    if (mapper.Results().empty()) {
        referenceThreat = AccumulateThreat(v->location, at, false, avoidPinned);
        ++State().counts.floods;
        mapper.Map(v, v->location, budget, true);
        if (mapper.Results().empty()) {
            ++State().counts.floods;
            mapper.Map(v, v->location, budget, false);
        }
    }
    // The switch is a global that other code may read, so it is put back on the single way out. An
    // early return added above would leave it changed.
    Objects::assumeUnknownPassable = assumed;
    return !mapper.Results().empty();
}

/// Step 11: the most attractive reachable cell, or -1.
std::int64_t ChooseTarget(std::int32_t range, bool near)
{
    // The foreign entities' worth does not change while one vehicle is planned.
    const float tooClose = Objects::Component::GetCatalogue().artillery.explosionRadius;
    std::vector<Attractor> attractors;
    ForEachListed([&](const Objects::WorldEntity& e) {
        if (IsOwnedByMe(e))
            return;
        // Worth is the cost, divided down by firepower. A cost of 100 with range 10, damage 5 and
        // 2 shots gives 100 / (10 * 5 * 2 * 0.1 + 1) = 100 / 11, about 9.1; the same entity
        // unarmed keeps 100 and attracts far more.
        float w = static_cast<float>(e.GetCost());
        std::shared_ptr<Objects::TurretBase> part;
        if (const Objects::Component::Turret* tool = ToolOf(e, part); tool && tool->shotsPerRound > 0)
            w /= part->GetAttackRange() * static_cast<float>(tool->damage) * static_cast<float>(tool->shotsPerRound) *
                     0.1f +
                 1.0f;
        attractors.push_back(Attractor{PositionOf(e), w});
    });
    const Client::MarkerStore& store = Client::Markers();
    const std::vector<Point>& spots = State().spots;
    // Half the flood budget of 3 * range, in integers: range 10 gives a budget of 30 and a
    // preferred route cost of 15. Shorter and longer routes are both marked down below.
    const std::int32_t expected = (3 * range) / 2;
    const auto& results = State().mapper.Results();
    std::int64_t best = -1;
    float bestScore = 0.0f;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Objects::ReachabilityMapper::TReachableNode& n = results[i];
        const Point p = CellPoint(n.cell);
        float attraction = 0.0f;
        float crowding = 0.0f;
        for (const Attractor& a : attractors) {
            const float d2 = Math::LengthSquared(a.position - p);
            // The blast radius itself, not its square: a close neighbourhood, kept as it plays.
            if (d2 < tooClose)
                crowding += 20.0f / (d2 + 1.0f);
            else
                attraction += 3.0f * a.worth / (d2 + 1.0f);
        }
        // Repulsion fades with age: a marker of age 0 adds 10, one of age 9 adds 1. Spots of this
        // pass add the full 10.
        for (const Client::MirrorMarker& m : store.markers)
            if (m.record.kind == Objects::Marker::Visited &&
                Math::LengthSquared(CellPoint(m.record.location) - p) < visitedInfluence2)
                crowding += 10.0f / (static_cast<float>(m.age) + 1.0f);
        for (const Point& s : spots)
            if (Math::LengthSquared(s - p) < visitedInfluence2)
                crowding += 10.0f;
        // Added to every cell alike, so it ranks nothing by itself but softens the other crowding.
        // Cells with crowding 0 and 1 have divisors 1 and 2 when near, but 2 and 3 otherwise.
        if (!near)
            crowding += 1.0f;
        // Widened to 64 bits so the difference can go negative before abs. With expected 15, a
        // cost of 25 is 10 away and divides the score by 1.1.
        const float away = static_cast<float>(std::abs(static_cast<std::int64_t>(n.cost) - expected));
        float score = (attraction + 1.0f) / (crowding + 1.0f) / (away * 0.01f + 1.0f);
        // Two draws per cell, in this order, even for cells that cannot win. Skipping one would
        // shift the random sequence for all later decisions and change the orders a given seed
        // produces.
        const float u = NextFraction();
        const std::uint32_t q = NextRandom();
        // The eighth power keeps the jitter mostly tiny: u = 0.5 gives about 1.004, and only u
        // near 1 approaches 2. The second draw picks boost or cut, as 16384 splits the 15-bit
        // range in half.
        const float jitter = 1.0f + std::pow(u, 8.0f);
        score = q >= 16384 ? score * jitter : score / jitter;
        // Strictly greater, so among equal scores the cell found first by the flood wins.
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<std::int64_t>(i);
        }
    }
    return best;
}

void DeleteStartMarkers()
{
    Client::MarkerStore& store = Client::Markers();
    // A deleted marker's successor takes its index, so the index advances only past a kept one.
    for (std::size_t i = 0; i < store.markers.size();) {
        const Client::MirrorMarker& m = store.markers[i];
        // The ghost test also guards the call after it. Contacts without a ghost, or whose ghost
        // is not mobile, are kept whatever their age.
        if (m.record.kind == Objects::Marker::HostileContact && m.age >= hostileMarkerAge && m.ghost &&
            m.ghost->IsMobile()) {
            Logging::Log(debugRecord, "AI: Deleting marker " + m.Name() +
                                          " since hostile vehicle markers are considered outdated after 10 rounds "
                                          "(age=" +
                                          Text(std::int64_t{m.age}) + ")");
            // m refers into the list being changed and must not be used after this call, hence the
            // immediate continue.
            DeleteMarker(m.record.id);
            continue;
        }
        if (m.record.kind == Objects::Marker::EntityDeath) {
            // Evaluates the threat at the place of the loss itself. Firepower above zero there
            // means something already known can explain the loss, so the marker adds nothing.
            const TThreat t = AccumulateThreat(m.record.location, CellPoint(m.record.location), false, false);
            if (t.firepower > 0) {
                Logging::Log(debugRecord,
                             "AI: Deleting marker " + m.Name() + " because cause of destruction is considered known");
                DeleteMarker(m.record.id);
                continue;
            }
        }
        ++i;
    }
}

void DeleteOldVisitedMarkers()
{
    Client::MarkerStore& store = Client::Markers();
    for (std::size_t i = 0; i < store.markers.size();) {
        const Client::MirrorMarker& m = store.markers[i];
        if (m.record.kind == Objects::Marker::Visited && m.age > visitedMarkerAge) {
            Logging::Log(debugRecord, "AI: Deleting marker " + m.Name() + ". Reached end-of-life after 100 rounds");
            DeleteMarker(m.record.id);
            continue;
        }
        ++i;
    }
}

} // namespace

bool& Done()
{
    return State().done;
}

std::vector<std::shared_ptr<Objects::Vehicle>>& VehicleQueue()
{
    // Start does not fill this queue; the caller supplies the vehicles. The reference gives direct
    // write access.
    return State().queue;
}

std::vector<Point>& VisitedSpots()
{
    return State().spots;
}

Objects::ReachabilityMapper& Reachability()
{
    // Holds the results of the latest flood until the next Map call overwrites them.
    return State().mapper;
}

void SeedRandom(std::uint32_t seed)
{
    State().random = seed;
}

std::uint32_t RandomState()
{
    return State().random;
}

std::uint32_t NextRandom()
{
    std::uint32_t& x = State().random;
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From state 1, x
    // becomes 1103527590 and the draw is its upper part, 16838.
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFFu;
}

float NextFraction()
{
    // Both ends are possible: a draw of 0 gives 0 and 32767 gives exactly 1. A draw of 16838 gives
    // about 0.514.
    return static_cast<float>(NextRandom()) / 32767.0f;
}

PlanningCounts& Counts()
{
    return State().counts;
}

void Start(const StringTemplate<char>& reason, const TCodeLocation& where)
{
    PlayerState& s = State();
    // Calling Start again while planning is under way repeats the marker and pin updates but logs
    // nothing, and leaves the queue as it is.
    if (s.done)
        Logging::Log(debugRecord, "AI: Starting (" + reason + ", by " + Text(where.c_str()) + ")");
    s.done = false;
    DeleteStartMarkers();
    for (const std::shared_ptr<Objects::Structure>& e : Objects::structures)
        UpdatePinned(*e);
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles)
        UpdatePinned(*e);
    for (const EntityList* list : {Ghosts().structures, Ghosts().mobiles})
        if (list)
            for (const std::shared_ptr<Objects::WorldEntity>& e : *list)
                UpdatePinned(*e);
}

void Process(double budgetSeconds)
{
    PlayerState& s = State();
    if (s.done)
        return;
    Logging::Log(debugRecord, "AI: Not done processing");
    // Cleared per call, so a round spread over several calls begins each with no spots; places
    // visited earlier are then known through the marker store.
    s.spots.clear();
    const std::uint64_t started = System::Timer::GetTicks();
    while (!s.queue.empty()) {
        s.done = false;
        // Kept alive here: planning may remove the vehicle from the mirror's lists.
        const std::shared_ptr<Objects::Vehicle> v = s.queue.back();
        HandleVehicle(v);
        s.queue.pop_back();
        // Checked after the vehicle is popped, so a call plans at least one vehicle even with a
        // budget of 0. Done stays false on this return and the next call goes on with the rest; if
        // the last vehicle overran, the next call finds the queue empty and closes the round.
        if (static_cast<double>(System::Timer::SecondsSince(started)) > budgetSeconds)
            return;
    }
    s.done = true;
    // Runs once the queue is empty, so old markers still repel vehicles throughout the planning.
    DeleteOldVisitedMarkers();
    const bool& done = s.done;
    QV_ASSERT(done);
    Logging::Log(debugRecord, "AI: all done. requesting new round");
    if (!Control::CanRequestNewRound())
        return;
    // A Kelmite faction waits for the logic program's answer to the round's states.
    Client::Net* net = Net();
    if (Control::KelmiteMode() && net && net->LogicAnswerPending())
        return;
    Control::RequestNewRound();
}

void HandleVehicle(const std::shared_ptr<Objects::Vehicle>& v)
{
    const Objects::Component::Turret& tool = *v->turret;
    // Leaves before DropAllTasks is sent, so a resource detector or builder keeps the tasks it
    // already has.
    if (tool.detectsResources || tool.workRate[Objects::WorkConstruction] > 0) {
        Logging::LogEntity(uncommonRecord, v.get(), "AI: Skipping unsupported vehicle type");
        return;
    }
    ++State().counts.vehicles;
    const std::int32_t range = v->GetSpeed();
    // The clamp matters because of the cast: a speed of -1 would otherwise give -3, which as
    // unsigned is a budget of over four billion.
    const std::uint32_t budget = static_cast<std::uint32_t>(std::max(0, 3 * range));
    const bool armed = Armed(*v);
    // Has to precede the orders below; sent after them, it would drop those as well.
    SendId(Protocol::Receive::DropAllTasks::id, v->id);

    const Point at = PositionOf(*v);
    const bool near = MarkVisit(*v, at);

    // An armed vehicle that keeps at least one target stays put this round. One without targets
    // has sent an empty attack list and goes on to choose a move.
    if (armed && Attack(v) > 0 && !movesAfterAttack)
        return;

    // The planned vehicle counts itself if it is in the list, being at distance 0. So unarmedNear
    // >= 2 means itself and one other, and armedNear > 5 means at least five others.
    std::int32_t armedNear = 0;
    std::int32_t unarmedNear = 0;
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles) {
        if (!IsOwnedByMe(*e) || !e->IsVehicle() || Math::LengthSquared(PositionOf(*e) - at) >= crowdRadius2)
            continue;
        // The cast relies on the IsVehicle test above.
        if (Armed(static_cast<const Objects::Vehicle&>(*e)))
            ++armedNear;
        else
            ++unarmedNear;
    }
    outnumbering = armedNear > crowdedArmed;
    // The order of the tests matters: a fraction is drawn only for an unarmed vehicle with
    // company, so rearranging them would shift the random sequence.
    if (!armed && unarmedNear >= 2 && NextFraction() < removalChance) {
        SendId(Protocol::Receive::RemoveEntity::id, v->id);
        return;
    }
    seenOnly = armed && tool.firesWhileMoving;
    // The fraction is drawn only for an unarmed vehicle.
    avoidPinned = (armed || NextFraction() < 0.5f) && !tool.empBlast;
    // Computed after avoidPinned is set, which it takes as an argument, and before Flood, which
    // replaces it if the first attempt reaches nothing.
    referenceThreat = AccumulateThreat(v->location, at, true, avoidPinned);
    if (!Flood(v, at, budget))
        return;
    const std::int64_t chosen = ChooseTarget(range, near);
    if (chosen >= 0)
        MoveAlong(v, State().mapper, chosen);
}

void MoveAlong(const std::shared_ptr<Objects::Vehicle>& v, const Objects::ReachabilityMapper& flood, std::int64_t index)
{
    std::vector<Cell>& path = State().path;
    path.clear();
    const auto& results = flood.Results();
    // Walks the parent links from the target back to the flood's root, whose parent is -1, then
    // reverses. If entry 7 has parent 3 and 3 has parent 0, the list 7, 3, 0 is sent as 0, 3, 7.
    // An index of -1 would send an empty route, so the caller filters it out.
    for (std::int64_t i = index; i != -1; i = results[static_cast<std::size_t>(i)].parent)
        path.push_back(results[static_cast<std::size_t>(i)].cell);
    std::reverse(path.begin(), path.end());
    Control::DirectEntity(v, path, true, false, 0);
}

void ClearWorkList()
{
    // Done is left alone: if it is still false, the next Process call finds nothing to plan and
    // goes straight to closing the round.
    State().queue.clear();
}

} // namespace AI
