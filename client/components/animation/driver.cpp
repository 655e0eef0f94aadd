// driver.cpp - the replay of a round and what each primitive kind does.
#include "client/components/animation/driver.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/components/animation/traces.h"
#include "client/components/control/playerControl.h"
#include "client/mirror/entities.h"
#include "client/mirror/gridMirror.h"
#include "client/mirror/markers.h"
#include "client/net.h"
#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "include/package/native.h"
#include "shared/grid/closest_cell.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/removalType.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Animation {

namespace {

using Text = StringTemplate<char>;
using Vec = Math::TVec3<float>;
using Cell = GridSetup<5>::CellIdI;

constexpr Logging::MessageType driverDebugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType errorRecord{Logging::Severity::NonFatalError, 0};
constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;
// Vehicles above this layer are neither taken out of vehicleGrid nor put back into it by the code
// below. EndpointAt clamps its layers to the same upper bound.
constexpr std::int32_t topGridLayer = 15;

/// The kind of a primitive whose server data was refused when it began: it ends at once and does
/// nothing.
constexpr int refused = -1;

/// One due primitive: where it stands in pending and when it starts.
struct TSortItem {
    // Valid as long as pending keeps its order, which is why Update takes the begun primitives out
    // after it has begun the whole batch.
    std::uint64_t index = 0;
    float start = 0.0f;
};

// One buffer is shared by successive calls of Update so that its memory is reused. Update clears
// it before filling it, and must not be entered again while it walks the items.
std::vector<TSortItem>& SortItems()
{
    static std::vector<TSortItem> items;
    return items;
}

Text F(float v)
{
    return Text::FromFloat(v);
}

Text At(const Primitive& p)
{
    return F(clock()) + "/" + p.time.ToString();
}

// The table is indexed by stack alone, so cells above one another share a direction and the caller
// scales it by the layer's radius.
Vec UnitDirection(const Cell& c)
{
    return Grid::low.cells[c.stackID].direction.xyz();
}

Vec Centroid(const Cell& c)
{
    return Grid::low.cells[c.stackID].centroid;
}

Vec PositionOf(const Objects::WorldEntity& e)
{
    return Vec{e.system.m[3][0], e.system.m[3][1], e.system.m[3][2]};
}

// Rows 0 to 2 of the frame are its axes and row 3 is the position. TurretAnglesToward measures the
// yaw against rows 0 and 1.
Vec AxisOf(const Objects::WorldEntity& e, int row)
{
    return Vec{e.system.m[row][0], e.system.m[row][1], e.system.m[row][2]};
}

/// The end of a shot at point p: the coarse cell under it and the layer of its radius.
Objects::TrajectoryEndpoint EndpointAt(const Vec& p)
{
    Objects::TrajectoryEndpoint end;
    end.position = p;
    end.radius = Math::Length(p);
    // Inverts radius = layer x 0.7 + 40. A radius of 43.5 gives layer 5; a radius of 60 gives 29,
    // which the next line clamps to 15. A radius that is not finite gives layer 0, because casting
    // such a float to an integer is undefined.
    const float layer = std::round((end.radius - 40.0f) / 0.7f);
    const std::int32_t clamped = std::isfinite(layer) ? static_cast<std::int32_t>(std::clamp(layer, -16.0f, 15.0f)) : 0;
    end.cell = Cell{Grid::FindClosestCell(Grid::Setup<5>::grid, p), clamped};
    return end;
}

bool InCommandPhase(RuntimeConfig::Phase phase)
{
    return phase == RuntimeConfig::Phase::CommandPhase || phase == RuntimeConfig::Phase::KelmiteCommandPhase;
}

// Takes the sight away at the old cell before adding it at the new one. from has to be the cell
// where the sight is registered now, which is preAnimationLocation for the callers here; they also
// test isOwnedByMe first.
void MoveSight(Objects::WorldEntity& e, const Cell& from, const Cell& to)
{
    float time = 0.0f;
    e.UnregisterSensory(from, time, true);
    e.RegisterSensory(to, time, true, nullptr);
}

/// Drops the HostileContact markers strictly within blastRadius of the impact.
void DropMarkersNear(const Vec& impact, float blastRadius)
{
    Client::MarkerStore& store = Client::Markers();
    // The index advances at the bottom and not in the loop head, since destroying a marker puts
    // another one in its place.
    for (std::uint64_t i = 0; i < store.markers.size();) {
        const Client::MirrorMarker& m = store.markers[i];
        if (m.record.kind == Objects::Marker::HostileContact) {
            const Cell& c = m.record.location;
            // The same layer formula as in EndpointAt, the other way round: layer 5 lies at radius
            // 43.5.
            const Vec point = UnitDirection(c) * (static_cast<float>(c.height) * 0.7f + 40.0f);
            const Vec d = point - impact;
            // Compares squares and so needs no square root. The test is strict, so a blast radius
            // of 0 drops no marker.
            if (Grid::IsValid(c) && blastRadius * blastRadius > Math::Dot(d, d)) {
                // Copied because m refers into store.markers, and the id is still needed while
                // Destroy changes that list.
                const TUniqueID id = m.record.id;
                Logging::Log(commonRecord, m.Name() + " considered near occuring explosion. Dropping marker");
                // The server is told so that it drops the marker as well. Without an installed net
                // the marker goes from the client's store alone.
                if (Client::Net* net = Client::InstalledNet())
                    net->SendToServer(Protocol::Receive::DestroyMarker::id, Package::Native<TUniqueID>(id));
                store.Destroy(id);
                continue; // the marker that moved into place i is next
            }
        }
        ++i;
    }
}

/// The entity to place is new to the mirror: its id is free and, for a structure, its grid slot
/// (a vehicle's slot is checked when it enters the grid at the end of the replay).
bool Placeable(Primitive& p)
{
    const Objects::WorldEntity& e = *p.allocatedTarget;
    const bool free = !Objects::GetEntity(e.id) && Grid::IsValid(e.location) &&
                      (!e.IsStructure() || !Objects::GetStructure(e.location));
    if (Client::WireCheck(free, "Cannot place " + e.GetName() + " at " + e.location.ToString() +
                                    ": its id or its place is taken"))
        return true;
    // With this kind, the Update that follows Begin returns 1 and End has no case for it, so the
    // primitive leaves the queue without touching the mirror.
    p.kind = refused;
    return false;
}

// A failure here leaves allocatedTarget null and keeps the kind. Update and End test the pointer,
// so the primitive then runs out its time without turning anything.
void BeginTurretRotation(Primitive& p)
{
    p.allocatedTarget = Objects::GetEntity(p.targetEntityID);
    if (!p.allocatedTarget) {
        Logging::Log(errorRecord, "Warning: Unable to identify entity " + p.targetEntityID.ToString() +
                                      " for turret rotation");
        return;
    }
    const Objects::WorldEntity& e = *p.allocatedTarget;
    if (!Client::WireCheck(Objects::WorldEntity::GetTurret(p.allocatedTarget) != nullptr, "[b] evaluates to false")) {
        p.allocatedTarget.reset();
        return;
    }
    const TurretAngles aim = TurretAnglesToward(e, p.direction);
    p.targetYaw = aim.yaw;
    p.targetPitch = aim.pitch;
    // Read by value. A turret that has not turned yet gets its entry here, with default angles.
    const TurretAngles now = turretAngles()[e.id];
    p.startYaw = now.yaw;
    p.startPitch = now.pitch;
    // Shifts the start by whole turns until it lies within half a turn of the target, so that the
    // blend in Update takes the short way. From 7.0 to 2.0 the difference is 5.0, the start
    // becomes about 0.717, and the turret turns 1.283 forward and not 5.0 back.
    while (p.startYaw - p.targetYaw > pi)
        p.startYaw -= twoPi;
    while (p.startYaw - p.targetYaw < -pi)
        p.startYaw += twoPi;
}

void BeginAttack(Primitive& p)
{
    // A primitive that already carries its turret also brings its own range and source. Otherwise
    // all three are taken from the attacker, and a missing attacker or turret refuses the
    // primitive, so End drops no markers for it.
    if (!p.attackerTurret) {
        const std::shared_ptr<Objects::WorldEntity> attacker = Objects::GetEntity(p.targetEntityID);
        if (!Client::WireCheck(attacker != nullptr, "attacker (with targetEntityID.ToString()='" +
                                                        p.targetEntityID.ToString() + "' and this->time.ToString()='" +
                                                        p.time.ToString() + "') evaluates to false")) {
            p.kind = refused;
            return;
        }
        float mountHeight = 0.0f;
        const std::shared_ptr<Objects::TurretBase> base = attacker->GetTurret(mountHeight);
        if (!Client::WireCheck(base != nullptr, "base (with attacker->GetName()='" + attacker->GetName() +
                                                    "' and this->time.ToString()='" + p.time.ToString() +
                                                    "') evaluates to false")) {
            p.kind = refused;
            return;
        }
        p.attackerTurret = &base->GetTool();
        p.range = base->GetAttackRange();
        // GetTurret has filled in mountHeight. The shot starts that far out from the attacker's
        // position, along the centroid of its cell.
        p.source = PositionOf(*attacker) + Centroid(attacker->location) * mountHeight;
    }
    const Objects::Component::Turret& t = *p.attackerTurret;
    Logging::Log(driverDebugRecord, "Starting attack (" + t.name + ",range=" + F(p.range) + ",pos=(" + F(p.source.x) + "," +
                                  F(p.source.y) + "," + F(p.source.z) + "),angle=" + F(p.angle) + ") at " +
                                  F(clock()) + "/" + F(p.time.min));
    TraceAnimationTrajectory(t.trajectory, p.range, p.angle, EndpointAt(p.source), EndpointAt(p.target));
    // Kept for End, which drops the hostile markers around the target when the shot has landed.
    p.blastRadius = t.explosionRadius;
}

void BeginMotion(Primitive& p)
{
    p.allocatedTarget = Objects::GetEntity(p.targetEntityID);
    if (!Client::WireCheck(p.allocatedTarget != nullptr, "allocatedTarget (with targetEntityID.ToString()='" +
                                                             p.targetEntityID.ToString() + "') evaluates to false")) {
        p.kind = refused;
        return;
    }
    const auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(p.allocatedTarget);
    if (!Client::WireCheck(v != nullptr, "v (with allocatedTarget->GetName()='" + p.allocatedTarget->GetName() +
                                             "') evaluates to false")) {
        p.allocatedTarget.reset();
        p.kind = refused;
        return;
    }
    Logging::Log(driverDebugRecord, "Starting movement stream at " + At(p));
    // Runs for the first motion of a unit in a replay. The unit gives up its grid slot while it
    // travels, so it does not block a cell it is passing, and RestoreDisplaced puts it back at the
    // end. Later motions find the id in displaced and leave the grid alone.
    if (!displaced().Contains(v->id)) {
        const bool settled = v->preAnimationLocation == v->location;
        QV_DETAIL_CHECK(settled, ::Except::Detail::Report(
                                     QV_HERE, "v->preAnimationLocation == v->location (with "
                                              "v->preAnimationLocation.ToString()='" +
                                                  v->preAnimationLocation.ToString() + "' and v->location.ToString()='" +
                                                  v->location.ToString() + "') evaluates to false"));
        v->preAnimationLocation = v->location;
        if (v->IsVehicle() && v->location.height <= topGridLayer && v->isInsertedIntoGrid)
            Objects::RemoveFromGrid(Objects::vehicleGrid, v->location, p.allocatedTarget);
        displaced().Insert(v->id);
    }
    p.path->Rebuild(v);
}

void BeginRemoval(Primitive& p)
{
    p.allocatedTarget = Objects::GetEntity(p.targetEntityID);
    if (!Client::WireCheck(p.allocatedTarget != nullptr, "allocatedTarget (with targetEntityID.ToString()='" +
                                                             p.targetEntityID.ToString() + "') evaluates to false")) {
        p.kind = refused;
        return;
    }
    const std::shared_ptr<Objects::WorldEntity> e = p.allocatedTarget;
    Logging::LogEntity(commonRecord, e.get(), "Removing entity during animation at time " + At(p));
    const bool vehicle = e->IsVehicle();
    // A displaced vehicle gave up its slot when its motion began, and one destroyed in storage has
    // none. Any other vehicle is taken out at preAnimationLocation, the cell whose slot it held
    // when the replay began.
    if (vehicle && !displaced().Contains(e->id) &&
        p.removalType != static_cast<std::uint8_t>(Objects::RemovalType::DestroyedInStorage) &&
        e->preAnimationLocation.height <= topGridLayer && e->isInsertedIntoGrid)
        Objects::RemoveFromGrid(Objects::vehicleGrid, e->preAnimationLocation, e);
    // Only the client's own entities have their sight registered.
    if (e->IsMobile() && e->isOwnedByMe && e->location != e->preAnimationLocation)
        MoveSight(*e, e->preAnimationLocation, e->location);
    // Received values of 7 and above fall back to type 0, so 6 is kept and 9 becomes 0.
    const auto type = static_cast<Objects::RemovalType>(p.removalType >= 7 ? 0 : p.removalType);
    float time = 0.0f;
    Objects::Remove(e, type, time, vehicle || !e->isInsertedIntoGrid, true);
}

} // namespace

