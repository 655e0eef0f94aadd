// events.h - the round journal's event kinds: what each records and how it applies itself to
// the world (Execute).
//
// Class family (namespace Journal::Round):
//   Event                           the root: the kind's name and a blank of the same kind
//     GlobalEvent                   concerns no faction: Execute()
//     FactionEvent                  concerns one faction: Execute(faction), TryExecute(faction)
//     EntityEvent                   concerns one entity: Execute(entity), TryExecute(entity)
//       EntityProduction            holds the production item's TaskID
// The ...T<T> templates add a kind's identity (its name constant and its blank); EntitySignal<T>
// is the base of the kinds without fields.
//
// Promises:
//   1. A kind's name is the constant kindName of its class, equal to the class name without its
//      namespace ("CommitRound", "SpawnKelmite", ...), never a compiler's type name.
//   2. A new event (New, a default-constructed one) has every field zero or empty except
//      FileDataVersion 1045, a no-focus MobileTaskFocus and DoEnable true; the recorders set a
//      production's queue position to -1 (the end), which is also the decoder's default.
//   6. Encode appends the kind's attributes to a record; Decode fills every field from one,
//      taking the stated default for an optional attribute that is absent, and throws on a
//      missing or bad attribute, the fields read before the failure keeping their values
//      (encoding.cpp). Encoding loses only a round's sub-round and a marker reference's owner.
//   3. Execute throws RoundException with the kind's text where it cannot apply itself
//      (SpawnKelmite throws Except::Program::DataConsistencyFault). It checks first what the
//      object model would assert on the event's data, so no recorded event reaches an object-model
//      assertion; the two assertions of the journal's own (a job payload that does not read
//      back, a faction without sight) remain.
//   4. What Execute changed before it threw stays changed.
//   5. No text an event writes or throws holds an access token, and no encode or decode path
//      writes CreateFaction's token (hexadecimal in its record) to a log or an error text.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/array.h"
#include "include/except/exception.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/worldEntity.h"
#include "shared/protocol/commands.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {
class Faction;
class Marker;
} // namespace Objects

namespace Journal {
struct EventRecord;
}

namespace Journal::Round {

/// The failure of an event's Execute (promise 3); its message is the kind's text.
QV_DECLARE_EXCEPTION(RoundException);

using Cell = GridSetup<5>::CellIdI;

/// The journal's file data version (the world files' version).
inline constexpr std::uint32_t currentFileDataVersion = 1045;

/// Faction types of CreateFaction.
enum FactionType : std::int32_t { Undefined = 0, Regular = 1, Nexus = 2 };

/// Resource indices of ResourceCoverageChange.
enum ResourceIndex : std::int32_t { Fuel = 0, Minerals = 1, Energy = 2, Uranium = 3 };

/// "Fuel", "Minerals", "Energy", "Uranium"; "<Invalid Enumeration Value>" otherwise.
const char* ResourceName(std::int32_t resource);

/// An entity's type as names: a structure's type name (second empty), or a vehicle's chassis
/// and tool long names.
struct PureEntityDescriptor {
    PureEntityDescriptor() = default;
    PureEntityDescriptor(const StringTemplate<char>& first, const StringTemplate<char>& second)
        : first(first), second(second) {}
    /// From a live entity: a vehicle's chassis and tool names, anything else its type name.
    explicit PureEntityDescriptor(const Objects::WorldEntity& entity);

    /// A new, not inserted entity of this type for faction with id at location; throws
    /// RoundException for names that name no structure and no vehicle.
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& faction,
                                                      const TUniqueID& id, const Cell& location) const;

    StringTemplate<char> first;  ///< type name, or chassis name
    StringTemplate<char> second; ///< empty, or tool name
};

// ---------------------------------------------------------------- the family

/// The root of every kind.
class Event {
public:
    virtual ~Event() = default;
    /// A blank event of the same kind (promise 2).
    virtual std::shared_ptr<Event> New() const = 0;
    /// Fills the fields from record (promise 6).
    virtual void Decode(const EventRecord& record) = 0;
    /// Appends the kind's attributes to record (promise 6).
    virtual void Encode(EventRecord& record) const = 0;
    /// The kind's name (promise 1).
    virtual const char* GetKindName() const = 0;
};

/// A kind that concerns no faction.
class GlobalEvent : public Event {
public:
    virtual void Execute() = 0;
};

/// A kind of one faction.
class FactionEvent : public Event {
public:
    virtual void Execute(const std::shared_ptr<Objects::Faction>& faction) = 0;
    /// Execute; a failure is reported to the faction's client and the log, and answers false.
    bool TryExecute(const std::shared_ptr<Objects::Faction>& faction);
};

/// A kind of one entity.
class EntityEvent : public Event {
public:
    virtual void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) = 0;
    /// Execute; a failure is logged with the entity and answers false.
    bool TryExecute(const std::shared_ptr<Objects::WorldEntity>& entity);
};

/// The base of the two production kinds.
class EntityProduction : public EntityEvent {
public:
    TUniqueID taskID{}; ///< the production item
};

