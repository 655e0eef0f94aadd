// structures.cpp - the structure classes' answers, the enable switch and the prototypes (see
// structures.h).
#include "shared/objects/structures.h"

#include <algorithm>
#include <bit>

#include "shared/objects/faction.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType refusedRecord{Logging::Severity::NonFatalError, 2};

/// The tower mount height: 1.005 in single precision, set by the first Tower::InitStatic.
constexpr float towerMountHeight = std::bit_cast<float>(0x3F80A3D7u);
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

std::weak_ptr<WorkingStructure> lastDisabledStructure;
bool compoundsOutdated = false;

void RebuildCompounds(float)
{
    for (const std::weak_ptr<Faction>& entry : factions)
        if (const std::shared_ptr<Faction> faction = entry.lock())
            faction->RebuildCompound();
    if (Faction::nexus)
        Faction::nexus->RebuildCompound();
}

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

float WorkingStructure::GetActivity() const
{
    const float e = isEnabled ? 1.0f : 0.0f;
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
    Objects::ChangeStorage(*this, t, OwnCapacity(), *level, resource, delta);
}

bool WorkingStructure::SetEnabled(bool enable, float& t, EnableOptions options)
{
    const bool signal = options.signalStructure == SignalStructure::Yes;
    const bool refresh = options.refreshNetwork == RefreshNetwork::Yes;
    if (enable == isEnabled) {
        Logging::LogEntity(commonRecord, this,
                           "Requested structure enable-state already set: " + BoolText(enable) +
                               ". Notifying client. Ignoring command.");
        NoteChange(ChangeFlag::Enabled, t);
        return true;
    }
    if (enable && options.force == Force::No && !IsOperational()) {
        Logging::LogEntity(refusedRecord, this, "Cannot enable at this time");
        NoteChange(ChangeFlag::ResourceFlow, t);
        return false;
    }
    t += 0.001f;
    if (enable) {
        lastDisabledStructure.reset();
        SetSleeping(false, t, true);
    } else {
        lastDisabledStructure = std::static_pointer_cast<WorkingStructure>(shared_from_this());
    }
    t = std::max(t, time) + 0.001f;
    time = t;
    Logging::LogEntity(commonRecord, this,
                       "Enabled-state changed " + BoolText(isEnabled) + "->" + BoolText(enable) + " at t=" + Text(t) +
                           ", given signalStructure=" + BoolText(signal) + ", refreshNetwork=" + BoolText(refresh));
    isEnabled = enable;
    NoteChange(ChangeFlag::Enabled, t);
    if (signal)
        UpdateControl();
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
    const std::shared_ptr<ReactorCore> core = linkedCore.lock();
    flow[Energy] += core && core->isEnabled ? 40 : 20;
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

bool NexusPort::ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const
{
    return false;
}

float NexusPort::OnConstructionFinished(float t)
{
    t = WorkingStructureT::OnConstructionFinished(t);
    SetEnabled(false, t, {.refreshNetwork = RefreshNetwork::No, .signalStructure = SignalStructure::Yes});
    return t;
}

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
    chassis.Clear();
    for (const Component::VehicleBase* base : catalogue.vehicleBases)
        chassis.Append(base);
    auto& tools = ProducibleTools();
    tools.Clear();
    for (const Component::Turret* tool : catalogue.producibleTurrets)
        tools.Append(tool);
}

std::int32_t VehiclePlant::HeadRounds(bool paidCounts) const
{
    if (queue.empty() || !queue.front().entity)
        return 0;
    const std::int32_t paid = paidCounts ? productionDone : 0;
    const std::uint32_t c = static_cast<std::uint32_t>(std::max(0, queue.front().entity->GetCost() - paid));
    const std::uint32_t rate = static_cast<std::uint32_t>(productionRate);
    return rate == 0 ? 0 : static_cast<std::int32_t>((c + rate - 1) / rate);
}

bool VehiclePlant::HasProductReady() const
{
    return !queue.empty() && HeadRounds(true) == 0;
}

bool VehiclePlant::GetProductionProgress(std::int32_t& done, std::int32_t& total) const
{
    if (queue.empty())
        return false;
    total = HeadRounds(false);
    done = total - roundsLeft;
    return true;
}

bool VehiclePlant::IsOperational() const
{
    return !queue.empty();
}

void VehiclePlant::GetResourceFlow(ResourceVector& flow, ResourceVector&, ResourceVector&) const
{
    flow[Energy] -= 10;
    flow[Minerals] -= productionRate;
}

// ---- storage structures ----

const std::shared_ptr<Mine>& Mine::Prototype()
{
    return MakePrototype<Mine>();
}

std::shared_ptr<WorldEntity> Mine::Instantiate(const std::shared_ptr<Faction>& newOwner,
                                               const GridSetup<5>::CellIdI& at, float t) const
{
    auto mine = std::make_shared<Mine>(newOwner, at);
    mine->operational = mine->SampleDeposits(t);
    return mine;
}

bool Mine::SampleDeposits(float)
{
    return false;
}

bool Mine::IsOperational() const
{
    return operational;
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

float Tower::GetSightRange() const
{
    return tool->shotsPerRound <= 0 ? tool->sight + 2.0f : tool->sight - 2.0f;
}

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
    if (tool->range <= 0.0f)
        return 0.0f;
    return ApplyEMPFalloff(tool->range + 2.0f, 2.0f);
}

bool Tower::HasAmmunition() const
{
    return false;
}

void Tower::Attack(float&) {}

bool Tower::AutoTarget()
{
    return false;
}

const Component::Turret& Tower::GetTool() const
{
    return *tool;
}

// ---- prototypes ----

std::vector<std::shared_ptr<Structure>> NonTowerPrototypes()
{
    return {Mine::Prototype(),          Generator::Prototype(),        ReactorCore::Prototype(),
            MunitionFactory::Prototype(), VehiclePlant::Prototype(),   Connector::Prototype(),
            FuelContainer::Prototype(), MineralContainer::Prototype(), MunitionStorage::Prototype(),
            UraniumStorage::Prototype(), NexusPort::Prototype(),       VehicleStore::Prototype()};
}

} // namespace Objects
