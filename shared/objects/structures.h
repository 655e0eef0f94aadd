// structures.h - every structure class: connectors and vehicle stores, the working structures
// that take part in their owner's resource compound (generators, reactor cores, Nexus Ports,
// vehicle plants, mines, munition factories, the four containers) and the towers, with their
// fields, their class answers (code, name, cost, height, footprint, kind, flows, stores) and the
// one prototype per class from which structures of that class are made.
//
// Class tree (namespace Objects):
//   Structure
//     OtherStructure<T>               structures that do no resource work
//       Connector, VehicleStore
//     WorkingStructure                members of the owner's compound
//       WorkingStructureT<T>
//         Generator, ReactorCore, NexusPort, VehiclePlant
//         StorageStructure<T, pass>   a store of its own, settled in compound pass `pass`
//           Mine, MunitionFactory (pass 3); FuelContainer, MineralContainer, UraniumStorage,
//           MunitionStorage (pass 2)
//       Tower (+ TurretBase)          a working structure carrying a tool
//
// Promises:
//   1. Prototypes are made on first use of Prototype() (or by the set-up, for towers), never
//      during static initialisation; a prototype has no owner, stands at (0, 0), keeps identity
//      frames and is never inserted.
//   2. Instantiate makes a new, not inserted structure of the same class (towers: the same tool)
//      with the class's initial values and its frame computed from the location.
//   3. SetStorage and ExchangeStorage keep a store's levels at or below its capacities (a level
//      given to SetStorage below 0 is stored as given); an exchange happens only in the class's
//      store pass or in pass 4.
//   4. SetEnabled's three flags travel as one EnableOptions value whose fields have their own
//      types, so a call cannot swap two of them.
//   5. A refused switch-on (not operational, or the compound cannot supply it) changes nothing
//      but the refusal's change flag and log line; nothing asserts on an order from a client.
//   6. A Nexus Port's capture, release and control updates do nothing while a world file is
//      being loaded; a port that the Nexus faction owns is never counted.
//
// Invariants:
//   1. Every class answers the class-level questions from constants, so a prototype and every
//      structure made from it answer alike; towers derive theirs from their tool.
//   2. The tower mount height is 0 until the first Tower::InitStatic, then 1.005f for the life
//      of the process.
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/buffer.h"
#include "include/container/queue.h"
#include "shared/objects/components.h"
#include "shared/objects/hangar.h"
#include "shared/objects/production.h"
#include "shared/objects/resources.h"
#include "shared/objects/structure.h"
#include "shared/objects/turretBase.h"

namespace Objects {

// ---- structures without resource work ----

/// The common answers of a structure class T that does no resource work; T supplies typeName,
/// typeCode, cost, height, broadHeight, foundation and kind as constants.
template <class T> class OtherStructure : public Structure {
public:
    using Structure::Structure;
    using Structure::CheckPlacement;

    StringTemplate<char> GetTypeName() const override { return T::typeName; }
    std::uint8_t GetTypeCode() const override { return T::typeCode; }
    std::int32_t GetCost() const override { return T::cost; }
    std::int32_t GetHeight() const override { return T::height; }
    std::int32_t GetBroadHeight() const override { return T::broadHeight; }
    bool NeedsFoundation() const override { return T::foundation; }
    void GetStructureKind(StructureKind& kind) const override { kind = T::kind; }
    PlacementResult CheckPlacement(const GridSetup<5>::CellIdI& at) const override
    {
        return Structure::CheckPlacement(at, GetBroadHeight(), GetHeight());
    }
    bool ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const override { return true; }
    std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner, const GridSetup<5>::CellIdI& at,
                                             float) const override
    {
        return std::make_shared<T>(newOwner, at);
    }
};

/// A link between structures: no ring, no foundation.
class Connector : public OtherStructure<Connector> {
public:
    static constexpr const char* typeName = "Connector";
    static constexpr std::uint8_t typeCode = TypeCode::Connector;
    static constexpr std::int32_t cost = 5;
    static constexpr std::int32_t height = 1;
    static constexpr std::int32_t broadHeight = 0;
    static constexpr bool foundation = false;
    static constexpr StructureKind kind = ConnectorKind;

