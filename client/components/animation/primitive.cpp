// primitive.cpp - the fill operations of the replay's primitives.
#include "client/components/animation/primitive.h"

#include <algorithm>

#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "shared/objects/components.h"

namespace Animation {

StringTemplate<char> TimeRange::ToString() const
{
    return "[" + StringTemplate<char>::FromFloat(min) + "," + StringTemplate<char>::FromFloat(max) + "]";
}

// Linear search that returns the first record with this id. The pointer refers to the catalogue's
// own record, so callers must not delete it.
const Objects::Component::Turret* FindTurretOfType(std::uint8_t type)
{
    for (const Objects::Component::Turret* t : Objects::Component::GetCatalogue().turrets)
        if (t->id == type)
            return t;
    return nullptr;
}

// The arrays are swapped, not copied, so from receives whatever into held. It ends up empty only
// if into's arrays were empty before the call.
void MoveDelta(Protocol::WorldDelta& into, Protocol::WorldDelta& from)
{
    into.timestamp = from.timestamp;
    into.family = from.family;
    into.types.swap(from.types);
    into.factions.swap(from.factions);
}

void Primitive::InitFrom(Protocol::WorldDelta& delta)
{
    kind = WorldDelta;
    time.min = time.max = delta.timestamp.time.value;
    // The list starts with one default-constructed delta, so back() is valid and its empty arrays
    // are what the message gets in exchange.
    deltas = std::make_shared<DeltaList>(1);
    MoveDelta(deltas->back(), delta);
}

void Primitive::InitFrom(const Protocol::StructureConstruction& message, std::shared_ptr<Objects::WorldEntity> structure)
{
    kind = PlaceStructure;
    allocatedTarget = std::move(structure);
    time.min = time.max = message.state.state.timestamp.time.value;
}

void Primitive::InitFrom(const Protocol::NewMobileEntity& message, std::shared_ptr<Objects::WorldEntity> entity)
{
    kind = PlaceMobile;
    allocatedTarget = std::move(entity);
    time.min = time.max = message.state.state.timestamp.time.value;
}

void Primitive::InitFrom(const Protocol::MobileState& state)
{
    kind = MobileState;
    // Each call allocates a fresh copy, so a refill replaces the pointer and leaves a state shared
    // with an earlier copy of this primitive unchanged.
    mobileState = std::make_shared<Protocol::MobileState>(state);
    targetEntityID = state.state.id.value;
    time.min = time.max = state.state.timestamp.time.value;
}

void Primitive::InitFrom(const Protocol::StructureState& state)
{
    kind = StructureState;
    structureState = std::make_shared<Protocol::StructureState>(state);
    targetEntityID = state.state.id.value;
    time.min = time.max = state.state.timestamp.time.value;
}

void Primitive::InitFrom(const Protocol::MobileEntityMotion& motion)
{
    kind = Motion;
    const float t = motion.timestamp.time.value;
    // The same float serves as the arrival time and as time.max, so the two agree exactly. A
    // motion at t = 10 lasting 2 gives entries (from, 10) and (to, 12) and the range [10, 12].
    const float end = t + motion.duration.value;
    path = std::make_shared<Path>();
    path->rawPath.Append(Path::Entry{motion.from.cell, t});
    path->rawPath.Append(Path::Entry{motion.to.cell, end});
    // No nodes exist yet. ApplyTo asserts that this flag is clear, so Rebuild must run first.
    path->changed = true;
    targetEntityID = motion.id.value;
    time.min = t;
    time.max = end;
}

void Primitive::InitFrom(Protocol::ResourceUpdate& update)
{
    kind = ResourceUpdate;
    resourceUpdate = std::make_shared<Protocol::ResourceUpdate>();
    resourceUpdate->timestamp = update.timestamp;
    resourceUpdate->resource = update.resource;
    resourceUpdate->coverage.swap(update.coverage);
    time.min = time.max = update.timestamp.time.value;
}

bool Primitive::Init(const Protocol::VagueAttackTrajectory& a)
{
    const std::uint8_t type = static_cast<std::uint8_t>(a.weapon.value);
    const Objects::Component::Turret* turret = FindTurretOfType(type);
    // The check precedes every assignment, so a refused message leaves the primitive as it was.
    if (!Client::WireCheck(turret != nullptr, "Vague attack trajectory at t=" + StringTemplate<char>(a.timestamp.time.value) +
                                                  " names the unknown turret type " +
                                                  StringTemplate<char>(static_cast<int>(type)) + "; dropped"))
        return false;
    kind = Attack;
    targetEntityID = TUniqueID{};
    attackerTurret = turret;
    range = a.weaponValue.value;
    angle = a.value.value;
    source = a.launch.value;
    target = a.target.value;
    flag = false;
    time.min = a.timestamp.time.value;
    time.max = time.min + a.flightTime.value;
    return true;
}

void Primitive::Append(const Protocol::MobileEntityMotion& motion)
{
    QV_ASSERT(path);
    // The emptiness test must come first, because Last() needs an entry to read.
    const bool joins = path->rawPath.IsNotEmpty() && path->rawPath.Last().first == motion.from.cell;
    QV_DETAIL_CHECK(joins, ::Except::Detail::ReportText(
                               QV_HERE, "[path->rawPath.last().first == motion.fromLocation] evaluates to false"));
    QV_DETAIL_CHECK(targetEntityID == motion.id.value,
                    ::Except::Detail::Report(QV_HERE, "targetEntityID == motion.id (with targetEntityID.ToString()='" +
                                                          targetEntityID.ToString() +
                                                          "' and motion.id.value.ToString()='" +
                                                          motion.id.value.ToString() + "') evaluates to false"));
    const float t = motion.timestamp.time.value;
    const float end = t + motion.duration.value;
    // Only the end cell is added, since the start cell is already the last entry. With (A, 10),
    // (B, 12) and a motion B to C at 13 lasting 2, (C, 15) is appended. ApplyTo then spreads the B
    // to C segment over 12 to 15, because it reads arrival times only.
    path->rawPath.Append(Path::Entry{motion.to.cell, end});
    path->changed = true;
    // The range only ever widens, so it still covers the steps already queued: [10, 12] becomes
    // [10, 15] in that case.
    time.min = std::min(time.min, t);
    time.max = std::max(time.max, end);
}

} // namespace Animation
