// worldEntity.cpp - fields, default operations, names, sleeping, EMP damage, the private random
// generator and the sight of world entities (see worldEntity.h).
#include "shared/objects/worldEntity.h"

#include <algorithm>
#include <cstring>

#include "include/except/assert.h"
#include "include/string/conversion.h"
#include "shared/objects/components.h"
#include "shared/objects/seedSource.h"
#include "shared/objects/seeingTable.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

namespace {
// Supplies the answers an entity gives where its class does not override them, and the bookkeeping
// that carries its changes to the state broadcast. NoteChange merges flag bits, raises the change
// time and, on the first flag, enters the entity in one process-wide bounded list. Sight lives
// with the owner as spheres that are recomputed at each call from cell, sight range and EMP level,
// so a sphere must be unregistered while those still have the values it was registered with.
constexpr Logging::MessageType worldEntityCommonRecord{Logging::Severity::Common, 0};

/// NotedEntities and its overflow; main thread only, as the entities are.
struct TNoted {
    std::vector<const WorldEntity*> entities;
    bool overflowed = false;

    // Keeps the first 4096 entries and does not look for duplicates; the 4097th is dropped and
    // only sets the flag, after which the list may miss changed entities.
    void Add(const WorldEntity* e)
    {
        if (entities.size() < notedEntityLimit)
            entities.push_back(e);
        else
            overflowed = true;
    }
};
TNoted& Noted()
{
    static TNoted noted; // built on first use
    return noted;
}
} // namespace

// The reference is to the live list: a NoteChange or NoteListEntry made while iterating can
// reallocate it and invalidate the iterators.
const std::vector<const WorldEntity*>& NotedEntities() { return Noted().entities; }

bool NotedEntitiesOverflowed() { return Noted().overflowed; }

// Leaves the entities' changeFlags alone. An entity whose flags stay set is not listed again by
// NoteChange, which looks for the step from 0, so flags and list have to be reset together.
void ForgetNotedEntities()
{
    Noted().entities.clear();
    Noted().overflowed = false;
}

void NoteListEntry(const WorldEntity& e) { Noted().Add(&e); }

// The frames stay identity until UpdateSystem runs; it is pure virtual here, so construction
// cannot call it.
BaseEntity::BaseEntity(const GridSetup<5>::CellIdI& at)
    : location(at), system(Math::Matrix4::Identity()), systemInverse(Math::Matrix4::Identity())
{
    TUniqueID::Generate(id);
}

WorldEntity::WorldEntity(const std::shared_ptr<Faction>& entityOwner, const GridSetup<5>::CellIdI& at)
    : BaseEntity(at), randomState(TakeSeed()), owner(entityOwner), preAnimationLocation(at)
{
}

WorldEntity::~WorldEntity() = default;

// Neither sets ChangeFlag::Moved nor moves the sight sphere; NoteChange and MoveSensory are
// separate calls.
void WorldEntity::SetLocation(const GridSetup<5>::CellIdI& at)
{
    if (at == location)
        return;
    // Stored before NoteMoved, which receives just the entity and so can read only the new cell
    // from it.
    location = at;
    SeeingTable::NoteMoved(*this);
}

// ---- default operations ----

void WorldEntity::OnSleepingChanged(float&) {}

float WorldEntity::GetActivity() const
{
    return sleeping ? 0.5f : 1.0f;
}

std::int32_t WorldEntity::GetMaxHealth() const
{
    // The lower bound matters for costs below 5: 4 / 5 truncates to 0 and becomes 1, while a cost
    // of 104 gives 20.
    return std::max<std::int32_t>(1, GetCost() / 5);
}

std::int32_t WorldEntity::GetHeight() const
{
    return 1;
}

bool WorldEntity::FillsWholeCell() const
{
    return true;
}

void WorldEntity::OnRemoval(RemovalType, float&) {}

float WorldEntity::OnConstructionFinished(float t)
{
    return t + 0.001f;
}

void WorldEntity::InitStatic() {}

float WorldEntity::GetSightRange() const
{
    return 2.0f;
}

std::shared_ptr<TurretBase> WorldEntity::GetTurret(float& mountHeight)
{
    mountHeight = 0.0f;
    return {};
}

std::shared_ptr<TurretBase> WorldEntity::GetTurret(float& mountHeight) const
{
    mountHeight = 0.0f;
    return {};
}