    using OtherStructure::OtherStructure;
    static const std::shared_ptr<Connector>& Prototype(); ///< promise 1
};

/// A store that keeps up to four vehicles out of the world; stores side by side in one layer
/// form a park, whose stores stand in for each other (vehicleStore.cpp):
///   - a vehicle the store is full for goes into the first other store of its park with room;
///   - linking two stores of one layer puts both into one park (merging two parks into the
///     park of the store whose link hook runs); unlinking without removal changes no park;
///   - a removed store hands its units, last first, to the other stores of its park in joining
///     order as far as they have room, destroys the rest with itself, and its park splits into
///     one new park per group of stores still linked to each other.
/// Invariant: every store whose park refers to a park is listed in that park's members.
class VehicleStore : public OtherStructure<VehicleStore>, public Hangar {
public:
    static constexpr const char* typeName = "Vehicle Store";
    static constexpr std::uint8_t typeCode = TypeCode::VehicleStore;
    static constexpr std::int32_t cost = 40;
    static constexpr std::int32_t height = 2;
    static constexpr std::int32_t broadHeight = 2;
    static constexpr bool foundation = true;
    static constexpr StructureKind kind = VehicleStoreKind;
    static constexpr std::uint32_t capacity = 4; ///< vehicles one store keeps

    /// Stores standing side by side in one layer.
    struct Park {
        std::vector<std::weak_ptr<VehicleStore>> members; ///< in joining order; expired ones are skipped
    };

    using OtherStructure::OtherStructure;
    static const std::shared_ptr<VehicleStore>& Prototype(); ///< promise 1

    // ---- WorldEntity and Structure operations ----
    /// 27. This store's hangar when it can store vehicle, else none.
    std::shared_ptr<Hangar> GetHangarFor(const std::shared_ptr<Vehicle>& vehicle) override;
    bool IsHangar() const override; ///< 28. true
    /// 11. The structure's removal, then the units handed to the park, the park split, and the
    /// units left destroyed with the store.
    void OnRemoval(RemovalType type, float& time) override;
    /// 39. A store of the same layer is linked and shares a park with this one from now on.
    void OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;
    /// 40. A store's link entry goes; parks stay as they are.
    void OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;

    // ---- Hangar operations ----
    const WorldEntity& ToEntity() const override; ///< the store itself
    WorldEntity& ToEntity() override;             ///< the store itself
    std::uint32_t GetCapacity() const override;   ///< 4
    /// hangar is a Vehicle Store of this store's park; a store without a park matches only
    /// itself, so a unit of one lone store is never checked out beside another.
    bool Matches(const std::shared_ptr<Hangar>& hangar) const override;
    bool CanStore(const std::shared_ptr<WorldEntity>& entity) const override; ///< entity is a vehicle
    /// Stores entity here at time 0, ignoring the park; an empty entity, a non-vehicle or a
    /// refusal is a fatal assertion (AcceptsFromImport tells beforehand).
    void StoreLocallyFromImport(const std::shared_ptr<WorldEntity>& entity) override;
    /// entity exists, CanStore takes it and StoreHereOrInPark stores it.
    bool TryStore(const std::shared_ptr<WorldEntity>& entity, float& time) override;

    // ---- the park ----
    /// Into this store, else into the live members of its park in joining order; false when
    /// none takes it.
    bool StoreHereOrInPark(const std::shared_ptr<WorldEntity>& entity, float& time);
    /// Joins park: without a park of its own it becomes a member; with another park, every live
    /// member of park moves over into the own one. An empty park or the own park: nothing.
    void JoinPark(std::shared_ptr<Park> park);
    /// Flood fill over the links: JoinPark(park), then the same on every live linked store.
    void PropagatePark(const std::shared_ptr<Park>& park);

    std::vector<std::weak_ptr<VehicleStore>> linkedStores; ///< in link order
    std::shared_ptr<Park> park;                            ///< none until the store joins one

private:
    /// This store as a hangar, sharing the store's ownership.
    std::shared_ptr<Hangar> SelfHangar();
};

// ---- working structures ----

