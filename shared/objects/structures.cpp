// structures.cpp - the structure classes' answers, the enable switch and the prototypes (see
// structures.h).
#include "shared/objects/structures.h"

#include <algorithm>
#include <bit>

#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEvents.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType structuresCommonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType structuresRefusedRecord{Logging::Severity::NonFatalError, 2};
constexpr Logging::MessageType lostControlRecord{Logging::Severity::Important, 2};
constexpr Logging::MessageType acquiringRecord{Logging::Severity::Uncommon, 1};
constexpr Logging::MessageType acquiredRecord{Logging::Severity::Important, 1};

constexpr std::int32_t controlRounds = 10; ///< enabled rounds until a new owner controls a port

/// A world file is being read: ports keep their state as stored.
bool Loading()
{
    return GetWorldValues().loading;
}

/// The tower mount height: 1.005 in single precision, set by the first Tower::InitStatic.
constexpr float towerMountHeight = std::bit_cast<float>(0x3F80A3D7u);
// Stays 0 until Tower::InitStatic has run, so MountHeight and GetTurret give no usable height
// before it.
float mountHeight = 0.0f;

Text BoolText(bool value)
{
    return value ? "true" : "false";
}

/// The prototype of a class, made on first use.
template <class T> const std::shared_ptr<T>& MakePrototype()
{
    static const std::shared_ptr<T> prototype = std::make_shared<T>(PrototypeTag{});
    return prototype;
}

} // namespace

// Set when a structure is really switched off, emptied when one is switched on. Being weak, it
// keeps no removed structure alive, so a reader must lock it and expect null.
std::weak_ptr<WorkingStructure> lastDisabledStructure;

// ---- structures without resource work ----

const std::shared_ptr<Connector>& Connector::Prototype()
{
    return MakePrototype<Connector>();
}

const std::shared_ptr<VehicleStore>& VehicleStore::Prototype()
{
    return MakePrototype<VehicleStore>();
}

bool VehicleStore::IsHangar() const
{
    return true;
}

// ---- working structures ----

bool WorkingStructure::IsWorkingStructure() const
{
    return true;
}

// Answers wake-ups only; a structure that is on already or cannot run is left alone. The compound
// can still refuse inside SetEnabled, and the structure then stays awake but off.
void WorkingStructure::OnSleepingChanged(float& t)
{
    if (sleeping || isEnabled || !IsOperational())
        return;
    Logging::LogEntity(structuresCommonRecord, this, "Woke up disabled. Trying to enable");
    SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes, .signalStructure = SignalStructure::Yes});
}

float WorkingStructure::GetActivity() const
{
    const float e = isEnabled ? 1.0f : 0.0f;
    // Sleeping pulls the value towards the middle: 1 becomes 0.75 and 0 becomes 0.25, so the four
    // states stay distinct.
    return sleeping ? (e + 0.5f) * 0.5f : e;
}

void WorkingStructure::UpdateControl() {}

bool WorkingStructure::IsOperational() const
{
    return true;
}

void WorkingStructure::ExchangeStorage(ResourceVector&, std::int32_t, float&) {}

void WorkingStructure::ApplyRoundFlow(ResourceVector& balance)
{
    ResourceVector flow;
    ResourceVector storage;
    ResourceVector capacity;
    GetResourceFlow(flow, storage, capacity);
    for (std::int32_t r = 0; r < resourceCount; ++r)
        balance.amount[r] += flow.amount[r];
}

void WorkingStructure::SetStorage(const ResourceVector&) {}

bool WorkingStructure::HasBalancePriority() const
{
    return false;
}

bool WorkingStructure::IsMine() const
{
    return false;
}

ResourceVector* WorkingStructure::OwnStore()
{
    return nullptr;
}

ResourceVector WorkingStructure::OwnCapacity() const
{
    return {};
}