// Yaw is measured in the plane of the entity's first two axes, pitch against the outward direction
// of its cell. A direction along axis 0 gives a raw yaw of 0 and a result of 1.571. One along the
// negative axis 1 gives -1.571, is lifted to 4.712, and results in 6.283. The returned yaw
// therefore starts at a quarter turn, not at 0.
TurretAngles TurretAnglesToward(const Objects::WorldEntity& e, const Math::TVec3<float>& direction)
{
    const float x = Math::Dot(direction, AxisOf(e, 0));
    const float y = Math::Dot(direction, AxisOf(e, 1));
    float yaw = (x == 0.0f && y == 0.0f) ? 0.0f : std::atan2(y, x);
    if (yaw < 0.0f)
        yaw += twoPi;
    // The angle is 90 degrees for a level direction, which gives pitch 0. At 60 degrees, tilted up
    // from the level, the pitch is -30 degrees or about -0.524, so upward is negative.
    const float a = Math::AngleDegrees(direction, UnitDirection(e.location));
    return TurretAngles{yaw + 1.5707964f, (a - 90.0f) * pi / 180.0f};
}

// The end of a replay leaves this table alone, so the next rotation of a turret starts from the
// angles where the last one stopped. ResetReplay empties it.
std::unordered_map<TUniqueID, TurretAngles, IdHash>& turretAngles()
{
    static std::unordered_map<TUniqueID, TurretAngles, IdHash> angles;
    return angles;
}

