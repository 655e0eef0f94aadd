// worldEntity.h - the root classes of everything that stands in the world: the fields every
// entity carries, the ordered list of operations every class answers, names, sleeping, EMP
// damage, the private random generator and the entity's sight.
//
// BaseEntity is the root of world entities and of map markers; WorldEntity adds the owner, the
// state of one entity within the round and the change record by which the state broadcast learns
// what to send. Entities are always shared objects (std::make_shared): whoever keeps one holds a
// shared or weak reference, and an entity hands out shared references to itself.
//
// Invariants:
//   1. A new entity: location as given, a fresh non-nil id, identity frames, health -1, both
//      inserted flags false, not sleeping, time 0, EMP level 0, change flags 0 and change time the
//      most negative finite float; its random state is one seed of the seed source.
//   2. Every visible change sets its change flag bits and raises changeTime to the change's time
//      (never lowers it); only the state broadcast resets the pair. A NoteChange that sets
//      the first flag also puts the entity in NotedEntities.
//   3. empDamageLevel only rises (RaiseEMPDamage).
//   4. The numbered operations keep their order; other code names them by number (0 to 35 here,
//      structures and mobile entities continue from 36).
//   5. Random decisions about one entity draw from its own generator (NextRandom), so a world
//      replays with the same decisions once ReseedRandom has run.
// Everything runs on the main thread; the Kelmite workers only read entities while it waits.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/array.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/faction.h"
#include "shared/objects/matrix4.h"
#include "shared/objects/removalType.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class TurretBase;
class MobileEntityProducer;
class Hangar;
class Vehicle;
struct TrajectoryEndpoint;

/// Entity type codes: one byte per class, carried in messages, world files and the journal.
namespace TypeCode {
constexpr std::uint8_t Marker = 33; ///< not a world entity
constexpr std::uint8_t Vehicle = 34;
constexpr std::uint8_t Connector = 35;
constexpr std::uint8_t NexusPort = 36;
constexpr std::uint8_t Generator = 37;
constexpr std::uint8_t ReactorCore = 38;
constexpr std::uint8_t VehiclePlant = 39;
constexpr std::uint8_t Mine = 40;
constexpr std::uint8_t MunitionFactory = 41;
constexpr std::uint8_t FuelContainer = 42;
constexpr std::uint8_t MineralContainer = 43;
constexpr std::uint8_t UraniumStorage = 44;
constexpr std::uint8_t MunitionStorage = 45;
constexpr std::uint8_t CannonTower = 46;
constexpr std::uint8_t ArtilleryTower = 47;
constexpr std::uint8_t MissileTower = 48; ///< 49 is unused
constexpr std::uint8_t MechanicTower = 50;
constexpr std::uint8_t EMPTower = 51;
constexpr std::uint8_t RadarTower = 52;
constexpr std::uint8_t VehicleStore = 53;
} // namespace TypeCode

/// Change flag bits: what changed since the entity's state was last sent.
namespace ChangeFlag {
constexpr std::uint32_t Health = 0x1;          ///< damage or repair
constexpr std::uint32_t Moved = 0x2;           ///< moved on the grid, or checked out of storage
constexpr std::uint32_t Budgets = 0x4;         ///< movement, attack or work points left
constexpr std::uint32_t Queue = 0x8;           ///< task or production queue
constexpr std::uint32_t Store = 0x10;          ///< own resources, or the units in its hangar
constexpr std::uint32_t Enabled = 0x20;        ///< enabled state
constexpr std::uint32_t EMPDamage = 0x40;      ///< the EMP damage level rose
constexpr std::uint32_t GatheringPoint = 0x80; ///< gathering point set or unset
constexpr std::uint32_t Control = 0x100;       ///< Nexus Port control state
constexpr std::uint32_t ResourceFlow = 0x200;  ///< resource flow or sampled deposits
constexpr std::uint32_t Sleeping = 0x1000;     ///< sleeping state
} // namespace ChangeFlag

/// Root of world entities and markers: where it stands, who it is, its frame.
class BaseEntity {
public:
    /// Stores the location, identity frames and a new id.
    explicit BaseEntity(const GridSetup<5>::CellIdI& at);
    virtual ~BaseEntity() = default;
    BaseEntity(const BaseEntity&) = delete;
    BaseEntity& operator=(const BaseEntity&) = delete;

    /// 0. The display name of the entity's type.
    virtual StringTemplate<char> GetTypeName() const = 0;
    /// 1. The entity's type code (TypeCode).
    virtual std::uint8_t GetTypeCode() const = 0;

    GridSetup<5>::CellIdI location; ///< coarse cell and layer; a world entity's is written by SetLocation
    TUniqueID id;                   ///< identity; a construction or a world file may replace it before insertion
    Math::Matrix4 system;           ///< frame, local to world
    Math::Matrix4 systemInverse;    ///< inverse of system
};

