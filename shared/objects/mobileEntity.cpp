// mobileEntity.cpp - fields, tasks and their lock, look-ahead, frame, removal and the
// consistency check of mobile entities (see mobileEntity.h).
#include "shared/objects/mobileEntity.h"

#include <algorithm>
#include <utility>

#include "include/except/assert.h"
#include "include/math/vector.h"
#include "shared/objects/hangar.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = MobileEntity::Cell;

// Runs a mobile unit's task queue and lock, predicts from the queue where the unit will be, builds
// its frame and checks the world's unit lists against each other. Code working on the head task
// takes it with LockedPeekTask and ends with UnlockTasks; a ClearAllTasks in between only sets
// clearOnUnlock, and the last unlock then empties the queue. HasTasks combines queue, counter and
// flag, and the look-ahead queries rely on it, so orders about to be dropped no longer count. The
// closing check returns the first failure as text, which CheckMobileEntitySanity makes fatal.
constexpr Logging::MessageType mobileEntityDebugRecord{Logging::Severity::Debug, 0};

} // namespace

const char* MobilePlacementResultName(std::int32_t result)
{
    // The labels are the numeric values of MobilePlacementResult, so a change to that enum has to
    // be repeated here. The plain integer parameter lets a value outside 0 to 6 reach the default
    // text.
    switch (result) {
    case 0: return "PlacementOkay";
    case 1: return "PlacementOkayFellDown";
    case 2: return "PlacementFailedTemporarilyObstructed";
    case 3: return "PlacementFailedPermanentlyObstructed";
    case 4: return "PlacementFailedHarmfulOrBlocked";
    case 5: return "PlacementFailedMobileDestroyed";
    case 6: return "EnteredStructure";
    default: return "<Invalid Enumeration Value>";
    }
}

// ---- tasks ----

MobileEntity::Task::Task(const StringTemplate<char>& taskName, ArrayRef<Cell> destination, bool focusValue,
                         std::uint32_t taskType, std::uint32_t taskSubtype)
    : type(taskType), subtype(taskSubtype), name(taskName)
{
    QV_ASSERT(destination.IsNotEmpty());
    const std::uint64_t n = destination.Count();
    // Three cells give intermediate = true, true, false, because i + 1 < n fails only for the last
    // one.
    for (std::uint64_t i = 0; i < n; ++i)
        focus.Append(Focus{destination[i], focusValue, i + 1 < n});
}

void MobileEntity::Task::swap(Task& other) noexcept
{
    // Tasks cannot be copied and change slots through this swap, so a new field left out here
    // would stay behind when the queue grows or AppendTask takes a task in.
    std::swap(type, other.type);
    std::swap(subtype, other.subtype);
    focus.swap(other.focus);
    std::swap(path, other.path);
    std::swap(name, other.name);
    job.swap(other.job);
}

bool MobileEntity::Task::MovesUnit() const
{
    // The look-ahead calls LastFocus right after a true answer; with an empty focus its Count() -
    // 1 would wrap around.
    if (focus.IsEmpty())
        return false;
    return type == Move || (type == Job && job && job->movesPerformer);
}

// ---- construction ----

MobileEntity::MobileEntity(const std::shared_ptr<Faction>& entityOwner, const Component::Turret* tool, const Cell& at)
    : WorldEntity(entityOwner, at), turret(tool)
{
}

MobileEntity::~MobileEntity()
{
    onMoveJob.reset();
    storedIn.reset();
    // myTasks destroys every task with it.
}

// ---- WorldEntity operations ----