/// The flags of SetEnabled (promise 4).
enum class RefreshNetwork : bool { No = false, Yes = true };   ///< refresh the owner's compound afterwards
enum class Force : bool { No = false, Yes = true };            ///< ignore what would refuse the change
enum class SignalStructure : bool { No = false, Yes = true };  ///< run the structure's control update
struct EnableOptions {
    RefreshNetwork refreshNetwork = RefreshNetwork::No;
    Force force = Force::No;
    SignalStructure signalStructure = SignalStructure::No;
};

/// A structure that takes part in its owner's resource compound.
class WorkingStructure : public Structure {
public:
    using Structure::Structure;

    bool IsWorkingStructure() const override; ///< 21. true
    /// 4. Woken up while switched off and operational: tries to switch itself on.
    void OnSleepingChanged(float& time) override;
    /// 5. e while awake, (e + 0.5) x 0.5 while sleeping; e is 1 when enabled, else 0.
    float GetActivity() const override;

    // ---- the working structure's numbered operations ----
    /// 50. Updates who controls the structure: nothing here.
    virtual void UpdateControl();
    /// 51. The structure can work at all: true.
    virtual bool IsOperational() const;
    /// 52. The insertion of a new structure switches it on.
    virtual bool IsEnabledOnPlacement() const = 0;
    /// 53. Lets the own store take part in settling pass `pass` of the compound: nothing here.
    virtual void ExchangeStorage(ResourceVector& need, std::int32_t pass, float& time);
    /// 54. Adds the flow of GetResourceFlow to balance, component by component.
    virtual void ApplyRoundFlow(ResourceVector& balance);
    /// 55. Adds the round flow to flow (callers pass zeros) and reports the own store and its
    /// capacities (zeros without a store).
    virtual void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const = 0;
    /// 56. Replaces the own store: nothing here.
    virtual void SetStorage(const ResourceVector& levels);
    virtual bool HasBalancePriority() const; ///< 57. false
    virtual bool IsMine() const;             ///< 58. false

    /// Switches the structure on or off at time; true unless a switch-on was refused (promise
    /// 5). With refreshNetwork a switch-on must be supplied by the owner's compound, and the
    /// compound is refreshed afterwards; with signalStructure the control update runs.
    bool SetEnabled(bool enable, float& time, EnableOptions options);
    /// Changes one resource of the own store by delta at time (the store's level and capacity
    /// as GetResourceFlow reports them).
    void ChangeStorage(float time, ResourceWithoutMunition resource, std::int32_t delta);

    bool isEnabled = false;        ///< works this round
    ResourceVector compoundStock;  ///< this member's share of the compound's pooled resources

protected:
    /// The own store's levels, or null without a store.
    virtual ResourceVector* OwnStore();
    /// The own store's capacities (zeros without a store).
    virtual ResourceVector OwnCapacity() const;
};

/// The common answers of a working structure class T (constants as for OtherStructure, plus
/// enabledOnPlacement).
template <class T> class WorkingStructureT : public WorkingStructure {
public:
    using WorkingStructure::WorkingStructure;
    using Structure::CheckPlacement;

    StringTemplate<char> GetTypeName() const override { return T::typeName; }
    std::uint8_t GetTypeCode() const override { return T::typeCode; }
    std::int32_t GetCost() const override { return T::cost; }
    std::int32_t GetHeight() const override { return T::height; }
    std::int32_t GetBroadHeight() const override { return T::broadHeight; }
    bool NeedsFoundation() const override { return T::foundation; }
    void GetStructureKind(StructureKind& kind) const override { kind = T::kind; }
    bool IsEnabledOnPlacement() const override { return T::enabledOnPlacement; }
    PlacementResult CheckPlacement(const GridSetup<5>::CellIdI& at) const override
    {
        return Structure::CheckPlacement(at, GetBroadHeight(), GetHeight());
    }
    bool ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const override { return true; }
    std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner, const GridSetup<5>::CellIdI& at,
                                             float) const override
    {
        return std::make_shared<T>(newOwner, at);
    }
};

/// Class constants shared by most working structures: one layer, ring of one, a foundation.
struct OneLayerWorking {
    static constexpr std::int32_t height = 1;
    static constexpr std::int32_t broadHeight = 1;
    static constexpr bool foundation = true;
    static constexpr StructureKind kind = WorkingStructureKind;
};

class ReactorCore;