/// Anything that stands in the world. Structures and mobile entities derive from it.
class WorldEntity : public BaseEntity, public Logging::IEntity, public std::enable_shared_from_this<WorldEntity> {
public:
    /// BaseEntity (location), then the initial values of invariant 1, keeping the owner.
    WorldEntity(const std::shared_ptr<Faction>& entityOwner, const GridSetup<5>::CellIdI& at);
    /// 2. Releases the owner and the self reference.
    ~WorldEntity() override;
    /// Moves the entity's location (nothing else): every write of a world entity's location goes
    /// through here, so the sight tables that list it follow it (seeingTable.h, promise 2).
    void SetLocation(const GridSetup<5>::CellIdI& at);

    // ---- the numbered operations (0 and 1 are BaseEntity's, 2 the destructor) ----

    /// 0. BaseEntity's, which also gives the game log the entity's type name.
    StringTemplate<char> GetTypeName() const override = 0;

    /// 3. Recomputes system and systemInverse from location.
    virtual void UpdateSystem() = 0;
    /// 4. Called by SetSleeping with notify; does nothing here.
    virtual void OnSleepingChanged(float& time);
    /// 5. 0.5 while sleeping, else 1.0.
    virtual float GetActivity() const;
    /// 6. max(1, GetCost() / 5), the division truncating.
    virtual std::int32_t GetMaxHealth() const;
    /// 7. The price in the build resource.
    virtual std::int32_t GetCost() const = 0;
    /// 8. Layers occupied upward from location: 1.
    virtual std::int32_t GetHeight() const;
    /// 9. Liquid is cleared from the whole coarse cell in every layer the entity occupies: true.
    virtual bool FillsWholeCell() const;
    /// 10. A new, not inserted entity of the same class for owner at location, coming into being
    /// at time.
    virtual std::shared_ptr<WorldEntity> Instantiate(const std::shared_ptr<Faction>& newOwner,
                                                     const GridSetup<5>::CellIdI& at, float time) const = 0;
    /// 11. Called by the removal (except into storage); does nothing here.
    virtual void OnRemoval(RemovalType type, float& time);
    /// 12. time + 0.001.
    virtual float OnConstructionFinished(float time);
    /// 13. Once per structure prototype at start-up; does nothing here.
    virtual void InitStatic();
    /// 14. 2.0.
    virtual float GetSightRange() const;
    /// 15. The tool part and its mount height above the cell; none here (mountHeight 0).
    virtual std::shared_ptr<TurretBase> GetTurret(float& mountHeight);
    /// 16. The same answer without modifying the entity.
    virtual std::shared_ptr<TurretBase> GetTurret(float& mountHeight) const;
    /// 17. Could the entity's tool hit target from the cell from? False without a tool.
    virtual bool CanHitCell(const GridSetup<5>::CellIdI& from, const TrajectoryEndpoint& target);
    /// 18. The same, also delivering the elevation of an artillery shot.
    virtual bool CanHitCell(const GridSetup<5>::CellIdI& from, const TrajectoryEndpoint& target, float& elevation);
    /// 19. A produced unit is fully paid: false.
    virtual bool HasProductReady() const;
    /// 20. Directs the entity (mode, waypoints, detailed path, left click); false when it cannot
    /// take the order.
    virtual bool DirectTo(std::int32_t mode, ArrayRef<GridSetup<5>::CellIdI> waypoints, bool detailedPath,
                          bool leftClick) = 0;
    virtual bool IsWorkingStructure() const; ///< 21. false
    virtual bool IsMobile() const;           ///< 22. false
    virtual bool IsTower() const;            ///< 23. false
    virtual bool IsVehicle() const;          ///< 24. false
    virtual bool IsStructure() const;        ///< 25. false
    /// 26. The producer part, or null.
    virtual MobileEntityProducer* AsMobileEntityProducer();
    /// 27. The hangar that can store the vehicle; none here.
    virtual std::shared_ptr<Hangar> GetHangarFor(const std::shared_ptr<Vehicle>& vehicle);
    virtual bool IsHangar() const;           ///< 28. false
    virtual bool IsIndestructible() const;   ///< 29. false
    virtual bool OffersSurfaceChoices() const; ///< 30. true
    /// 31. A fixed height for the deployment choices: none (false).
    virtual bool GetFixedChoiceHeight(std::int32_t& height) const;
    virtual bool IsSentry() const;           ///< 32. false
    /// 33. Adds the entity's sight sphere at location to its owner's visibility (signal: process
    /// at once; seen: optional list of foreign entities that became visible).
    virtual void RegisterSensory(const GridSetup<5>::CellIdI& at, float& time, bool signal, SeenList* seen);
    /// 34. Takes the entity's sight sphere at location away from its owner's visibility.
    virtual void UnregisterSensory(const GridSetup<5>::CellIdI& at, float& time, bool signal);
    /// 35. Registers at the current location, then unregisters at previous, both at the entity's
    /// own time, so the cells seen from both places stay visible throughout.
    virtual void MoveSensory(const GridSetup<5>::CellIdI& previous, bool signal, SeenList* seen);

    // ---- names ----