void MobileEntity::UpdateSystem()
{
    QV_ASSERT_LT(location.stackID, Grid::LowSetup::GridType::CellCount);
    const Math::TVec3<float> d = Grid::low.cells[location.stackID].centroid;
    // Layer 0 lies at radius 40 and each layer adds 0.7, so height 10 gives 47.
    const float r = 40.0f + 0.7f * static_cast<float>(location.height);
    const Math::TVec3<float> p = d * r;
    // The old origin must be read before system is overwritten below; m then points from the new
    // place back to the previous one.
    const Math::TVec3<float> old{system.m[3][0], system.m[3][1], system.m[3][2]};
    Math::TVec3<float> m = old - p;
    if (m.x == 0.0f && m.y == 0.0f && m.z == 0.0f) {
        // Placed again on the same cell: a fixed reference keeps the frame defined.
        const float ex = 1.0f - d.x;
        const float ey = 1.0f - d.y;
        const float ez = 1.0f - d.z;
        const bool alongReference = ex * ex + ey * ey + ez * ez < 1.4210855e-14f; // 2^-46
        m = Math::TVec3<float>{alongReference ? -1.0f : 1.0f, 1.0f, 1.0f};
    }
    // The product a x d keeps the part of m at right angles to d, so the y axis lies level and
    // aims at the old position. For d = (0, 0, 1) and m = (0, 1, 0): a = (-1, 0, 0), b = (0, 1,
    // 0), s = (1, 0, 0).
    Math::TVec3<float> a = Math::Cross(d, m);
    Math::Normalize(a); // (1, 0, 0) when degenerate
    Math::TVec3<float> b = Math::Cross(a, d);
    Math::Normalize(b);
    const Math::TVec3<float> s = Math::Cross(b, d);
    system = Math::Matrix4{{{s.x, s.y, s.z, 0.0f}, {b.x, b.y, b.z, 0.0f}, {d.x, d.y, d.z, 0.0f}, {p.x, p.y, p.z, 1.0f}}};
    // Relies on s, b and d being perpendicular unit vectors: the rotation is then inverted by
    // transposing it, and the last row brings p back to the local origin.
    systemInverse = Math::Matrix4{{{s.x, b.x, d.x, 0.0f},
                                   {s.y, b.y, d.y, 0.0f},
                                   {s.z, b.z, d.z, 0.0f},
                                   {-Math::Dot(p, s), -Math::Dot(p, b), -Math::Dot(p, d), 1.0f}}};
}

void MobileEntity::OnRemoval(RemovalType type, float& t)
{
    if (type != RemovalType::UncontrolledExplosion || !GetRuleValues().bombsExplodeWhenDestroyed)
        return;
    const Component::Catalogue& catalogue = Component::GetCatalogue();
    // This compares addresses, not contents, so turret must point at the catalogue's own bomb
    // record. The blast doubles the artillery values: radius 3 and damage 10 would be queued as 6
    // and 20.
    if (turret != &catalogue.bomb)
        return;
    InstalledRoundServices().QueueExplosion(location, 2.0f * catalogue.artillery.explosionRadius,
                                            2 * catalogue.artillery.damage, t);
}

float MobileEntity::GetSightRange() const
{
    return turret->sight;
}

bool MobileEntity::IsMobile() const
{
    return true;
}

// ---- the mobile entity's defaults ----

Cell MobileEntity::AdjustCell(const Cell& cell)
{
    return cell;
}

std::uint8_t MobileEntity::GetActionCostShift(std::int32_t) const
{
    return 0;
}

std::int32_t MobileEntity::GetWorkRate(std::int32_t workKind) const
{
    // The unsigned cast lets one comparison catch both ends: a workKind of -1 becomes 4294967295
    // and fails too.
    QV_ASSERT_LT(static_cast<std::uint32_t>(workKind), static_cast<std::uint32_t>(WorkKindCount));
    return turret->workRate[workKind];
}

float MobileEntity::GetTimeWeight() const
{
    return 100.0f;
}

float MobileEntity::GetConstantFactor() const
{
    return 0.4f;
}

void MobileEntity::OnExportBegin() {}

void MobileEntity::OnAssembled() {}

// ---- TurretBase ----

float MobileEntity::GetAttackActions() const
{
    return attackActionLeft;
}

bool MobileEntity::HasPendingAttack() const
{
    // HasTasks is asked before First(), so an empty queue is not peeked and an attack awaiting a
    // pending clear does not count.
    return health > 0 && HasTasks() && myTasks.First().IsAttack();
}

bool MobileEntity::HasAmmunition() const
{
    // A free shot is answered before owner and resource are looked at, so such a tool needs
    // neither.
    if (turret->ammunitionPerShot == 0)
        return true;
    const std::int32_t resource = turret->ammunitionResource;
    if (!owner || resource < 0 || resource >= resourceCount)
        return false; // defensive: a tool without a valid resource can pay nothing
    return owner->compound.total.storage[static_cast<ResourceWithoutMunition>(resource)] >= turret->ammunitionPerShot;
}

const Component::Turret& MobileEntity::GetTool() const
{
    return *turret;
}

std::uint8_t MobileEntity::GetToolID() const
{
    return turret->id;
}

// ---- task queue and its lock ----

bool MobileEntity::HasTasks() const
{
    return myTasks.IsNotEmpty() && !(privateLockCounter > 0 && clearOnUnlock);
}

bool MobileEntity::TasksAreLocked() const
{
    return privateLockCounter > 0;
}