/// Burns Fuel into Energy; twice the Energy while a linked, enabled Reactor Core exists.
class Generator : public WorkingStructureT<Generator>, public OneLayerWorking {
public:
    static constexpr const char* typeName = "Generator";
    static constexpr std::uint8_t typeCode = TypeCode::Generator;
    static constexpr std::int32_t cost = 40;
    static constexpr bool enabledOnPlacement = false;

    using WorkingStructureT::WorkingStructureT;
    static const std::shared_ptr<Generator>& Prototype(); ///< promise 1

    /// Fuel -10; Energy GetEnergyOutput.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;
    /// 39. Without a live core link, a Reactor Core in the same layer becomes the link.
    void OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;
    /// 40. When the link was neighbour (or is dead), the first Reactor Core among the remaining
    /// neighbours in the same layer becomes the link; with none the link is dropped.
    void OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;
    /// 40 while the linked core is alive and enabled, else 20.
    std::int32_t GetEnergyOutput() const;

    std::weak_ptr<ReactorCore> linkedCore; ///< the core it draws extra energy from
};

/// Burns Uranium into Energy; two layers high.
class ReactorCore : public WorkingStructureT<ReactorCore> {
public:
    static constexpr const char* typeName = "Reactor Core";
    static constexpr std::uint8_t typeCode = TypeCode::ReactorCore;
    static constexpr std::int32_t cost = 120;
    static constexpr std::int32_t height = 2;
    static constexpr std::int32_t broadHeight = 2;
    static constexpr bool foundation = true;
    static constexpr StructureKind kind = WorkingStructureKind;
    static constexpr bool enabledOnPlacement = true;

    using WorkingStructureT::WorkingStructureT;
    static const std::shared_ptr<ReactorCore>& Prototype(); ///< promise 1

    /// Uranium -5; Energy +40.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;
};

/// The indestructible port of the Nexus that yields resources to whoever controls it.
class NexusPort : public WorkingStructureT<NexusPort>, public OneLayerWorking {
public:
    static constexpr const char* typeName = "Nexus Port";
    static constexpr std::uint8_t typeCode = TypeCode::NexusPort;
    static constexpr std::int32_t cost = 0;
    static constexpr bool enabledOnPlacement = true;

    /// A new port: controlCountdown -1.
    NexusPort(const std::shared_ptr<Faction>& portOwner, const GridSetup<5>::CellIdI& at);
    /// The prototype: controlCountdown 0.
    explicit NexusPort(PrototypeTag tag);
    static const std::shared_ptr<NexusPort>& Prototype(); ///< promise 1

    std::int32_t GetMaxHealth() const override; ///< 6. always 1
    bool IsIndestructible() const override;     ///< 29. true
    bool IsNexusPort() const override;          ///< 45. true
    bool ConnectsToAnyFaction() const override; ///< 46. true
    bool HasBalancePriority() const override;   ///< 57. true
    /// 42. Any structure while the port has no neighbours; otherwise one of the first
    /// neighbour's owner, so all linked structures belong to one faction.
    bool ConnectionPossibleTo(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction) const override;
    /// 39. A link to another faction's structure captures the port: it is switched off (the
    /// old owner's count follows its real control state), its countdown set to 10, and it
    /// changes hands (promise 6).
    void OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;
    /// 40. The last neighbour gone: switched off and back to the Nexus faction (promise 6).
    void OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time) override;
    /// 50. Counts the switch in the owner's acquiring or controlled ports, restarts the
    /// countdown and asks for the goal check (promise 6).
    void UpdateControl() override;
    /// 54. An enabled round counts the countdown down; at 0 the owner controls the port. Then
    /// the round flow.
    void ApplyRoundFlow(ResourceVector& balance) override;
    /// 12. The structure's own steps, then the port is switched off (signalling the structure).
    float OnConstructionFinished(float time) override;
    /// Energy -10; on a flagged corner cell Fuel +55, Minerals +50, Uranium +10, elsewhere Fuel
    /// +10, Minerals +10, Uranium +5.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;

    /// The port stands on one of the twelve corner cells and that corner's flag is set.
    bool OnFlaggedCorner() const;

    std::int32_t controlCountdown = -1;       ///< rounds until the owner controls the port; <= 0: controlled
    /// When the Nexus defence last reinforced the port: (round, sub-round), (-16, 0) on a new
    /// port. The round is stored by the world files; the sub-round is not, and a loaded port
    /// starts with 0.
    std::int32_t lastReinforcementRound = -16;
    std::int32_t lastReinforcementSubRound = 0;
};