// Does the work that happens once at the start: it resolves ids to entities, checks them and
// places or removes things. Update calls it directly before the primitive's first own Update. Ids
// are resolved here and not on arrival, so an entity placed earlier in the same replay is found.
void Primitive::Begin()
{
    switch (kind) {
    case PlaceStructure:
        QV_ASSERT(allocatedTarget);
        if (!Placeable(*this))
            break;
        Logging::LogEntity(commonRecord, allocatedTarget.get(),
                           "Placing structure entity during animation at time " + At(*this));
        Client::PlaceStructure(allocatedTarget);
        break;
    case PlaceMobile:
        // A target that is missing, not mobile or not placeable makes this a step without effect;
        // Update reports it finished either way.
        if (allocatedTarget && allocatedTarget->IsMobile() && Placeable(*this)) {
            Logging::Log(commonRecord, "Placing mobile entity during animation at time " + At(*this));
            allocatedTarget->preAnimationLocation = allocatedTarget->location;
            Client::PlaceMobileEntity(allocatedTarget, false);
            // A placed vehicle counts as displaced from the start, so RestoreDisplaced enters it
            // into the grid once the others have come to rest.
            if (allocatedTarget->IsVehicle())
                displaced().Insert(allocatedTarget->id);
        }
        break;
    case TurretRotation:
        BeginTurretRotation(*this);
        break;
    case Attack:
        BeginAttack(*this);
        break;
    case Motion:
        BeginMotion(*this);
        break;
    case Removal:
        BeginRemoval(*this);
        break;
    // World deltas, states and resource updates have nothing to prepare and do their work in
    // Update.
    default:
        break;
    }
}