/// A kind's identity over its base (promise 1).
template <class T, class Base> class KindOf : public Base {
public:
    std::shared_ptr<Event> New() const override { return std::make_shared<T>(); }
    const char* GetKindName() const override { return T::kindName; }
};

template <class T> using GlobalEventT = KindOf<T, GlobalEvent>;
template <class T> using FactionEventT = KindOf<T, FactionEvent>;
template <class T, class Base = EntityEvent> using EntityEventT = KindOf<T, Base>;
/// A kind without fields: nothing to encode or decode.
template <class T> class EntitySignal : public EntityEventT<T> {
public:
    void Decode(const EventRecord&) override {}
    void Encode(EventRecord&) const override {}
};

// ---------------------------------------------------------------- global kinds

/// The round's closing stamp; prototype only, nothing records it.
class CommitRound final : public GlobalEventT<CommitRound> {
public:
    static constexpr const char* kindName = "CommitRound";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute() override {}

    RoundNumber roundNumber{};
    StringTemplate<char> evolverName;
    std::uint32_t fileDataVersion = currentFileDataVersion;
};

/// A persisted setting changed its value.
class UpdateVariable final : public GlobalEventT<UpdateVariable> {
public:
    static constexpr const char* kindName = "UpdateVariable";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    /// Sets the variable from value; an unknown key or a refused value is only logged.
    void Execute() override;

    StringTemplate<char> key;   ///< the variable's full path
    StringTemplate<char> value; ///< its value text
};

/// A faction came into being (recorded at the faction join).
class CreateFaction final : public GlobalEventT<CreateFaction> {
public:
    static constexpr const char* kindName = "CreateFaction";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute() override;

    std::int32_t factionType = Undefined; ///< FactionType
    CryptographicID factionSecret{};      ///< the access token (promise 5)
    TUniqueID id{};                       ///< the faction's id
};

/// A coarse cell's deposit level of one resource changed.
class ResourceCoverageChange final : public GlobalEventT<ResourceCoverageChange> {
public:
    static constexpr const char* kindName = "ResourceCoverageChange";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute() override;

    std::uint32_t stackID = 0;   ///< coarse cell, 0 to 10891
    std::int32_t resource = Fuel; ///< ResourceIndex
    std::uint8_t newCoverage = 0;
};

// ---------------------------------------------------------------- faction kinds

/// A faction forgets what it knew of a cell's deposits.
class ResourceCoverageKnowledgeLoss final : public FactionEventT<ResourceCoverageKnowledgeLoss> {
public:
    static constexpr const char* kindName = "ResourceCoverageKnowledgeLoss";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::Faction>& faction) override;

    std::uint32_t stackID = 0; ///< coarse cell
};

/// An entity of the faction as it stands (recorded at the faction join and by the Nexus defence).
class CreateEntity final : public FactionEventT<CreateEntity> {
public:
    static constexpr const char* kindName = "CreateEntity";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    CreateEntity() = default;
    /// The record of a live entity.
    explicit CreateEntity(const Objects::WorldEntity& entity);
    void Execute(const std::shared_ptr<Objects::Faction>& faction) override;

    PureEntityDescriptor descriptor;
    Cell location{0, 0};
    TUniqueID id{};
    bool enable = false; ///< a working structure's enabled state
};

/// One Kelmite unit placed by its faction's player.
class SpawnKelmite final : public FactionEventT<SpawnKelmite> {
public:
    static constexpr const char* kindName = "SpawnKelmite";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::Faction>& faction) override;

    std::uint32_t stackID = 0; ///< fine-grid cell, 0 to 43561
    std::int32_t layer = 0;    ///< voxel index, 0 to 31
};

/// A map marker created by the faction's player.
class CreateMarker final : public FactionEventT<CreateMarker> {
public:
    static constexpr const char* kindName = "CreateMarker";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::Faction>& faction) override;
    /// Copies the reference into marker and tells whether its type codes describe an entity
    /// type that exists (logged when not).
    bool ValidateReference(Objects::Marker& marker) const;

    TUniqueID markerID{};
    std::int32_t type = 0; ///< marker kind 0 to 3
    RoundNumber createdInRound{};
    Cell location{0, 0};
    Protocol::MarkerReferenceEntity reference;
};

/// A map marker removed by the faction's player.
class DestroyMarker final : public FactionEventT<DestroyMarker> {
public:
    static constexpr const char* kindName = "DestroyMarker";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::Faction>& faction) override;

    TUniqueID markerID{};
};

/// The faction's client came or went; only the round's net change is kept.
class FactionOnlineChange final : public FactionEventT<FactionOnlineChange> {
public:
    static constexpr const char* kindName = "FactionOnlineChange";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::Faction>&) override {}

    bool online = false;
};

// ---------------------------------------------------------------- entity kinds

/// The fingerprint of an entity at a round commit: executing it compares the entity with it and
/// logs one line per value that differs (Common, 0, naming the entity in the text); it never
/// changes the entity and never throws. Capture and comparison share the Get... functions.
class EntityStateCheck final : public EntityEventT<EntityStateCheck> {
public:
    static constexpr const char* kindName = "EntityStateCheck";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;