/// Produces vehicles from a queue, paying Minerals each round (the queue and its rules are the
/// producer's, production.h).
class VehiclePlant : public WorkingStructureT<VehiclePlant>, public OneLayerWorking, public MobileEntityProducer {
public:
    static constexpr const char* typeName = "Vehicle Plant";
    static constexpr std::uint8_t typeCode = TypeCode::VehiclePlant;
    static constexpr std::int32_t cost = 80;
    static constexpr StructureKind kind = VehiclePlantKind;
    static constexpr bool enabledOnPlacement = false;

    using WorkingStructureT::WorkingStructureT;
    static const std::shared_ptr<VehiclePlant>& Prototype(); ///< promise 1

    /// 13. Copies the catalogue's chassis list and producible tool list into the plants' lists.
    void InitStatic() override;
    /// 4. The working structure's wake-up; falling asleep while enabled switches it off.
    void OnSleepingChanged(float& time) override;
    /// 19. The head item is fully paid.
    bool HasProductReady() const override;
    /// 20. Exactly one cell sets (or unsets) the gathering point; anything else is refused.
    bool DirectTo(std::int32_t mode, ArrayRef<GridSetup<5>::CellIdI> waypoints, bool detailedPath,
                  bool leftClick) override;
    /// 26. The plant's producer part.
    MobileEntityProducer* AsMobileEntityProducer() override;
    /// 43. false for an empty queue; otherwise the head item's rounds in total and done.
    bool GetProductionProgress(std::int32_t& done, std::int32_t& total) const override;
    /// 51. The production queue is not empty.
    bool IsOperational() const override;
    /// 54. Energy -10, then one round of production paid from the balance.
    void ApplyRoundFlow(ResourceVector& balance) override;
    /// Energy -10; Minerals - productionRate.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;

    // ---- the producer's answers ----
    /// "Queue is empty. Shutting off", and the plant is switched off.
    void OnQueueEmpty(float& time) override;
    /// The plant is switched on (an enabled one only notes it).
    void OnQueueFilled(float time) override;
    /// A vehicle whose chassis and tool are on the plants' lists.
    bool CanProduce(const std::shared_ptr<WorldEntity>& entity) const override;

    /// The head item's unit, or empty.
    std::shared_ptr<WorldEntity> GetCurrentProduct() const;
    /// A vehicle order (EnqueueProductionOfVehicle); the new item's unit or empty.
    std::shared_ptr<WorldEntity> EnqueueVehicle(const Component::VehicleBase* chassis, const Component::Turret* tool);

    /// The chassis the plants may produce (filled by InitStatic).
    static Container::BasicBuffer<const Component::VehicleBase*>& ProducibleChassis();
    /// The tools the plants may produce (filled by InitStatic).
    static Container::BasicBuffer<const Component::Turret*>& ProducibleTools();
};