bool WorldEntity::CanHitCell(const GridSetup<5>::CellIdI& from, const TrajectoryEndpoint& target)
{
    float mountHeight = 0.0f;
    // The cast selects the const overload of GetTurret; a plain call from this non-const method
    // would pick the other one. Overrides in derived classes still apply.
    const std::shared_ptr<TurretBase> turret = static_cast<const WorldEntity&>(*this).GetTurret(mountHeight);
    if (!turret)
        return false; // an entity without a tool hits nothing
    const Component::Turret& tool = turret->GetTool();
    return Component::Turret::CanHit(tool.trajectory, turret->GetAttackRange(),
                                     TrajectoryEndpoint::ForCell(from, mountHeight), target);
}

// Without a tool elevation is left as the caller passed it, so it may be read only after a true
// result.
bool WorldEntity::CanHitCell(const GridSetup<5>::CellIdI& from, const TrajectoryEndpoint& target, float& elevation)
{
    float mountHeight = 0.0f;
    const std::shared_ptr<TurretBase> turret = static_cast<const WorldEntity&>(*this).GetTurret(mountHeight);
    if (!turret)
        return false;
    const Component::Turret& tool = turret->GetTool();
    return Component::Turret::CanHit(tool.trajectory, turret->GetAttackRange(),
                                     TrajectoryEndpoint::ForCell(from, mountHeight), target, elevation);
}

bool WorldEntity::HasProductReady() const
{
    return false;
}

bool WorldEntity::IsWorkingStructure() const
{
    return false;
}

bool WorldEntity::IsMobile() const
{
    return false;
}

bool WorldEntity::IsTower() const
{
    return false;
}

bool WorldEntity::IsVehicle() const
{
    return false;
}

bool WorldEntity::IsStructure() const
{
    return false;
}

MobileEntityProducer* WorldEntity::AsMobileEntityProducer()
{
    return nullptr;
}

std::shared_ptr<Hangar> WorldEntity::GetHangarFor(const std::shared_ptr<Vehicle>&)
{
    return {};
}

bool WorldEntity::IsHangar() const
{
    return false;
}

bool WorldEntity::IsIndestructible() const
{
    return false;
}

bool WorldEntity::OffersSurfaceChoices() const
{
    return true;
}

bool WorldEntity::GetFixedChoiceHeight(std::int32_t&) const
{
    return false;
}

bool WorldEntity::IsSentry() const
{
    return false;
}

// ---- sight ----

Sphere WorldEntity::SensorySphere(const GridSetup<5>::CellIdI& at) const
{
    // With a sight range of 10 the radius is 10 at EMP level 0, 4 at level 1 and 2.5 at level 2.
    // The default range of 2 equals the floor and never shrinks.
    const float r = ApplyEMPFalloff(GetSightRange(), 2.0f);
    QV_ASSERT_LT(at.stackID, Grid::low.cells.Count());
    const Math::TVec4<float>& d = Grid::low.cells[at.stackID].direction;
    // Layer 0 lies at radius 40 and each layer adds 0.7, so layer 10 lies at 47.
    const float radius = static_cast<float>(at.height) * 0.7f + 40.0f;
    return Sphere{d.x * radius, d.y * radius, d.z * radius, r};
}

void WorldEntity::RegisterSensory(const GridSetup<5>::CellIdI& at, float& t, bool signal, SeenList* seen)
{
    const Sphere sphere = SensorySphere(at);
    Logging::LogEntityLazily(worldEntityCommonRecord, this, [&] {
        return "Registering sensory (" + at.ToString() + ", " + StringTemplate<char>(sphere.r) + ") at time " +
               StringTemplate<char>(t);
    });
    if (owner)
        owner->AddVisibilitySphere(sphere, t, signal, seen);
}

void WorldEntity::UnregisterSensory(const GridSetup<5>::CellIdI& at, float& t, bool signal)
{
    const Sphere sphere = SensorySphere(at);
    Logging::LogEntityLazily(worldEntityCommonRecord, this, [&] {
        return "Unregistering sensory (" + at.ToString() + ", " + StringTemplate<char>(sphere.r) + ") at time " +
               StringTemplate<char>(t);
    });
    if (owner)
        owner->RemoveVisibilitySphere(sphere, at.height, t, signal);
}

void WorldEntity::MoveSensory(const GridSetup<5>::CellIdI& previous, bool signal, SeenList* seen)
{
    // Registers with signal false, so immediate processing is requested at most once, by the
    // second call, when both spheres have been handed over. SetLocation must already have run,
    // since location is taken as the new cell.
    RegisterSensory(location, time, false, seen);
    UnregisterSensory(previous, time, signal);
}