MobileEntity::Task& MobileEntity::LockedPeekTask()
{
    QV_ASSERT(myTasks.IsNotEmpty());
    // Locks nest: after two peeks the first unlock changes only the counter, and the second may
    // run a deferred clear.
    ++privateLockCounter;
    return myTasks.First();
}

void MobileEntity::UnlockTasks()
{
    // Counted down first, so the first unlock too many is caught, not the second.
    const std::int32_t was = privateLockCounter--;
    QV_ASSERT_GE(privateLockCounter, 0);
    // With was == 1 the counter is now 0, which ClearAllTasks needs for its immediate branch.
    // Called while still locked, it would find clearOnUnlock set and return false with the tasks
    // still queued.
    if (was == 1 && clearOnUnlock) {
        ClearAllTasks(true, QV_HERE.c_str());
        clearOnUnlock = false;
    }
}

bool MobileEntity::ClearAllTasks(bool keepOnMoveJob, const StringTemplate<char>& reason)
{
    Logging::LogEntity(mobileEntityDebugRecord, this,
                       "ClearAllTasks(" + Text(keepOnMoveJob ? "true" : "false") + ", " + reason + ")");
    if (privateLockCounter < 1) {
        if (myTasks.IsEmpty() && !onMoveJob)
            return false;
        // Time advances before NoteChange, so the queue change carries the later time. A deferred
        // clear adds 0.001 at the request and again at the unlock.
        time += 0.001f;
        jobStarted = false;
        if (!keepOnMoveJob)
            onMoveJob.reset();
        NoteChange(ChangeFlag::Queue, time);
        while (myTasks.IsNotEmpty())
            myTasks.EraseFirst();
        Logging::LogEntity(mobileEntityDebugRecord, this, " ...cleared");
        return true;
    }
    // A repeated request while one is pending neither advances time again nor counts as a new
    // clear. The value of keepOnMoveJob is not remembered for the unlock.
    if (clearOnUnlock)
        return false;
    time += 0.001f;
    clearOnUnlock = true;
    Logging::LogEntity(mobileEntityDebugRecord, this, " ...set to clear on unlock");
    return true;
}

void MobileEntity::EraseFirstTask()
{
    QV_ASSERT(!TasksAreLocked());
    myTasks.EraseFirst();
}

MobileEntity::Task& MobileEntity::AppendTask(Task& task)
{
    QV_ASSERT(!TasksAreLocked());
    // Swapping into a new blank slot leaves the caller's task blank. The returned reference should
    // not be kept across another append, since growth moves tasks to other slots.
    Task& slot = myTasks.Append();
    slot.swap(task);
    return slot;
}

// ---- look-ahead ----

Cell MobileEntity::PlannedLocationWithin(std::uint64_t end) const
{
    if (!HasTasks())
        return location;
    // Searches backwards so the latest motion wins. With a move to A, a job on the spot and a move
    // to B, end 3 gives B, end 2 gives A and end 0 gives location.
    for (std::uint64_t i = end; i > 0; --i) {
        const Task& task = myTasks[i - 1];
        if (task.MovesUnit())
            return task.LastFocus().cell;
    }
    return location;
}

Cell MobileEntity::GetPlannedLocation() const
{
    return PlannedLocationWithin(myTasks.Count());
}

Cell MobileEntity::GetPlannedLocationBeforeLastTask() const
{
    const std::uint64_t n = myTasks.Count();
    // The count is unsigned, so n - 1 on an empty queue would wrap to a huge index.
    return PlannedLocationWithin(n == 0 ? 0 : n - 1);
}

bool MobileEntity::HasPlannedMotion() const
{
    if (!HasTasks())
        return false;
    for (std::uint64_t i = 0; i < myTasks.Count(); ++i)
        if (myTasks[i].MovesUnit())
            return true;
    return false;
}

bool MobileEntity::HasConstructionPlannedAt(const Cell& cell) const
{
    if (!HasTasks())
        return false;
    Cell at = location;
    for (std::uint64_t i = 0; i < myTasks.Count(); ++i) {
        const Task& task = myTasks[i];
        // The job is compared with the place the unit has reached before this task's own motion is
        // applied below. A cell at height 5 matches from heights 4 to 6 in the same stack, and
        // zero rounds to completion still counts.
        if (task.type == Task::Job && task.job && task.job->GetKind() == VehicleJob::Kind::Construct &&
            task.job->roundsToJobCompletion >= 0 && at.stackID == cell.stackID && at.height >= cell.height - 1 &&
            at.height <= cell.height + 1)
            return true;
        if (task.MovesUnit())
            at = task.LastFocus().cell;
    }
    return false;
}