void WorkingStructure::ChangeStorage(float t, ResourceWithoutMunition resource, std::int32_t delta)
{
    ResourceVector* level = OwnStore();
    QV_ASSERT(level != nullptr); // only structures with a store of their own are asked
    // The qualification is needed: inside this member the plain name would find the member itself
    // and hide the free function.
    Objects::ChangeStorage(*this, t, OwnCapacity(), *level, resource, delta);
}

// Works in a fixed order: refusals first, then the time stamp, the new state, the structure's own
// UpdateControl and last the owner's compound. True means the structure is in the requested state,
// even if it already was; false means it was not switched. Without refreshNetwork both the supply
// check and the compound update are skipped.
bool WorkingStructure::SetEnabled(bool enable, float& t, EnableOptions options)
{
    const bool signal = options.signalStructure == SignalStructure::Yes;
    const bool refresh = options.refreshNetwork == RefreshNetwork::Yes;
    // This early return keeps UpdateControl to real changes; without it a repeated switch-off
    // would lower the counters of a NexusPort's owner twice.
    if (enable == isEnabled) {
        Logging::LogEntity(structuresCommonRecord, this,
                           "Requested structure enable-state already set: " + BoolText(enable) +
                               ". Notifying client. Ignoring command.");
        NoteChange(ChangeFlag::Enabled, t);
        return true;
    }
    // Force skips this test only; the supply check below still applies when a refresh is asked
    // for.
    if (enable && options.force == Force::No && !IsOperational()) {
        Logging::LogEntity(structuresRefusedRecord, this, "Cannot enable at this time");
        NoteChange(ChangeFlag::ResourceFlow, t);
        return false;
    }
    if (enable && refresh) {
        lastDisabledStructure.reset();
        if (compoundsOutdated)
            RebuildCompounds(t);
        StringTemplate<char> reason;
        if (owner && !owner->compound.CanSupport(*this, reason)) {
            Logging::LogEntity(structuresRefusedRecord, this,
                               "Cannot enable: Insufficient resource supply in compound (" + reason + ")");
            return false;
        }
    }
    t += 0.001f;
    if (enable) {
        lastDisabledStructure.reset();
        SetSleeping(false, t, false); // the switch-on under way is the wake-up's answer
    } else {
        // shared_from_this needs a shared_ptr that already owns the structure, so switching off
        // from within a constructor would throw.
        lastDisabledStructure = std::static_pointer_cast<WorkingStructure>(shared_from_this());
    }
    // The change must lie after the structure's last one: t = 5.001 here with time = 5.2 gives
    // 5.201, with time = 4 it gives 5.002. The caller gets the new t back.
    t = std::max(t, time) + 0.001f;
    time = t;
    Logging::LogEntity(structuresCommonRecord, this,
                       "Enabled-state changed " + BoolText(isEnabled) + "->" + BoolText(enable) + " at t=" + Text(t) +
                           ", given signalStructure=" + BoolText(signal) + ", refreshNetwork=" + BoolText(refresh));
    // Flipped before UpdateControl runs, because a NexusPort reads isEnabled there to tell a gain
    // from a loss.
    isEnabled = enable;
    NoteChange(ChangeFlag::Enabled, t);
    if (signal)
        UpdateControl();
    if (refresh && owner) {
        if (compoundsOutdated)
            RebuildCompounds(t);
        owner->compound.RefreshState(t);
    }
    return true;
}

// ---- Generator, Reactor Core ----

const std::shared_ptr<Generator>& Generator::Prototype()
{
    return MakePrototype<Generator>();
}

void Generator::GetResourceFlow(ResourceVector& flow, ResourceVector&, ResourceVector&) const
{
    flow[Fuel] -= 10;
    flow[Energy] += GetEnergyOutput();
}

// Looks at the core afresh on each call, so switching the core on or off changes the output
// without the generator being told. A core that no longer exists fails the lock and counts as
// none.
std::int32_t Generator::GetEnergyOutput() const
{
    const std::shared_ptr<ReactorCore> core = linkedCore.lock();
    return core && core->isEnabled ? 40 : 20;
}