// Returns 1 when the primitive is finished and 0 while it must stay in the running queue. On 1 the
// caller calls End and erases it. The first switch serves the kinds that act at one moment, before
// the duration is looked at; the second blends the kinds that last.
int Primitive::Update(float t)
{
    switch (kind) {
    case WorldDelta:
        for (const Protocol::WorldDelta& d : *deltas) {
            // Strips the top bit, so 0x83 is applied as family 3. A delta that does not fit is
            // logged, and the loop goes on with the next one.
            const std::uint8_t family = d.family.value & 0x7F;
            Client::WireCheck(Grid::world.TryApplyFamilyDelta(family, d.types, d.factions, true),
                              "World delta of family " + Text(static_cast<int>(family)) + " at t=" + F(time.min) +
                                  " does not fit its family; dropped");
        }
        return 1;
    case MobileState: {
        allocatedTarget = Objects::GetEntity(targetEntityID);
        if (!allocatedTarget) {
            Logging::Log(errorRecord, "Unable to update mobile entity " + targetEntityID.ToString() + " at t=" + F(t));
            return 1;
        }
        auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(allocatedTarget);
        // Refresh is off, so the frame is recomputed when the state moved the unit or checked it
        // out of a hangar.
        if (Client::WireCheck(v != nullptr, "Mobile state for " + allocatedTarget->GetName() + " dropped"))
            ApplyState(v, *mobileState, false, false);
        return 1;
    }
    case StructureState: {
        allocatedTarget = Objects::GetEntity(targetEntityID);
        if (!allocatedTarget) {
            Logging::Log(errorRecord, "Unable to structure " + targetEntityID.ToString() + " at t=" + F(t));
            return 1;
        }
        auto s = std::dynamic_pointer_cast<Objects::Structure>(allocatedTarget);
        if (Client::WireCheck(s != nullptr, "Structure state for " + allocatedTarget->GetName() + " dropped"))
            UpdateState(s, *structureState);
        return 1;
    }
    case ResourceUpdate:
        Client::UpdateResourceMap(static_cast<char>(resourceUpdate->resource.value), resourceUpdate->coverage.pointer(),
                                  resourceUpdate->coverage.Count());
        return 1;
    case PlaceStructure:
    case PlaceMobile:
    case Removal:
    case refused:
        return 1;
    default:
        break;
    }
    // A primitive of no duration is finished the moment it begins.
    if (!(time.max > time.min))
        return 1;
    // The test above rules out a division by zero. With a range of 2 to 6 and t = 3, a is 0.25.
    // Past 1 the primitive is finished and End sets the final values; at exactly 1 it still blends
    // and finishes on a later call.
    const float a = (t - time.min) / (time.max - time.min);
    if (a > 1.0f)
        return 1;
    switch (kind) {
    case TurretRotation:
        if (allocatedTarget) {
            TurretAngles& angles = turretAngles()[allocatedTarget->id];
            angles.yaw = (1.0f - a) * startYaw + a * targetYaw;
            angles.pitch = a * targetPitch + (1.0f - a) * startPitch;
        }
        return 0;
    case Motion: {
        const bool inTime = t <= time.max;
        QV_DETAIL_CHECK(inTime, ::Except::Detail::Report(QV_HERE, "(t)<=(time.max) (with t='" + F(t) +
                                                                      "' and time.max='" + F(time.max) +
                                                                      "') evaluates to false"));
        // The cast needs no check, because BeginMotion refuses a target that is not a mobile
        // entity and the kind is then no longer Motion.
        path->ApplyTo(std::static_pointer_cast<Objects::MobileEntity>(allocatedTarget), t);
        return 0;
    }
    default:
        return 0;
    }
}

