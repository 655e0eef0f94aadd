// schedule.cpp - the animated arrivals of timed messages in the pending queue.
#include "client/components/animation/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "client/components/animation/sequencer.h"
#include "client/wireCheck.h"
#include "shared/sphereGrid/cell_address.h"

namespace Animation {

namespace {

/// Promise 5 for a message's time.
bool TimeOk(const char* what, float t)
{
    return Client::WireCheck(!std::isnan(t), StringTemplate<char>("Dropped ") + what +
                                                 " message: its time is not a number");
}

/// Promise 5 for a message's time and duration.
bool SpanOk(const char* what, float t, float duration)
{
    return TimeOk(what, t) &&
           Client::WireCheck(duration >= 0.0f, StringTemplate<char>("Dropped ") + what + " message at t=" +
                                                   StringTemplate<char>(t) + ": its duration (" +
                                                   StringTemplate<char>(duration) +
                                                   ") is negative or not a number");
}

/// Twice the radius of the top of the voxel world (layer 15 ends at 40 + 0.7 x 16): no shot or
/// explosion of the world lies farther out.
constexpr float worldReach = 102.4f;

/// Promise 5 for a point of a shot or an explosion: a trace samples the chord between the shot's
/// ends, so a point far outside the world would make it sample without bound.
bool PointOk(const char* what, float t, const Math::TVec3<float>& p)
{
    const float r2 = Math::LengthSquared(p);
    return Client::WireCheck(r2 <= worldReach * worldReach, StringTemplate<char>("Dropped ") + what + " message at t=" +
                                                                StringTemplate<char>(t) + ": its point " + p.ToString() +
                                                                " lies outside the world");
}

using Cell = Primitive::Path::Cell;

/// The exact time as a key: equal floats give equal keys (0 and -0 included; no NaN gets here).
std::uint32_t TimeKey(float t)
{
    if (t == 0.0f)
        return 0;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    return bits;
}

struct EntityTime {
    TUniqueID id;
    std::uint32_t time = 0;
    bool operator==(const EntityTime&) const = default;
};
struct EntityCell {
    TUniqueID id;
    Cell cell;
    bool operator==(const EntityCell& o) const { return id == o.id && cell == o.cell; }
};
struct KeyHash {
    std::size_t operator()(const EntityTime& k) const { return static_cast<std::size_t>(k.id.Hash() * 31u + k.time); }
    std::size_t operator()(const EntityCell& k) const
    {
        return static_cast<std::size_t>(k.id.Hash() * 31u + k.cell.GetHash());
    }
};

/// Where in pending the joinable primitives stand (promise 7). A world delta's and a state's key
/// names one primitive (a second one of the key is only ever made by a change elsewhere, and
/// the index keeps the first); a path end can be shared, so its list holds every Motion ending
/// there in arrival order.
struct PendingIndex {
    std::unordered_map<std::uint32_t, std::uint64_t> deltas;
    std::unordered_map<EntityTime, std::uint64_t, KeyHash> states;
    std::unordered_map<EntityCell, std::vector<std::uint64_t>, KeyHash> pathEnds;
    std::uint64_t count = 0; ///< pending's count the index is in step with