// Takes the first reactor core linked on the generator's own layer and keeps it while it lives;
// cores linked later serve as replacements for OnDisconnected.
void Generator::OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t, float&)
{
    if (!linkedCore.expired() || neighbour->location.height != location.height)
        return;
    if (auto core = std::dynamic_pointer_cast<ReactorCore>(neighbour))
        linkedCore = core;
}

// The neighbour's entry must have left neighbors before this runs, or the search below could pick
// the departing core again. Losing another neighbour changes nothing while the core lives; once
// the core is gone, any lost neighbour starts the search.
void Generator::OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t, float&)
{
    const std::shared_ptr<ReactorCore> core = linkedCore.lock();
    if (core && core != neighbour)
        return;
    // A core that is unlinked but stays in the world no longer feeds this generator.
    linkedCore.reset();
    // Entries are in link order, so the earliest linked core on this layer wins. Its switch state
    // is not looked at: a core that is off can be taken before one that is on.
    for (const std::weak_ptr<Structure>& entry : neighbors) {
        const std::shared_ptr<Structure> n = entry.lock();
        if (!n || n->location.height != location.height)
            continue;
        if (auto other = std::dynamic_pointer_cast<ReactorCore>(n)) {
            linkedCore = other;
            return;
        }
    }
}

const std::shared_ptr<ReactorCore>& ReactorCore::Prototype()
{
    return MakePrototype<ReactorCore>();
}

void ReactorCore::GetResourceFlow(ResourceVector& flow, ResourceVector&, ResourceVector&) const
{
    flow[Uranium] -= 5;
    flow[Energy] += 40;
}

// ---- Nexus Port ----

NexusPort::NexusPort(const std::shared_ptr<Faction>& portOwner, const GridSetup<5>::CellIdI& at)
    : WorkingStructureT(portOwner, at)
{
}

NexusPort::NexusPort(PrototypeTag tag) : WorkingStructureT(tag), controlCountdown(0) {}

const std::shared_ptr<NexusPort>& NexusPort::Prototype()
{
    return MakePrototype<NexusPort>();
}

std::int32_t NexusPort::GetMaxHealth() const
{
    return 1;
}

bool NexusPort::IsIndestructible() const
{
    return true;
}

bool NexusPort::IsNexusPort() const
{
    return true;
}

bool NexusPort::ConnectsToAnyFaction() const
{
    return true;
}

bool NexusPort::HasBalancePriority() const
{
    return true;
}

// The first neighbour fixes the faction: a port without links accepts anyone, a linked one accepts
// only structures with the same owner as that neighbour.
bool NexusPort::ConnectionPossibleTo(const std::shared_ptr<Structure>& neighbour, std::uint32_t) const
{
    if (neighbors.empty())
        return true;
    const std::shared_ptr<Structure> s = neighbors.front().lock();
    QV_ASSERT(s);
    return s && neighbour->owner == s->owner;
}

void NexusPort::OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t, float& t)
{
    if (neighbour->owner == owner || Loading())
        return;
    // Switched off first, so the old owner loses what the port really counted for; then the
    // new owner's countdown starts.
    SetEnabled(false, t, {.signalStructure = SignalStructure::Yes});
    // UpdateControl sets the countdown too, but SetEnabled does not reach it for a port that was
    // already off, so it is set here for both cases.
    controlCountdown = controlRounds;
    ChangeOwnership(shared_from_this(), neighbour->owner, t);
}

// Acts only once the last link has gone, which needs the entry removed from neighbors before the
// call; the port then falls back to Faction::nexus.
void NexusPort::OnDisconnected(const std::shared_ptr<Structure>&, std::uint32_t, float& t)
{
    if (!neighbors.empty() || owner == Faction::nexus || Loading())
        return;
    // The switch-off must come before the change of owner: UpdateControl returns at once for
    // Faction::nexus, so in the other order the old owner would keep the port in its counters.
    SetEnabled(false, t, {.signalStructure = SignalStructure::Yes});
    ChangeOwnership(shared_from_this(), Faction::nexus, t);
}