/// A working structure class T with a store of its own that takes part in compound pass Pass.
template <class T, std::int32_t Pass> class StorageStructure : public WorkingStructureT<T> {
public:
    static constexpr std::int32_t storePass = Pass; ///< the settling pass of the store

    StorageStructure(const std::shared_ptr<Faction>& owner, const GridSetup<5>::CellIdI& at)
        : WorkingStructureT<T>(owner, at), maxStorage(T::Capacity())
    {
    }
    explicit StorageStructure(PrototypeTag tag) : WorkingStructureT<T>(tag), maxStorage(T::Capacity()) {}

    /// Each level becomes min(level, capacity) (promise 3).
    void SetStorage(const ResourceVector& levels) override
    {
        for (std::int32_t r = 0; r < resourceCount; ++r)
            storage.amount[r] = std::min(levels.amount[r], maxStorage.amount[r]);
    }
    /// In pass Pass or 4: covers deficits (need < 0) from the store and takes surpluses (need >
    /// 0) up to the capacity, resource by resource.
    void ExchangeStorage(ResourceVector& need, std::int32_t pass, float& time) override
    {
        if (pass != Pass && pass != 4)
            return;
        for (std::int32_t i = 0; i < resourceCount; ++i) {
            const auto r = static_cast<ResourceWithoutMunition>(i);
            if (need[r] < 0) {
                const std::int32_t d = std::min(storage[r], -need[r]);
                if (d > 0) {
                    this->ChangeStorage(time, r, -d);
                    need[r] += d;
                }
            } else if (need[r] > 0) {
                const std::int32_t d = std::min(maxStorage[r] - storage[r], need[r]);
                if (d > 0) {
                    this->ChangeStorage(time, r, d);
                    need[r] -= d;
                }
            }
        }
    }
    /// No flow of its own; reports the store.
    void GetResourceFlow(ResourceVector&, ResourceVector& storageOut, ResourceVector& capacity) const override
    {
        storageOut = storage;
        capacity = maxStorage;
    }

    ResourceVector storage;    ///< resources held in the own store
    ResourceVector maxStorage; ///< capacity per resource

protected:
    ResourceVector* OwnStore() override { return &storage; }
    ResourceVector OwnCapacity() const override { return maxStorage; }
};

/// Mines the deposits under it; its yields are sampled from the ground at construction.
class Mine : public StorageStructure<Mine, 3>, public OneLayerWorking {
public:
    static constexpr const char* typeName = "Mine";
    static constexpr std::uint8_t typeCode = TypeCode::Mine;
    static constexpr std::int32_t cost = 40;
    static constexpr bool enabledOnPlacement = true;
    static ResourceVector Capacity() { return {}; }

    using StorageStructure::StorageStructure;
    static const std::shared_ptr<Mine>& Prototype(); ///< promise 1

    /// 10. A new mine that has sampled the ground below at time.
    std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner, const GridSetup<5>::CellIdI& at,
                                             float time) const override;
    /// 51. The ground of the column below, down to the first non-Clear voxel when the world's
    /// bottom is Clear, is all Foundation (and there is some).
    bool IsOperational() const override;
    /// 41. A change of IsOperational switches the mine on (operational again) or off, and is
    /// remembered; then the structure's check runs.
    void SignalEnvironmentChange(const NearbyStructures& nearby, float& time) override;
    bool IsMine() const override; ///< 58. true
    /// The mine's shaft reaches down through its column: the ground below is all Foundation
    /// (IsOperational).
    bool IsLinkedToCore() const { return IsOperational(); }
    /// Energy -10, plus the deposit yields; reports the store.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;

    /// Paves the column below with Foundation (stopping at another structure) and samples the
    /// deposit yields at time; false (yields 0) when there is no column or a structure stopped
    /// it. The constructor's caller keeps the answer in operational.
    bool SampleDeposits(float time);

    bool operational = false;     ///< the answer of IsOperational at the last check
    std::int32_t fuelYield = 0;     ///< Fuel gained per round
    std::int32_t mineralYield = 0;  ///< Minerals gained per round
    std::int32_t uraniumYield = 0;  ///< Uranium gained per round
};

/// Turns Minerals into munition with Energy.
class MunitionFactory : public StorageStructure<MunitionFactory, 3>, public OneLayerWorking {
public:
    static constexpr const char* typeName = "Munition Factory";
    static constexpr std::uint8_t typeCode = TypeCode::MunitionFactory;
    static constexpr std::int32_t cost = 40;
    static constexpr bool enabledOnPlacement = true;
    static ResourceVector Capacity() { return {}; }

    using StorageStructure::StorageStructure;
    static const std::shared_ptr<MunitionFactory>& Prototype(); ///< promise 1

    /// Energy -10, Minerals -10; reports the store.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;
};

/// Class constants of the four containers.
struct ContainerShape : OneLayerWorking {
    static constexpr std::int32_t cost = 10;
    static constexpr bool enabledOnPlacement = true;
};

/// Stores 400 Fuel.
class FuelContainer : public StorageStructure<FuelContainer, 2>, public ContainerShape {
public:
    static constexpr const char* typeName = "Fuel Container";
    static constexpr std::uint8_t typeCode = TypeCode::FuelContainer;
    static ResourceVector Capacity() { return ResourceVector::Single(Fuel, 400); }
    using StorageStructure::StorageStructure;
    static const std::shared_ptr<FuelContainer>& Prototype(); ///< promise 1
};