void Primitive::End()
{
    switch (kind) {
    // The last blend usually stops short of the target, since the clock moves in steps, so the
    // exact angles are written here. This also replaces a yaw that was shifted by whole turns in
    // BeginTurretRotation.
    case TurretRotation:
        if (allocatedTarget) {
            TurretAngles& angles = turretAngles()[allocatedTarget->id];
            angles.yaw = targetYaw;
            angles.pitch = targetPitch;
        }
        break;
    case Attack:
        Logging::Log(driverDebugRecord, "Ending attack at " + F(clock()) + "/" + F(time.max));
        DropMarkersNear(target, blastRadius);
        break;
    case Explosion:
        DropMarkersNear(target, blastRadius);
        break;
    case Motion: {
        const auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(allocatedTarget);
        Logging::LogEntity(driverDebugRecord, allocatedTarget.get(), "Ending movement stream at " + At(*this));
        QV_ASSERT(v);
        // Plays the path to its last time and then sets its last cell, whatever steps the clock
        // took before. After that the sight follows and preAnimationLocation catches up, in this
        // order, because the sight is taken away at the old value. A further motion of the same
        // unit then starts from a settled state.
        path->ApplyTo(v, path->rawPath.Last().second);
        v->SetLocation(path->rawPath.Last().first);
        if (v->isOwnedByMe && v->location != v->preAnimationLocation)
            MoveSight(*v, v->preAnimationLocation, v->location);
        v->preAnimationLocation = v->location;
        allocatedTarget.reset();
        break;
    }
    default:
        break;
    }
    path.reset();
}