// Keeps the owner's two counters. A switch-on adds 1 to nexusPortsAcquiring and sets the countdown
// to 10; the tenth ApplyRoundFlow moves that 1 to nexusPortsControlled, and a later switch-off
// finds the countdown at 0 and takes it from there. Switched off after four rounds, the countdown
// is 6 and nexusPortsAcquiring loses the 1 instead. Must run once for each real change of
// isEnabled, after the change.
void NexusPort::UpdateControl()
{
    if (Loading() || !owner || owner == Faction::nexus)
        return;
    if (!isEnabled) {
        if (controlCountdown <= 0)
            --owner->nexusPortsControlled;
        else
            --owner->nexusPortsAcquiring;
        Logging::LogEntity(lostControlRecord, this, "Lost control");
    } else {
        ++owner->nexusPortsAcquiring;
        Logging::LogEntity(acquiringRecord, this, "Acquiring control");
    }
    // Reset only after the branch above, which needs the old value to pick the counter.
    controlCountdown = controlRounds;
    NoteChange(ChangeFlag::Control, 0.0f);
    CheckNexusPortGoal(owner);
}

// At 0 the countdown rests, so the move from one counter to the other happens once per countdown,
// while the ordinary flow is added on every call.
void NexusPort::ApplyRoundFlow(ResourceVector& balance)
{
    if (owner && owner != Faction::nexus && controlCountdown > 0) {
        NoteChange(ChangeFlag::Control, 0.0f);
        if (--controlCountdown == 0) {
            --owner->nexusPortsAcquiring;
            ++owner->nexusPortsControlled;
            Logging::LogEntity(acquiredRecord, this, "Control Acquired");
            CheckNexusPortGoal(owner);
        }
    }
    WorkingStructureT::ApplyRoundFlow(balance);
}

float NexusPort::OnConstructionFinished(float t)
{
    t = WorkingStructureT::OnConstructionFinished(t);
    SetEnabled(false, t, {.refreshNetwork = RefreshNetwork::No, .signalStructure = SignalStructure::Yes});
    return t;
}

// The stack number doubles as the number of the bit tested in the cell's own flags: stack 3 tests
// bit 3. The bound of 12 keeps the shift within the 16-bit value.
bool NexusPort::OnFlaggedCorner() const
{
    if (location.stackID >= 12)
        return false;
    const std::uint16_t flags = Grid::Setup<5>::grid.GetCell(location.stackID).cornerFlags;
    return (flags >> location.stackID) & 1u;
}

void NexusPort::GetResourceFlow(ResourceVector& flow, ResourceVector&, ResourceVector&) const
{
    flow[Energy] -= 10;
    if (OnFlaggedCorner()) {
        flow[Fuel] += 55;
        flow[Minerals] += 50;
        flow[Uranium] += 10;
    } else {
        flow[Fuel] += 10;
        flow[Minerals] += 10;
        flow[Uranium] += 5;
    }
}

// ---- Vehicle Plant ----

const std::shared_ptr<VehiclePlant>& VehiclePlant::Prototype()
{
    return MakePrototype<VehiclePlant>();
}

// Empty until InitStatic has filled it, and until then CanProduce refuses every vehicle. The list
// owns nothing, so the catalogue's parts must outlive it.
Container::BasicBuffer<const Component::VehicleBase*>& VehiclePlant::ProducibleChassis()
{
    static Container::BasicBuffer<const Component::VehicleBase*> list;
    return list;
}

Container::BasicBuffer<const Component::Turret*>& VehiclePlant::ProducibleTools()
{
    static Container::BasicBuffer<const Component::Turret*> list;
    return list;
}