    void Clear()
    {
        deltas.clear();
        states.clear();
        pathEnds.clear();
        count = 0;
    }
    void Add(const Primitive& p, std::uint64_t at)
    {
        switch (p.kind) {
        case Primitive::WorldDelta:
            deltas.emplace(TimeKey(p.time.min), at);
            break;
        case Primitive::MobileState:
            states.emplace(EntityTime{p.targetEntityID, TimeKey(p.time.min)}, at);
            break;
        case Primitive::Motion:
            if (p.path && p.path->rawPath.IsNotEmpty())
                AddEnd(EntityCell{p.targetEntityID, p.path->rawPath.Last().first}, at);
            break;
        default:
            break;
        }
    }
    void AddEnd(const EntityCell& key, std::uint64_t at)
    {
        std::vector<std::uint64_t>& list = pathEnds[key];
        list.insert(std::lower_bound(list.begin(), list.end(), at), at);
    }
    /// False when the index does not list at under key (it is then out of step).
    bool RemoveEnd(const EntityCell& key, std::uint64_t at)
    {
        const auto found = pathEnds.find(key);
        if (found == pathEnds.end())
            return false;
        std::vector<std::uint64_t>& list = found->second;
        const auto it = std::lower_bound(list.begin(), list.end(), at);
        if (it == list.end() || *it != at)
            return false;
        list.erase(it);
        if (list.empty())
            pathEnds.erase(found);
        return true;
    }
    void Rebuild()
    {
        Clear();
        const Queue& queue = pending();
        for (std::uint64_t i = 0; i < queue.Count(); ++i)
            Add(queue[i], i);
        count = queue.Count();
    }
    /// In step with pending before a lookup.
    void Sync()
    {
        if (count != pending().Count())
            Rebuild();
    }
    /// The primitive just appended at the end of pending.
    void Appended()
    {
        const std::uint64_t at = pending().Count() - 1;
        if (count == at) {
            Add(pending()[at], at);
            count = at + 1;
        } else {
            Rebuild();
        }
    }
};

PendingIndex& Index()
{
    static PendingIndex index;
    return index;
}

Primitive* FindDelta(float t)
{
    if (lookup() == Lookup::Scan) {
        for (Primitive& p : pending())
            if (p.kind == Primitive::WorldDelta && p.time.min == t)
                return &p;
        return nullptr;
    }
    PendingIndex& index = Index();
    index.Sync();
    const auto found = index.deltas.find(TimeKey(t));
    return found == index.deltas.end() ? nullptr : &pending()[found->second];
}

Primitive* FindState(const TUniqueID& id, float t)
{
    if (lookup() == Lookup::Scan) {
        for (Primitive& p : pending())
            if (p.kind == Primitive::MobileState && p.targetEntityID == id && p.time.min == t)
                return &p;
        return nullptr;
    }
    PendingIndex& index = Index();
    index.Sync();
    const auto found = index.states.find(EntityTime{id, TimeKey(t)});
    return found == index.states.end() ? nullptr : &pending()[found->second];
}

Primitive* FindPathEnd(const TUniqueID& id, const Cell& from)
{
    if (lookup() == Lookup::Scan) {
        for (Primitive& p : pending())
            if (p.kind == Primitive::Motion && p.targetEntityID == id && p.path && p.path->rawPath.IsNotEmpty() &&
                p.path->rawPath.Last().first == from)
                return &p;
        return nullptr;
    }
    PendingIndex& index = Index();
    index.Sync();
    const auto found = index.pathEnds.find(EntityCell{id, from});
    return found == index.pathEnds.end() ? nullptr : &pending()[found->second.front()];
}

/// Appends a new primitive of a kind nothing joins and keeps the index in step.
Primitive& NewPending()
{
    pending().Append(Primitive{});
    Index().Appended();
    return pending().Last();
}

/// Appends a new primitive filled by fill and indexes it.
template <class Fill> Primitive& AppendNew(Fill&& fill)
{
    Primitive& p = pending().Append(Primitive{});
    fill(p);
    Index().Appended();
    return pending().Last();
}

} // namespace

Lookup& lookup()
{
    static Lookup mode = Lookup::Indexed;
    return mode;
}

void Reindex()
{
    Index().Rebuild();
}

Scheduled Schedule(Protocol::WorldDelta& delta)
{
    const float t = delta.timestamp.time.value;
    if (!TimeOk("world delta", t))
        return {};
    if (Primitive* p = FindDelta(t)) {
        MoveDelta(p->deltas->emplace_back(), delta);
        return {p, true};
    }
    return {&AppendNew([&](Primitive& p) { p.InitFrom(delta); }), false};
}

Scheduled Schedule(const Protocol::MobileState& state)
{
    const float t = state.state.timestamp.time.value;
    if (!TimeOk("mobile state", t))
        return {};
    if (Primitive* p = FindState(state.state.id.value, t)) {
        p->InitFrom(state);
        ++p->rewriteCount;
        return {p, true};
    }
    return {&AppendNew([&](Primitive& p) { p.InitFrom(state); }), false};
}

Scheduled Schedule(const Protocol::StructureState& state)
{
    if (!TimeOk("structure state", state.state.timestamp.time.value))
        return {};
    Primitive& p = NewPending();
    p.InitFrom(state);
    return {&p, false};
}

Scheduled Schedule(const Protocol::MobileEntityMotion& motion)
{
    if (!SpanOk("mobile entity motion", motion.timestamp.time.value, motion.duration.value))
        return {};
    if (!Client::WireCheck(Grid::IsValid(motion.from.cell) && Grid::IsValid(motion.to.cell),
                           "Dropped mobile entity motion of " + motion.id.value.ToString() + " from " +
                               motion.from.cell.ToString() + " to " + motion.to.cell.ToString() +
                               ": not a cell of the coarse grid"))
        return {};
    if (Primitive* p = FindPathEnd(motion.id.value, motion.from.cell)) {
        // The path's end moves: the index follows it when it is in step (a scan leaves it to
        // the next Sync).
        PendingIndex& index = Index();
        const std::uint64_t at = static_cast<std::uint64_t>(p - &pending()[0]);
        const bool inStep =
            index.count == pending().Count() && index.RemoveEnd(EntityCell{motion.id.value, motion.from.cell}, at);
        p->Append(motion);
        if (inStep)
            index.AddEnd(EntityCell{motion.id.value, p->path->rawPath.Last().first}, at);
        else
            index.Rebuild();
        return {p, true};
    }
    return {&AppendNew([&](Primitive& p) { p.InitFrom(motion); }), false};
}

Scheduled Schedule(const Protocol::PreciseAttackTrajectory& attack)
{
    const float t = attack.timestamp.time.value;
    if (!SpanOk("precise attack trajectory", t, attack.flightTime.value) ||
        !PointOk("precise attack trajectory", t, attack.target.value))
        return {};
    // Filled here, as the handler fills it: the shooter's turret and range are found when the
    // primitive begins.
    Primitive& p = NewPending();
    p.kind = Primitive::Attack;
    p.targetEntityID = attack.attacker.value;
    p.attackerTurret = nullptr;
    p.angle = attack.angle.value;
    p.target = attack.target.value;
    p.flag = attack.flag.value;
    p.time.min = t;
    p.time.max = t + attack.flightTime.value;
    return {&p, false};
}

Scheduled Schedule(const Protocol::VagueAttackTrajectory& attack)
{
    const float t = attack.timestamp.time.value;
    if (!SpanOk("vague attack trajectory", t, attack.flightTime.value) ||
        !PointOk("vague attack trajectory", t, attack.launch.value) ||
        !PointOk("vague attack trajectory", t, attack.target.value))
        return {};
    Primitive filled;
    if (!filled.Init(attack))
        return {}; // an unknown turret type, logged by Init
    return {&AppendNew([&](Primitive& p) { p = filled; }), false};
}

Scheduled Schedule(const Protocol::EntityTurretRotation& rotation)
{
    const float t = rotation.timestamp.time.value;
    if (!SpanOk("entity turret rotation", t, rotation.duration.value))
        return {};
    Primitive& p = NewPending();
    p.kind = Primitive::TurretRotation;
    p.targetEntityID = rotation.id.value;
    p.time.min = t;
    p.time.max = t + rotation.duration.value;
    p.direction = rotation.direction.value;
    return {&p, false};
}

Scheduled Schedule(const Protocol::Explosion& explosion)
{
    const float t = explosion.timestamp.time.value;
    if (!TimeOk("explosion", t) || !PointOk("explosion", t, explosion.position.value))
        return {};
    Primitive& p = NewPending();
    p.kind = Primitive::Explosion;
    p.target = explosion.position.value;
    p.blastRadius = explosion.radius.value;
    p.explosionFlag = explosion.flag.value;
    p.time.min = t;
    p.time.max = t + 0.1f;
    return {&p, false};
}

Scheduled Schedule(const Protocol::DestroyEntity& removal)
{
    if (!TimeOk("entity destruction", removal.timestamp.time.value))
        return {};
    RegisterRemoval(pending(), removal);
    Index().Appended();
    return {&pending().Last(), false};
}

Scheduled Schedule(Protocol::ResourceUpdate& update)
{
    if (!TimeOk("resource update", update.timestamp.time.value))
        return {};
    Primitive& p = NewPending();
    p.InitFrom(update);
    return {&p, false};
}

Scheduled Schedule(const Protocol::StructureConstruction& message, std::shared_ptr<Objects::WorldEntity> structure)
{
    if (!TimeOk("structure construction", message.state.state.timestamp.time.value))
        return {};
    Primitive& p = NewPending();
    p.InitFrom(message, std::move(structure));
    return {&p, false};
}

Scheduled Schedule(const Protocol::NewMobileEntity& message, std::shared_ptr<Objects::WorldEntity> entity)
{
    if (!TimeOk("new mobile entity", message.state.state.timestamp.time.value))
        return {};
    Primitive& p = NewPending();
    p.InitFrom(message, std::move(entity));
    return {&p, false};
}

} // namespace Animation