void ResetReplay()
{
    ResetSequencer();
    turretAngles().clear();
    producerQueues().clear();
}

void RestoreDisplaced()
{
    // The ids are collected first, so that moving sights and filling the grid does not happen in
    // the middle of a walk over the table.
    std::vector<TUniqueID> ids;
    ids.reserve(displaced().Count());
    for (const auto& c : displaced())
        if (c.used)
            ids.push_back(c.key);
    for (const TUniqueID& id : ids) {
        const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntity(id);
        // The replay may have removed the entity after it was displaced.
        if (!e)
            continue;
        if (e->isOwnedByMe && e->location != e->preAnimationLocation)
            MoveSight(*e, e->preAnimationLocation, e->location);
        // Passes over what needs no slot: other kinds of entities, vehicles above the grid, those
        // already in it, and those no longer inserted in the world.
        if (!e->IsVehicle() || e->location.height > topGridLayer || e->isInsertedIntoGrid || !e->isInserted)
            continue;
        // A held cell keeps its occupant. The vehicle is logged and stays out of the grid, so two
        // vehicles do not claim one slot.
        const std::shared_ptr<Objects::WorldEntity> occupant = Objects::GetVehicle(e->location);
        if (Client::WireCheck(!occupant, "Cannot put " + e->GetName() + " back at " + e->location.ToString() +
                                             ": the cell is held by " + Objects::WorldEntity::GetName(occupant.get())))
            Objects::InsertIntoGrid(Objects::vehicleGrid, e->location, e);
    }
    displaced().Clear();
}