void VehiclePlant::InitStatic()
{
    const Component::Catalogue& catalogue = Component::GetCatalogue();
    auto& chassis = ProducibleChassis();
    // Cleared first, so running InitStatic again replaces the entries instead of doubling them.
    chassis.Clear();
    for (const Component::VehicleBase* base : catalogue.vehicleBases)
        chassis.Append(base);
    auto& tools = ProducibleTools();
    tools.Clear();
    for (const Component::Turret* tool : catalogue.producibleTurrets)
        tools.Append(tool);
}

// The base handles waking up; this adds the opposite case. After a wake-up sleeping is false, so
// the second part does not undo the first.
void VehiclePlant::OnSleepingChanged(float& t)
{
    WorkingStructure::OnSleepingChanged(t);
    if (!sleeping || !isEnabled)
        return;
    Logging::LogEntity(structuresCommonRecord, this, "Fell asleep. Disabling");
    SetEnabled(false, t, {.refreshNetwork = RefreshNetwork::Yes, .signalStructure = SignalStructure::Yes});
}

bool VehiclePlant::HasProductReady() const
{
    return HeadIsFinished();
}

bool VehiclePlant::DirectTo(std::int32_t, ArrayRef<GridSetup<5>::CellIdI> waypoints, bool, bool)
{
    if (waypoints.Count() != 1)
        return false;
    SetGatheringPoint(waypoints[0]);
    return true;
}

MobileEntityProducer* VehiclePlant::AsMobileEntityProducer()
{
    return this;
}

// Reports the head item only. With 8 rounds in total and roundsLeft at 3, done is 5; on false both
// outputs are left untouched.
bool VehiclePlant::GetProductionProgress(std::int32_t& done, std::int32_t& total) const
{
    if (queue.IsEmpty() || !queue[0].entity)
        return false;
    total = ProductionRounds(*queue[0].entity, false);
    done = total - roundsLeft;
    return true;
}

bool VehiclePlant::IsOperational() const
{
    return queue.IsNotEmpty();
}

// Replaces the base's version instead of extending it: the energy is charged here and Tick gets
// the balance for the production. Calling the base as well would charge the 10 energy twice and
// add the mineral rate of GetResourceFlow on top.
void VehiclePlant::ApplyRoundFlow(ResourceVector& balance)
{
    balance[Energy] -= 10;
    float t = 0.0f;
    Tick(balance, t);
}

void VehiclePlant::GetResourceFlow(ResourceVector& flow, ResourceVector&, ResourceVector&) const
{
    flow[Energy] -= 10;
    flow[Minerals] -= static_cast<std::int32_t>(productionRate);
}

void VehiclePlant::OnQueueEmpty(float& t)
{
    Logging::LogEntity(structuresCommonRecord, this, "Queue is empty. Shutting off");
    SetEnabled(false, t, {.refreshNetwork = RefreshNetwork::Yes, .signalStructure = SignalStructure::Yes});
}

// The new item must already be in the queue, because SetEnabled asks IsOperational, which tests
// just that. The compound may still refuse, leaving a filled queue on a plant that is off.
void VehiclePlant::OnQueueFilled(float t)
{
    t = 0.0f;
    SetEnabled(true, t, {.refreshNetwork = RefreshNetwork::Yes, .signalStructure = SignalStructure::Yes});
}

bool VehiclePlant::CanProduce(const std::shared_ptr<WorldEntity>& entity) const
{
    if (!entity || !entity->IsVehicle())
        return false;
    const auto& vehicle = static_cast<const Vehicle&>(*entity);
    // Parts are looked up by pointer, so an equal copy of a catalogue part does not count as
    // producible.
    return ProducibleChassis().Contains(vehicle.chassis) && ProducibleTools().Contains(vehicle.turret);
}

std::shared_ptr<WorldEntity> VehiclePlant::GetCurrentProduct() const
{
    return GetHeadEntity();
}