// ---- the consistency check ----

namespace {

/// "v->GetName()='name'" and, with an owner, "' and v->owner->GetName()='..." parts of a check.
Text Failure(const char* check, const WorldEntity& v, bool withOwner, const Hangar* hangar = nullptr)
{
    // Each part leaves its quote open for the next part or the final text to close. Callers pass
    // withOwner only once v.owner is known to be set.
    Text text = Text(check) + " (with v->GetName()='" + v.GetName();
    if (withOwner)
        text += "' and v->owner->GetName()='" + FactionName(v.owner.get());
    if (hangar)
        text += "' and hangar->ToEntity().GetName()='" + hangar->ToEntity().GetName();
    return text + "') evaluates to false";
}

bool Listed(const std::vector<std::shared_ptr<WorldEntity>>& list, const std::shared_ptr<WorldEntity>& v)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

std::shared_ptr<Hangar> StoredIn(const std::shared_ptr<WorldEntity>& v)
{
    const auto* unit = dynamic_cast<const MobileEntity*>(v.get());
    return unit ? unit->storedIn.lock() : nullptr;
}

bool StoredInExpired(const std::shared_ptr<WorldEntity>& v)
{
    const auto* unit = dynamic_cast<const MobileEntity*>(v.get());
    // An entity that is not a MobileEntity counts as not stored and passes here, whereas StoredIn
    // gives null for it and fails the hangar check.
    return !unit || unit->storedIn.expired();
}

} // namespace

StringTemplate<char> FindMobileEntityInconsistency()
{
    for (const std::shared_ptr<WorldEntity>& v : vehicles) {
        if (!v)
            return "v (with v->GetName()='<NULL>') evaluates to false"; // defensive: a hole in the list
        if (!v->isInserted)
            return Failure("v->isInserted", *v, false);
        if (!(v->health > 0))
            return Failure("v->health > 0", *v, false);
        // This also catches duplicate ids: when two units share one, the registry can return only
        // one of them, and the other fails.
        if (GetEntity(v->id) != v)
            return Failure("GetEntity(v->id) == v", *v, false);
        // Together with the opposite test in the second loop, this keeps a unit out of both lists
        // at once. Each test scans a whole list, so the cost grows with the product of their
        // lengths.
        if (Listed(storedMobileEntities, v))
            return Failure("!storedMobileEntities.Contains(v)", *v, false);
        if (!StoredInExpired(v))
            return Failure("v->storedIn.expired()", *v, false);
        if (!v->owner)
            return Failure("v->owner", *v, false); // defensive: the owner checks need one
        if (v->owner->HasMobileInStorage(v))
            return Failure("!v->owner->HasMobileInStorage(v)", *v, true);
        if (!v->owner->HasActiveMobile(v))
            return Failure("v->owner->HasActiveMobile(v)", *v, true);
    }
    for (const std::shared_ptr<WorldEntity>& v : storedMobileEntities) {
        if (!v)
            return "v (with v->GetName()='<NULL>') evaluates to false"; // defensive: a hole in the list
        if (v->isInserted)
            return Failure("!v->isInserted", *v, false);
        if (v->isInsertedIntoGrid)
            return Failure("!v->isInsertedIntoGrid", *v, false);
        if (!(v->health > 0))
            return Failure("v->health > 0", *v, false);
        if (GetEntity(v->id) != v)
            return Failure("GetEntity(v->id) == v", *v, false);
        if (Listed(vehicles, v))
            return Failure("!vehicles.Contains(v)", *v, false);
        const std::shared_ptr<Hangar> hangar = StoredIn(v);
        // The hangar has to be found before it is asked about v; the shared pointer from StoredIn
        // keeps it alive during the test.
        if (!hangar)
            return Failure("hangar", *v, false);
        if (!hangar->HasStoredLocally(v))
            return Failure("hangar->HasStoredLocally(v)", *v, false, hangar.get());
        if (!v->owner)
            return Failure("v->owner", *v, false); // defensive: the owner checks need one
        if (!v->owner->HasMobileInStorage(v))
            return Failure("v->owner->HasMobileInStorage(v)", *v, true);
        if (v->owner->HasActiveMobile(v))
            return Failure("!v->owner->HasActiveMobile(v)", *v, true);
    }
    return {};
}

void CheckMobileEntitySanity()
{
    // An empty text means all checks passed.
    const Text failure = FindMobileEntityInconsistency();
    if (!failure.IsEmpty())
        QV_FATAL(failure.c_str());
}

} // namespace Objects