// Advances the replay by one step: finish what is running, begin what is due, then close the
// replay once nothing is left. The early return means the closing part runs in the call that
// finishes the last primitive and not again on later idle calls. Outside the animation and command
// phases the clock stands still.
void Update()
{
    if (AllDone())
        return;
    // Read once, so the step and the decision about player control at the end use the same phase.
    const RuntimeConfig::Phase phase = RuntimeConfig::phase.load();
    if (phase == RuntimeConfig::Phase::AnimationPhase || InCommandPhase(phase)) {
        clock() += timeWindow() * 0.1f;
        const float now = clock();
        Queue& run = running();
        // Running primitives go before new ones, so a motion that ends in this step has settled
        // its unit before the next motion of that unit begins. After an erase the index stays,
        // because the next primitive has moved into its place.
        for (std::uint64_t i = 0; i < run.Count();) {
            if (run[i].Update(now) == 1) {
                run[i].End();
                run.Erase(i);
            } else {
                ++i;
            }
        }

        Queue& wait = pending();
        std::vector<TSortItem>& items = SortItems();
        items.clear();
        for (std::uint64_t i = 0; i < wait.Count(); ++i)
            if (wait[i].time.min <= now)
                items.push_back(TSortItem{i, wait[i].time.min});
        // Equal starts keep their arrival order, so a replay repeats.
        std::stable_sort(items.begin(), items.end(),
                         [](const TSortItem& a, const TSortItem& b) { return a.start < b.start; });
        for (const TSortItem& item : items) {
            // The primitive is appended to running while its original stays in pending, which
            // keeps the indexes in items valid. One that finishes in its first Update was appended
            // last, so the last place is the one to erase.
            Primitive& p = run.Append(wait[item.index]);
            p.Begin();
            if (p.Update(now) == 1) {
                p.End();
                run.Erase(run.Count() - 1);
            }
        }
        if (!items.empty()) {
            // One pass removes every begun primitive and keeps the order of the rest.
            std::vector<bool> begun(wait.Count(), false);
            for (const TSortItem& item : items)
                begun[item.index] = true;
            // kept is the next free place. With A B C D pending and B and D begun, A stays at 0, C
            // moves to 1, and the two places behind them are erased.
            std::uint64_t kept = 0;
            for (std::uint64_t i = 0; i < wait.Count(); ++i) {
                if (begun[i])
                    continue;
                if (kept != i)
                    wait[kept] = wait[i];
                ++kept;
            }
            while (wait.Count() > kept)
                wait.Erase(wait.Count() - 1);
            Reindex(); // the joins' indexes follow the primitives that moved
        }
    }
    if (!AllDone())
        return;

    Queue& post = postAnimation();
    if (post.IsNotEmpty()) {
        Logging::Log(driverDebugRecord, "Executing " + Text(post.Count()) + " post-animation event(s)");
        for (std::uint64_t i = 0; i < post.Count(); ++i) {
            Primitive& p = post[i];
            // The fixed range with t = 1.1 gives a = 1.1, so a lasting primitive counts as
            // finished and End writes its final values. The kinds that act at one moment ignore
            // the time, and the result of Update is not needed.
            p.time = TimeRange{0.0f, 1.0f};
            p.Begin();
            p.Update(1.1f);
            p.End();
        }
        post.Clear();
    }
    clock() = 0.0f;
    // Displaced units are left out because RestoreDisplaced moves their sight; doing both would
    // take it away twice at the old cell. Both steps compare location with preAnimationLocation,
    // so the loop that makes the two equal has to come after them.
    for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::vehicles)
        if (v->isOwnedByMe && !displaced().Contains(v->id) && v->location != v->preAnimationLocation)
            MoveSight(*v, v->preAnimationLocation, v->location);
    RestoreDisplaced();
    for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::vehicles)
        v->preAnimationLocation = v->location;
    Client::Net* net = Client::InstalledNet();
    // Control passes to the player when the replay ends within a command phase of a game that has
    // begun. A replay that ends in the animation phase closes without this call.
    if (InCommandPhase(phase) && net && net->GameBegun()) {
        Logging::Log(driverDebugRecord, "Animation done. OnPlayerControlBegin");
        Control::OnPlayerControlBegin();
    }
}

} // namespace Animation