// ---- names ----

StringTemplate<char> WorldEntity::GetName(const WorldEntity* entity)
{
    if (!entity)
        return "<NULL>";
    return entity->GetTypeName() + " " + entity->id.ToString();
}

StringTemplate<char> WorldEntity::GetDisplayName(const WorldEntity* entity)
{
    if (!entity)
        return "<NULL>";
    return entity->GetTypeName() + " '" + entity->id.ToNiceName() + "'";
}

// ---- state ----

void WorldEntity::NoteChange(std::uint32_t flags, float t)
{
    // Tested before the bits are merged, so a second change adds no second entry: Sleeping
    // followed by EMPDamage gives 0x1040 and one entry. Flags of 0 can only raise changeTime.
    if (changeFlags == 0 && flags != 0)
        Noted().Add(this);
    changeFlags |= flags;
    changeTime = std::max(changeTime, t);
}

void WorldEntity::SetSleeping(bool value, float& t, bool notify)
{
    if (sleeping == value)
        return;
    Logging::LogEntity(worldEntityCommonRecord, this,
                       "Sleeping changed to " + StringTemplate<char>(value) + " at t=" + StringTemplate<char>(t));
    // Stored and noted before the hook runs, so OnSleepingChanged and GetActivity see the new
    // value, and changeTime gets t before the hook can alter it.
    sleeping = value;
    NoteChange(ChangeFlag::Sleeping, t);
    if (notify)
        OnSleepingChanged(t);
}

void WorldEntity::RaiseEMPDamage(std::int32_t level, float& t)
{
    const std::int32_t raised = std::max(empDamageLevel, level);
    if (raised == empDamageLevel)
        return;
    // The old sphere goes while the old level still holds. For range 10 and a rise from 0 to 1,
    // radius 10 is removed and radius 4 added; raising the level first would ask the owner to
    // remove a sphere of radius 4 it was never given.
    UnregisterSensory(location, t, true);
    empDamageLevel = raised;
    NoteChange(ChangeFlag::EMPDamage, t);
    RegisterSensory(location, t, true, nullptr);
}

std::int32_t WorldEntity::GetOwnerResource(ResourceWithoutMunition resource) const
{
    QV_ASSERT(owner);
    return owner->compound.SumStorageOf(resource) + owner->compound.total.storage[resource];
}

float WorldEntity::ApplyEMPFalloff(float value, float floor) const
{
    // Without this test a value below the floor would be lifted: value 1, floor 2 and level 1
    // would give 1.75.
    if (floor >= value)
        return value;
    return floor + (value - floor) * IntPower(0.25f, empDamageLevel);
}

// ---- the private generator ----

std::uint32_t WorldEntity::NextRandom()
{
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat after short
    // periods, so the result comes from higher ones: state 1 becomes 1103527590 and yields 16838.
    randomState = randomState * 1103515245u + 12345u;
    return (randomState >> 16) & 0x7FFFu;
}

// Needs the final location and a fully built object, because GetTypeCode is pure virtual in the
// base. The id does not enter, so two entities of one type in the same cell and layer get the same
// sequence.
void WorldEntity::ReseedRandom()
{
    unsigned char bytes[17];
    const std::uint32_t cell = location.stackID;
    const std::uint32_t height = static_cast<std::uint32_t>(location.height);
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the order as lowest byte first on any machine: cell 0x0102 is stored as
        // 02 01 00 00.
        bytes[i] = static_cast<unsigned char>(cell >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(height >> (8 * i));
    }
    std::memcpy(bytes + 8, GetWorldValues().worldID.bytes, 8);
    bytes[16] = GetTypeCode();
    InitCrc32Table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = crc32Table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    randomState = crc ^ 0xFFFFFFFFu;
}

// The entity must not be null, as it is dereferenced unchecked.
std::shared_ptr<TurretBase> WorldEntity::GetTurret(const std::shared_ptr<WorldEntity>& entity)
{
    float mountHeight = 0.0f;
    return entity->GetTurret(mountHeight);
}

float IntPower(float x, std::int32_t n)
{
    if (n <= 0)
        return 1.0f;
    if (n == 1)
        return x;
    // Halving keeps the recursion at about log2(n) calls. For n = 5, half is x^2, square is x^4
    // and the odd bit adds the last factor x.
    const float half = IntPower(x, n >> 1);
    const float square = half * half;
    return (n & 1) ? square * x : square;
}

} // namespace Objects
