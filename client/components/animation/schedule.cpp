// schedule.cpp - the animated arrivals of timed messages in the pending queue.
#include "client/components/animation/schedule.h"

#include <cmath>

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

Primitive& NewPending()
{
    return pending().Append(Primitive{});
}

} // namespace

Scheduled Schedule(Protocol::WorldDelta& delta)
{
    const float t = delta.timestamp.time.value;
    if (!TimeOk("world delta", t))
        return {};
    for (Primitive& p : pending())
        if (p.kind == Primitive::WorldDelta && p.time.min == t) {
            MoveDelta(p.deltas->emplace_back(), delta);
            return {&p, true};
        }
    Primitive& p = NewPending();
    p.InitFrom(delta);
    return {&p, false};
}

Scheduled Schedule(const Protocol::MobileState& state)
{
    const float t = state.state.timestamp.time.value;
    if (!TimeOk("mobile state", t))
        return {};
    for (Primitive& p : pending())
        if (p.kind == Primitive::MobileState && p.targetEntityID == state.state.id.value && p.time.min == t) {
            p.InitFrom(state);
            ++p.rewriteCount;
            return {&p, true};
        }
    Primitive& p = NewPending();
    p.InitFrom(state);
    return {&p, false};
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
    for (Primitive& p : pending())
        if (p.kind == Primitive::Motion && p.targetEntityID == motion.id.value && p.path &&
            p.path->rawPath.IsNotEmpty() && p.path->rawPath.Last().first == motion.from.cell) {
            p.Append(motion);
            return {&p, true};
        }
    Primitive& p = NewPending();
    p.InitFrom(motion);
    return {&p, false};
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
    return {&pending().Append(filled), false};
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
    return {&RegisterRemoval(pending(), removal), false};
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