/// Stores 400 Minerals.
class MineralContainer : public StorageStructure<MineralContainer, 2>, public ContainerShape {
public:
    static constexpr const char* typeName = "Mineral Container";
    static constexpr std::uint8_t typeCode = TypeCode::MineralContainer;
    static ResourceVector Capacity() { return ResourceVector::Single(Minerals, 400); }
    using StorageStructure::StorageStructure;
    static const std::shared_ptr<MineralContainer>& Prototype(); ///< promise 1
};

/// Stores 400 Uranium.
class UraniumStorage : public StorageStructure<UraniumStorage, 2>, public ContainerShape {
public:
    static constexpr const char* typeName = "Uranium Storage";
    static constexpr std::uint8_t typeCode = TypeCode::UraniumStorage;
    static ResourceVector Capacity() { return ResourceVector::Single(Uranium, 400); }
    using StorageStructure::StorageStructure;
    static const std::shared_ptr<UraniumStorage>& Prototype(); ///< promise 1
};

/// A container whose capacity is 0 for every resource: every surplus offered stays with the
/// compound.
class MunitionStorage : public StorageStructure<MunitionStorage, 2>, public ContainerShape {
public:
    static constexpr const char* typeName = "Munition Storage";
    static constexpr std::uint8_t typeCode = TypeCode::MunitionStorage;
    static ResourceVector Capacity() { return {}; }
    using StorageStructure::StorageStructure;
    static const std::shared_ptr<MunitionStorage>& Prototype(); ///< promise 1
};

// ---- towers ----

/// A working structure that carries a tool; its class answers follow from the tool. Its attack
/// queue, firing, automatic targeting and reaction to movers live in towers.cpp:
///   - QueueAttack, DirectTo and AutoTarget refuse with a log line and leave the queue as it was
///     (at most maxQueuedAttacks entries; a tool without shots takes none; a target the tool
///     cannot hit, or that is no cell of the grid, is out of range); nothing asserts on an order.
///   - Attack fires the head of the queue: the rotation, the attack and the explosion hooks in
///     that order, the shot paid from the owner's compound when the tool costs anything. A shot
///     that cannot be plotted (or that an obstacle stops, for an automatic one) is dropped with
///     nothing paid and no hook.
class Tower : public WorkingStructure, public TurretBase {
public:
    static constexpr std::int32_t storePass = 1; ///< the settling pass of the ammunition
    static constexpr std::uint64_t maxQueuedAttacks = 16; ///< entries the attack queue accepts

    /// One queued attack.
    struct AttackTask {
        GridSetup<5>::CellIdI target;   ///< the cell to attack
        std::uint8_t directHitOnly = 0; ///< fire only when the shot reaches the target
    };

    /// A new tower with tool at location.
    Tower(const std::shared_ptr<Faction>& towerOwner, const GridSetup<5>::CellIdI& at,
          const Component::Turret& towerTool);
    /// A prototype with tool.
    Tower(PrototypeTag tag, const Component::Turret& towerTool);

    /// The mount height of tower tools (invariant 2).
    static float MountHeight();