    /// GetTypeName, a blank and the short id; "<NULL>" for null.
    static StringTemplate<char> GetName(const WorldEntity* entity);
    /// The same for this entity.
    StringTemplate<char> GetName() const { return GetName(this); }
    /// GetTypeName, " '", the nice name of the id and "'"; "<NULL>" for null.
    static StringTemplate<char> GetDisplayName(const WorldEntity* entity);

    // ---- state ----

    /// Stores sleeping, sets change flag 0x1000, raises changeTime and logs; with notify, calls
    /// OnSleepingChanged. Nothing happens when the value is already set.
    void SetSleeping(bool value, float& time, bool notify);
    /// Raises the EMP damage level to level (the sight sphere shrinks with it); a level not above
    /// the current one changes nothing.
    void RaiseEMPDamage(std::int32_t level, float& time);
    /// value reduced towards floor by the EMP damage level: floor + (value - floor) x 0.25^level;
    /// value itself when floor >= value.
    float ApplyEMPFalloff(float value, float floor) const;
    /// Sets the given change flag bits and raises changeTime to time (invariant 2).
    void NoteChange(std::uint32_t flags, float time);
    /// What the owner holds of resource: the compound members' stored shares plus the
    /// compound's own store. The entity has an owner (asserted).
    std::int32_t GetOwnerResource(ResourceWithoutMunition resource) const;

    /// Advances the generator (state x 1103515245 + 12345) and answers bits 16 to 30: 0 to 32767.
    std::uint32_t NextRandom();
    /// Sets the generator to the CRC-32 of location, the first 8 bytes of the world id and the
    /// type code (17 bytes).
    void ReseedRandom();

    /// The tool part without the mount height.
    static std::shared_ptr<TurretBase> GetTurret(const std::shared_ptr<WorldEntity>& entity);

    // ---- what the game log reads ----
    TUniqueID GetID() const override { return id; }
    std::shared_ptr<const Logging::IFaction> GetOwner() const override { return owner; }
    StringTemplate<char> GetLocationText() const override { return location.ToString(); }

    // ---- fields, in order after BaseEntity's ----
    bool unstable = false;               ///< kept for the owner's view and the world files
    bool sleeping = false;               ///< changed only by SetSleeping
    float time = 0.0f;                   ///< the entity's own time within the round's animation
    std::uint32_t randomState;           ///< the private generator (NextRandom)
    std::shared_ptr<Faction> owner;      ///< the owning faction; the Nexus faction for neutral entities
    bool isInserted = false;             ///< in the world: registered, listed, booked; false in a hangar
    bool isInsertedIntoGrid = false;     ///< occupies its slot of the placement grid
    std::int32_t health = -1;            ///< health points; -1 outside the world
    std::int32_t empDamageLevel = 0;     ///< only rises (invariant 3)
    bool awaitsDeployment = false;       ///< an enabled working structure with a product ready
    float changeTime = -FLT_MAX;         ///< latest visible change this round (invariant 2)
    std::uint32_t changeFlags = 0;       ///< what changed since the last broadcast (ChangeFlag)

    // ---- the client's mirror only (the server leaves them as built) ----
    GridSetup<5>::CellIdI preAnimationLocation; ///< where the animation shows it; location outside an animation
    bool isOwnedByMe = false;            ///< belongs to the faction this client plays

private:
    /// The sight sphere at a location: centre on the cell's unit direction at the layer's radius,
    /// radius the sight range reduced by the EMP damage level towards 2.
    Sphere SensorySphere(const GridSetup<5>::CellIdI& at) const;
};

/// The entities whose change flags went from 0 to set (NoteChange) or that entered one of the
/// world's entity lists (NoteListEntry, from the world's insertions) since ForgetNotedEntities,
/// in that order and as often as it happened; by address only, so an entry may name an entity
/// that is gone. Every listed entity with change flags set is among them (invariant 2: only
/// NoteChange sets them) unless they overflowed (more than notedEntityLimit): the state
/// broadcast visits these alone. One list for the process and no lock: it has the owner of the
/// entities and the world's lists, the main thread. Its writers are NoteChange and the world's
/// insertions, its reader and only emptier the state broadcast, all game code, which runs on no
/// other thread (the transport's threads only queue messages; the pools' tasks of the terrain,
/// sight, liquids, Kelmite and world-file steps touch no entity). In a process without the
/// broadcast (the client) it fills to notedEntityLimit once and stays there.
const std::vector<const WorldEntity*>& NotedEntities();
/// Past notedEntityLimit entries the list stops growing and this is true until it is forgotten.
bool NotedEntitiesOverflowed();
/// Empties the list and clears the overflow.
void ForgetNotedEntities();
/// Notes that e entered one of the world's entity lists.
void NoteListEntry(const WorldEntity& e);
inline constexpr std::size_t notedEntityLimit = 4096; ///< beyond it a visit of every entity is cheaper

/// IntPower (x, n): 1 for n 0, x for n 1, otherwise IntPower (x, n / 2) squared and once more
/// multiplied by x when n is odd. n is not negative.
float IntPower(float x, std::int32_t n);

} // namespace Objects