std::shared_ptr<WorldEntity> VehiclePlant::EnqueueVehicle(const Component::VehicleBase* chassis,
                                                          const Component::Turret* tool)
{
    WorkItem* item = EnqueueProductionOfVehicle(chassis, tool);
    return item ? item->entity : nullptr;
}

// ---- storage structures ----

const std::shared_ptr<Mine>& Mine::Prototype()
{
    return MakePrototype<Mine>();
}

// Making a mine already changes the world, since SampleDeposits paves its column. The result is
// kept as the state SignalEnvironmentChange compares with.
std::shared_ptr<WorldEntity> Mine::Instantiate(const std::shared_ptr<Faction>& newOwner,
                                               const GridSetup<5>::CellIdI& at, float t) const
{
    auto mine = std::make_shared<Mine>(newOwner, at);
    mine->operational = mine->SampleDeposits(t);
    return mine;
}

namespace {

/// The mine's column: the centre fine column of its coarse cell, n = its layer index (layer +
/// 16, 0 below the column) and i the lowest index the ground rule reads: 0, or past the Clear
/// voxels at the bottom when the world's bottom is Clear. i == n: no column under the mine.
struct MineColumn {
    std::uint32_t column = 0;
    std::int32_t i = 0;
    std::int32_t n = 0;
};

// With HalfRange 16, layer 3 gives n = 19, so the ground is indices 18 down to i. If the world's
// bottom is Clear and so are indices 0 to 4, i becomes 5; if all up to 18 are Clear, i reaches n
// and there is no ground.
MineColumn ColumnOf(const GridSetup<5>::CellIdI& at)
{
    MineColumn c;
    c.column = Grid::LowColumns(at).cell[0];
    c.n = at.height < -Grid::CellStack::HalfRange ? 0 : std::min(at.height + Grid::CellStack::HalfRange, Grid::CellStack::Range);
    if (Grid::voxelBelow.content == Grid::Content::Clear)
        while (c.i < c.n && Grid::world[c.column][c.i].content == Grid::Content::Clear)
            ++c.i;
    return c;
}

} // namespace

// The yields are zeroed first, so a mine without ground, or one whose paving is stopped, yields
// nothing.
bool Mine::SampleDeposits(float t)
{
    fuelYield = 0;
    mineralYield = 0;
    uraniumYield = 0;
    const MineColumn c = ColumnOf(location);
    if (c.i == c.n)
        return false;
    bool paved = true;
    for (std::int32_t j = c.n - 1; j >= c.i; --j) {
        Grid::CellStack::CompactCell& voxel = Grid::world[c.column][j];
        // The voxel directly under the mine is exempt from the count test, though a structure
        // found there still stops the paving; further down any count does.
        if (GetStructure(location.stackID, static_cast<std::uint32_t>(j)) ||
            (j != c.n - 1 && voxel.structureCount != 0)) {
            paved = false; // another structure's ground: what was paved so far stays paved
            break;
        }
        voxel.content = Grid::Content::Foundation;
    }
    // Stamped before the early return, because voxels may have changed even when the paving
    // stopped short.
    MarkFamiliesChanged(location, t);
    if (!paved)
        return false;
    // The samples depend on the stack alone, so the mine's layer does not affect its yields.
    fuelYield = 3 * Grid::Resource::Sample(';', location.stackID);
    mineralYield = 3 * Grid::Resource::Sample('<', location.stackID);
    uraniumYield = 3 * Grid::Resource::Sample('=', location.stackID);
    NoteChange(ChangeFlag::ResourceFlow, t);
    return true;
}

// Requires Foundation from i up to the mine's floor, as full paving leaves it. Because i is worked
// out anew, a column over a Clear world bottom may lose voxels from its lowest one upwards and
// still pass while some Foundation remains under the mine; a gap higher up fails.
bool Mine::IsOperational() const
{
    const MineColumn c = ColumnOf(location);
    if (c.i == c.n)
        return false;
    for (std::int32_t j = c.i; j < c.n; ++j)
        if (Grid::world[c.column][j].content != Grid::Content::Foundation)
            return false;
    return true;
}