    EntityStateCheck() = default;
    /// The capture of entity as it stands.
    explicit EntityStateCheck(const Objects::WorldEntity& entity);
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    /// A unit's first focus of its first task, a tower's first queued target, a producer's
    /// gathering point; Cell::Invalid for none and for anything else.
    static Cell GetNextTaskFocus(const Objects::WorldEntity& entity);
    /// Tasks, queued attacks or production items queued; 0 for anything else.
    static std::uint64_t GetTaskListLength(const Objects::WorldEntity& entity);
    /// A unit's first task type, 8 for a tower with an attack queued; 0 otherwise.
    static std::int32_t GetNextTaskMode(const Objects::WorldEntity& entity);
    /// A working structure's stored Minerals as its flow reports them; 0 for anything else.
    static std::int32_t GetStoredMinerals(const Objects::WorldEntity& entity);
    /// The Minerals the job of a unit's first task still owes; 0 otherwise.
    static std::int32_t GetJobMineralsLeft(const Objects::WorldEntity& entity);
    /// A working structure's enabled flag; a unit is enabled unless stored; others are.
    static bool GetEnabled(const Objects::WorldEntity& entity);

    Cell location{0, 0};
    Cell nextTaskFocus{0, 0};
    std::int32_t health = 0;
    std::int32_t empDamageLevel = 0;
    std::int32_t storedMinerals = 0;
    std::int32_t jobMineralsLeft = 0;
    std::uint64_t taskListLength = 0;
    std::int32_t nextTaskMode = 0;
    bool enabled = false;
};

/// A unit's automation switched.
class ChangeAutomation final : public EntityEventT<ChangeAutomation> {
public:
    static constexpr const char* kindName = "ChangeAutomation";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    bool automatic = false; ///< Auto
};

/// An entity put to sleep or woken.
class ChangeSleep final : public EntityEventT<ChangeSleep> {
public:
    static constexpr const char* kindName = "ChangeSleep";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    bool sleep = false;
};

/// A cell of a choice list picked, perhaps deploying a unit.
class ChoiceIntersection final : public EntityEventT<ChoiceIntersection> {
public:
    static constexpr const char* kindName = "ChoiceIntersection";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    TUniqueID entityID{};      ///< the deployed unit; all zero: none
    std::int32_t directMode = 0;
    Cell location{0, 0};
};

/// A move or attack order.
class DirectToCommand final : public EntityEventT<DirectToCommand> {
public:
    static constexpr const char* kindName = "DirectToCommand";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    bool leftClick = false;
    bool detailedPath = false;
    std::int32_t directMode = 0;
    Array<Cell, Strategy::Primitive> waypoints;
};

/// A job order; the job travels as its serial form.
class JobCommand final : public EntityEventT<JobCommand> {
public:
    static constexpr const char* kindName = "JobCommand";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    std::uint32_t mobileTaskJob = 0;                      ///< the job's four-letter code, first letter lowest
    Array<unsigned char, Strategy::Primitive> jobPayload; ///< the serialised job
    Cell mobileTaskFocus = Cell::Invalid;                 ///< Cell::Invalid: no focus
};

/// A unit queued for production.
class NewEntityProduction final : public EntityEventT<NewEntityProduction, EntityProduction> {
public:
    static constexpr const char* kindName = "NewEntityProduction";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    std::int64_t mobileProducerProductionTaskAt = 0; ///< queue position; -1: at the end
    PureEntityDescriptor descriptor;
    TUniqueID entityID{}; ///< the unit to be built
};

/// A production item dropped; prototype only.
class DropEntityProduction final : public EntityEventT<DropEntityProduction, EntityProduction> {
public:
    static constexpr const char* kindName = "DropEntityProduction";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;
};

/// A plant's production item aborted by its player.
class ConstructionAbort final : public EntityEventT<ConstructionAbort> {
public:
    static constexpr const char* kindName = "ConstructionAbort";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    TUniqueID taskID{};
};

/// A working structure switched on or off.
class EnableStructure final : public EntityEventT<EnableStructure> {
public:
    static constexpr const char* kindName = "EnableStructure";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    bool doEnable = true;
};

/// An entity removed by its player.
class DestroyEntity final : public EntityEventT<DestroyEntity> {
public:
    static constexpr const char* kindName = "DestroyEntity";
    void Decode(const EventRecord& record) override;
    void Encode(EventRecord& record) const override;
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;

    std::int32_t type = 0; ///< Objects::RemovalType
};

/// Every order of a unit or tower dropped.
class ClearEntityCommands final : public EntitySignal<ClearEntityCommands> {
public:
    static constexpr const char* kindName = "ClearEntityCommands";
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;
};

/// The newest order of a unit or tower dropped.
class ClearLastEntityCommand final : public EntitySignal<ClearLastEntityCommand> {
public:
    static constexpr const char* kindName = "ClearLastEntityCommand";
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;
};

/// A mine's link to its deposits sampled again.
class RestoreCoreLink final : public EntitySignal<RestoreCoreLink> {
public:
    static constexpr const char* kindName = "RestoreCoreLink";
    void Execute(const std::shared_ptr<Objects::WorldEntity>& entity) override;
};

} // namespace Journal::Round