    // ---- answers from the tool (invariant 1) ----
    StringTemplate<char> GetTypeName() const override; ///< 0. the tool's name + " Tower"
    std::uint8_t GetTypeCode() const override;         ///< 1. the tool's towerType
    /// 6. ceil(max(1, cost / 5) x the tool's healthFactor).
    std::int32_t GetMaxHealth() const override;
    std::int32_t GetCost() const override;   ///< 7. the tool's cost + 40
    std::int32_t GetHeight() const override; ///< 8. 2
    /// 10. A new tower with the same tool.
    std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner, const GridSetup<5>::CellIdI& at,
                                             float time) const override;
    /// 12. The structure's steps, then the ammunition record of the tool's resource set to 0.
    float OnConstructionFinished(float time) override;
    /// 13. Sets the mount height of tower tools (invariant 2).
    void InitStatic() override;
    /// 14. The tool's sight + 2 for a tool without shots, - 2 for a weapon.
    float GetSightRange() const override;
    /// 15. The tower's tool part; mountHeight the tower mount height.
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) override;
    /// 16. The same.
    std::shared_ptr<TurretBase> GetTurret(float& mountHeight) const override;
    /// 20. Mode 8 (attack) with leftClick: one attack per waypoint, in order, not only for
    /// direct hits; stops at the first refused one (false). Anything else: false.
    bool DirectTo(std::int32_t mode, ArrayRef<GridSetup<5>::CellIdI> waypoints, bool detailedPath,
                  bool leftClick) override;
    bool IsTower() const override; ///< 23. true
    /// 42. Towers link like every working structure.
    bool ConnectionPossibleTo(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction) const override;
    /// 47. Tested with a ring of 2 and a centre of 1 (not its own footprint).
    PlacementResult CheckPlacement(const GridSetup<5>::CellIdI& at) const override;
    using Structure::CheckPlacement;
    std::int32_t GetBroadHeight() const override; ///< 48. 1
    void GetStructureKind(StructureKind& kind) const override; ///< 49. TowerKind
    bool IsEnabledOnPlacement() const override; ///< 52. true
    /// 53. In pass 1 or 4: the ammunition record settles like a store of capacity 0.
    void ExchangeStorage(ResourceVector& need, std::int32_t pass, float& time) override;
    /// 55. No flow; reports the ammunition record as the store, capacity 0.
    void GetResourceFlow(ResourceVector& flow, ResourceVector& storage, ResourceVector& capacity) const override;
    /// 56. Each ammunition amount becomes min(level, 0).
    void SetStorage(const ResourceVector& levels) override;

    // ---- the tool part ----
    float GetAttackActions() const override; ///< the remaining attack actions
    /// Health at least 1 and an attack queued.
    bool HasPendingAttack() const override;
    /// 0 for a tool without range, else the tool's range + 2 reduced towards 2 by the EMP level.
    float GetAttackRange() const override;
    /// The owner's compound holds at least one shot of the tool's ammunition resource.
    bool HasAmmunition() const override;
    /// Fires the head of the queue at time (in and out); an empty queue is a fatal assertion.
    void Attack(float& time) override;
    /// Queues, for direct hits only, the sentry target of the tool while the tower's own record
    /// covers a shot and fewer attacks are queued than its attack actions allow.
    bool AutoTarget() override;
    const Component::Turret& GetTool() const override;

    // ---- the attack queue ----
    /// Queues an attack on target; false (logged, queue unchanged) when the queue is full, the
    /// tool has no shots or the target is out of range. The tower's own cell one layer up is
    /// accepted without a range test.
    bool QueueAttack(const GridSetup<5>::CellIdI& target, bool directHitOnly);
    /// Drops every queued attack; false when there was none.
    bool ClearAttackQueue();
    /// May the tower fire at mover, which moves at time? True with the cell to aim at when the
    /// compound covers a shot, the tower is free of EMP damage, armed, not ahead of time, has
    /// attack actions left, a safe aim cell exists and the shot reaches the mover's cell.
    bool CanTargetMover(const WorldEntity& mover, GridSetup<5>::CellIdI& attackCell, float time);

    const Component::Turret* tool;   ///< the tower's tool, a catalogue record
    ResourceVector ammunition;       ///< at or below 0: what the tower is owed
    float attackActions = 0.0f;      ///< the remaining attack actions of the round
    Queue<AttackTask> attackQueue;   ///< first in, first out

protected:
    /// The ammunition record, so ChangeStorage books its changes; capacity 0.
    ResourceVector* OwnStore() override;
    ResourceVector OwnCapacity() const override;
};

/// The working structure that SetEnabled switched off last; cleared when any is switched on.
extern std::weak_ptr<WorkingStructure> lastDisabledStructure;

// compoundsOutdated and RebuildCompounds are the compound's (compound.h).

// ---- prototypes ----

/// The twelve non-tower prototypes in the order of the prototype list: Mine, Generator, Reactor
/// Core, Munition Factory, Vehicle Plant, Connector, Fuel Container, Mineral Container,
/// Munition Storage, Uranium Storage, Nexus Port, Vehicle Store (made on first use).
std::vector<std::shared_ptr<Structure>> NonTowerPrototypes();

} // namespace Objects