// Acts only when the ground's state differs from the last one seen, so an unrelated change nearby
// does not switch on a mine that is off for another reason.
void Mine::SignalEnvironmentChange(const NearbyStructures& nearby, float& t)
{
    const bool now = IsOperational();
    if (now != operational) {
        // Losing its ground stops the mine; regaining it starts it again.
        SetEnabled(now, t, {.signalStructure = SignalStructure::Yes});
        operational = now;
    }
    StorageStructure::SignalEnvironmentChange(nearby, t);
}

bool Mine::IsMine() const
{
    return true;
}

void Mine::GetResourceFlow(ResourceVector& flow, ResourceVector& storageOut, ResourceVector& capacity) const
{
    StorageStructure::GetResourceFlow(flow, storageOut, capacity);
    flow[Energy] -= 10;
    flow[Fuel] += fuelYield;
    flow[Minerals] += mineralYield;
    flow[Uranium] += uraniumYield;
}

const std::shared_ptr<MunitionFactory>& MunitionFactory::Prototype()
{
    return MakePrototype<MunitionFactory>();
}

void MunitionFactory::GetResourceFlow(ResourceVector& flow, ResourceVector& storageOut,
                                      ResourceVector& capacity) const
{
    StorageStructure::GetResourceFlow(flow, storageOut, capacity);
    flow[Energy] -= 10;
    flow[Minerals] -= 10;
}

const std::shared_ptr<FuelContainer>& FuelContainer::Prototype()
{
    return MakePrototype<FuelContainer>();
}

const std::shared_ptr<MineralContainer>& MineralContainer::Prototype()
{
    return MakePrototype<MineralContainer>();
}

const std::shared_ptr<UraniumStorage>& UraniumStorage::Prototype()
{
    return MakePrototype<UraniumStorage>();
}

const std::shared_ptr<MunitionStorage>& MunitionStorage::Prototype()
{
    return MakePrototype<MunitionStorage>();
}

// ---- towers ----

Tower::Tower(const std::shared_ptr<Faction>& towerOwner, const GridSetup<5>::CellIdI& at,
             const Component::Turret& towerTool)
    : WorkingStructure(towerOwner, at), tool(&towerTool)
{
}

// Both constructors keep the address of towerTool, so the tool must outlive the tower.
Tower::Tower(PrototypeTag tag, const Component::Turret& towerTool) : WorkingStructure(tag), tool(&towerTool) {}

float Tower::MountHeight()
{
    return mountHeight;
}

StringTemplate<char> Tower::GetTypeName() const
{
    return tool->name + " Tower";
}

std::uint8_t Tower::GetTypeCode() const
{
    return tool->towerType;
}

// A fifth of the cost is rounded down and raised to at least 1, then the product is rounded up: a
// tool costing 63 makes the tower cost 103, the base 20, and healthFactor 1.25 gives 25.
std::int32_t Tower::GetMaxHealth() const
{
    const std::int32_t base = std::max<std::int32_t>(1, GetCost() / 5);
    return static_cast<std::int32_t>(std::ceil(static_cast<float>(base) * tool->healthFactor));
}

std::int32_t Tower::GetCost() const
{
    return tool->cost + 40;
}

std::int32_t Tower::GetHeight() const
{
    return 2;
}

std::shared_ptr<WorldEntity> Tower::Instantiate(const std::shared_ptr<Faction>& newOwner,
                                                const GridSetup<5>::CellIdI& at, float) const
{
    return std::make_shared<Tower>(newOwner, at, *tool);
}

void Tower::InitStatic()
{
    mountHeight = towerMountHeight;
}

// A tool that fires no shots sees 2 farther than its own sight, any other 2 less: sight 8 gives 10
// or 6.
float Tower::GetSightRange() const
{
    return tool->shotsPerRound <= 0 ? tool->sight + 2.0f : tool->sight - 2.0f;
}

// The tower is its own turret part. The returned pointer shares ownership with the tower's other
// owners, so holding the part keeps the whole tower alive.
std::shared_ptr<TurretBase> Tower::GetTurret(float& height)
{
    height = mountHeight;
    return std::shared_ptr<TurretBase>(shared_from_this(), static_cast<TurretBase*>(this));
}

std::shared_ptr<TurretBase> Tower::GetTurret(float& height) const
{
    return const_cast<Tower*>(this)->GetTurret(height); // the part is the tower itself
}

bool Tower::IsTower() const
{
    return true;
}

bool Tower::ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const
{
    return true;
}

PlacementResult Tower::CheckPlacement(const GridSetup<5>::CellIdI& at) const
{
    return Structure::CheckPlacement(at, 2, 1);
}

std::int32_t Tower::GetBroadHeight() const
{
    return 1;
}

void Tower::GetStructureKind(StructureKind& kind) const
{
    kind = TowerKind;
}

bool Tower::IsEnabledOnPlacement() const
{
    return true;
}

// Levels are shortages: 0 is full, -3 means 3 missing. With need 5 and level -3, d = min(3, 5) =
// 3, so the level becomes 0 and need falls to 2. With need -5 and level -3, d comes out as 3,
// which the sign test rejects, so a tower gives nothing back.
void Tower::ExchangeStorage(ResourceVector& need, std::int32_t pass, float& t)
{
    if (pass != storePass && pass != 4)
        return;
    for (std::int32_t i = 0; i < resourceCount; ++i) {
        const auto r = static_cast<ResourceWithoutMunition>(i);
        // The record is a store of capacity 0 whose levels stay at or below 0; a store's level
        // check would refuse them, so the record changes here directly.
        std::int32_t d = 0;
        if (need[r] < 0)
            d = -std::min(ammunition[r], -need[r]); // gives only what it holds above 0: never
        else if (need[r] > 0)
            d = std::min(0 - ammunition[r], need[r]);
        if ((need[r] < 0 && d < 0) || (need[r] > 0 && d > 0)) {
            ammunition[r] += d;
            need[r] -= d;
            NoteChange(ChangeFlag::Store, t);
        }
    }
}

void Tower::GetResourceFlow(ResourceVector&, ResourceVector& storage, ResourceVector& capacity) const
{
    storage = ammunition;
    capacity = ResourceVector{};
}

// Capping at 0 keeps the rule ExchangeStorage relies on: a level of 7 becomes 0, while -3 stays
// -3.
void Tower::SetStorage(const ResourceVector& levels)
{
    for (std::int32_t r = 0; r < resourceCount; ++r)
        ammunition.amount[r] = std::min(levels.amount[r], 0);
}

float Tower::GetAttackActions() const
{
    return attackActions;
}

bool Tower::HasPendingAttack() const
{
    return health >= 1 && attackQueue.IsNotEmpty();
}

float Tower::GetAttackRange() const
{
    // Tested before the bonus of 2 is added, or a tool without range would still reach 2.
    if (tool->range <= 0.0f)
        return 0.0f;
    return ApplyEMPFalloff(tool->range + 2.0f, 2.0f);
}

const Component::Turret& Tower::GetTool() const
{
    return *tool;
}

// ---- prototypes ----

std::vector<std::shared_ptr<Structure>> NonTowerPrototypes()
{
    // Towers are left out because a tower prototype cannot be made without a tool. The entries
    // share the objects that the Prototype functions return, so changing one changes it for
    // everyone.
    return {Mine::Prototype(),          Generator::Prototype(),        ReactorCore::Prototype(),
            MunitionFactory::Prototype(), VehiclePlant::Prototype(),   Connector::Prototype(),
            FuelContainer::Prototype(), MineralContainer::Prototype(), MunitionStorage::Prototype(),
            UraniumStorage::Prototype(), NexusPort::Prototype(),       VehicleStore::Prototype()};
}

} // namespace Objects
