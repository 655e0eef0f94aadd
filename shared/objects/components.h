// components.h - the fixed catalogue of unit components: ten tools, three chassis, the lookup
// lists over them, the standing rule of a chassis and the rules that combine a unit's values.
//
// Purpose: every mobile unit is a chassis (Component::VehicleBase) carrying a tool
// (Component::Turret); towers carry a tool alone. Units and towers point at these records and
// never copy them; world files and the journal name them by their long name.
//
// Promises:
//   - InitComponentCatalogue, called once by the object model's set-up before any prototype or
//     unit exists, fills every record (defaults, then the kind's own values, kinds in a fixed
//     order) and appends to the three lists. It is not idempotent: a second call appends again.
//     ClearComponentLists (the shutdown's) empties the lists; the records stay.
//   - FindTurret / FindVehicleBase: the first list entry whose long name equals the text byte for
//     byte; null for anything else (the caller reports unknown names from files).
//   - After the set-up the records and lists are read-only and may be read from any thread.
//
// Invariants:
//   1. The tool list holds Radar, Cannon, Artillery, Missile Launcher, EMP, Bomb, Terraformer,
//      Surveyor, Mechanic (in that order); the producible list is the same without the tools
//      whose notProducible is nonzero; the chassis list holds Hoverbase, Heavy Base, Catamaran
//      Base. The Munition Transporter record is in no list, so no lookup returns it.
//   2. Nothing is built during static initialisation: the records live in one object built on
//      first use of GetCatalogue.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/string/str_class.h"
#include "shared/grid/cell_id.h"
#include "shared/objects/trajectory.h"

namespace Grid {
class WorldData;
}

namespace Objects {

/// Kind of flight path of a shot; stored as a signed 32-bit value.
enum class TrajectoryType : std::int32_t {
    Artillery = 0,    ///< ballistic arc
    Missile = 1,      ///< straight line
    VerticalBeam = 2, ///< beam down onto the surface under the shooter
};

/// "Artillery", "Missile", "VerticalBeam"; "<Invalid Enumeration Value>" for anything else.
const char* TrajectoryTypeName(TrajectoryType type);

/// The EMP falloff of a value towards a floor at an EMP damage level: the value when
/// floor >= value, else floor + (value - floor) * 0.25^level (IntPower, as the entities' falloff).
float EMPFalloff(float value, float floor, std::int32_t level);

/// Work kinds: the index of Turret::workRate and VehicleBase::actionCostShift.
enum WorkKind : std::int32_t {
    WorkConstruction = 0,    ///< Construct
    WorkSelfDetonation = 1,  ///< SelfDetonate
    WorkRepair = 2,          ///< RepairJob
    WorkBuilding = 3,        ///< roads, walls, the building mode of terrain alteration
    WorkDigging = 4,         ///< digging, clearing, sequences, other terrain alteration
};
inline constexpr std::int32_t WorkKindCount = 5; ///< work kinds 0 to 4

namespace Component {

/// A tool: weapon or working tool. Field order and defaults as the catalogue states them.
struct Turret {
    StringTemplate<char> name;               ///< long name: the lookup key of files and the journal
    StringTemplate<char> shortName;          ///< the tool's part of a vehicle's type name
    std::uint8_t id = 0;                     ///< identifier in messages and records
    std::int32_t cost = 0;                   ///< price in Minerals
    std::int32_t timeWeight = 100;           ///< weight of one attack in the attack ordering
    std::uint8_t towerType = 0;              ///< type code of a tower with this tool; 0: none
    float healthFactor = 1.0f;               ///< multiplier of the chassis health
    std::int32_t ammunitionResource = 1;     ///< resource index paid per shot (Minerals)
    std::int32_t workRate[WorkKindCount] = {}; ///< work per job step, by work kind
    std::int32_t weight = 0;                 ///< load put on the chassis
    std::int32_t damage = 0;                 ///< explosion damage; EMP level for empBlast tools
    std::int32_t shotsPerRound = 0;          ///< 0: not a weapon
    std::int32_t ammunitionPerShot = 1;      ///< amount of ammunitionResource per shot
    std::uint8_t firesWhileMoving = 0;       ///< moving and attacking share no allowance
    std::uint8_t empBlast = 0;               ///< the shot ends in an EMP blast
    std::uint8_t detectsResources = 0;       ///< reveals deposits within sight
    std::uint8_t moveCancelsAttacks = 0;     ///< a completed step ends the round's attacks
    std::int32_t notProducible = 0;          ///< nonzero: plants may not produce it
    float explosionRadius = 0.0f;            ///< truncated when the explosion is made
    TrajectoryType trajectory = TrajectoryType::Artillery; ///< flight path of a shot
    float range = 0.0f;                      ///< attack range before the chassis bonus
    float sight = 0.0f;                      ///< sight radius of the tool

    /// Can a shot of this kind with range R reach target from source? Unknown kinds are a fatal
    /// report. See trajectory.h.
    static bool CanHit(TrajectoryType type, float range, const TrajectoryEndpoint& source,
                       const TrajectoryEndpoint& target);
    /// The same, also delivering the artillery elevation in radians (0 otherwise or when none).
    static bool CanHit(TrajectoryType type, float range, const TrajectoryEndpoint& source,
                       const TrajectoryEndpoint& target, float& elevation);
    /// Traces a shot: empties points and sets elevation 0 first; the angle of an artillery shot
    /// is chosen by the known world, the flight is tested against the true world (Grid::world).
    /// Unknown kinds are a fatal report; the result is then TraceNoPath.
    static TraceResult TraceTrajectory(TrajectoryType type, float range, const Grid::WorldData& knownWorld,
                                       const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                                       TrajectoryPoints& points, Math::TVec3<float>& impactPoint,
                                       GridSetup<6>::CellIdI& impactCell, float& elevation);

    /// Returns the record to its default values (every field as in the member initialisers).
    void Reset() { *this = Turret(); }
};

/// A chassis.
struct VehicleBase {
    /// What ground the chassis needs; stored as a signed 32-bit value.
    enum class Requirement : std::int32_t {
        None = 0,     ///< stands anywhere
        AnyBlock = 1, ///< solid ground (water too when waterCapable)
        Water = 2,    ///< water only
    };

    StringTemplate<char> name;          ///< long name: the lookup key
    StringTemplate<char> shortName;     ///< the chassis part of a vehicle's type name
    std::uint8_t id = 0;                ///< identifier in messages and journal records
    std::int32_t cost = 0;              ///< price in Minerals
    std::int32_t timeWeight = 100;      ///< weight of one motion step in the motion ordering
    std::int32_t maxClimb = 0;          ///< largest upward layer change of a path step
    std::int32_t maxDrop = 0;           ///< largest downward layer change of a path step (negative)
    float turretHeight = 0.0f;          ///< height of the tool above the cell, for line of fire
    std::int32_t rangeBonus = 0;        ///< added to range, and to sight of a non-weapon tool
    std::int32_t workFactor = 0;        ///< multiplier of the tool's work rates
    std::int32_t speed = 0;             ///< movement points per round before load and EMP
    std::int32_t loadCapacity = 0;      ///< tool weight carried without slowing down
    std::int32_t health = 0;            ///< base health, times the tool's healthFactor
    std::uint8_t refillsMovement = 0;   ///< movement share refilled every round
    std::int32_t movementCost[4] = {};  ///< path cost by ground: paved, Clear, Water, other
    FixedArray<std::uint8_t, 5> actionCostShift; ///< per work kind: a job step costs 128 >> shift
    Requirement requirement = Requirement::None; ///< what ground the chassis needs
    std::uint8_t waterCapable = 0;      ///< water carries it under AnyBlock; set down on water

    /// May this chassis stand on the ground voxel at location (callers pass the layer below the
    /// unit) of the world view (the true world or a faction's known world)? None needs no ground;
    /// otherwise the strongest content around the location decides (StandsOnContent). An
    /// unknown requirement is a fatal report naming it; the answer is then false.
    bool CanStandOn(const Grid::WorldData& world, const GridSetup<5>::CellIdI& location, bool acceptWater,
                    bool acceptClear) const;

    /// The standing rule for a given strongest ground content (the content with the highest
    /// support value around the location): what CanStandOn decides once it has read the ground.
    bool StandsOnContent(std::uint8_t strongestContent, bool acceptWater, bool acceptClear) const;

    /// CanStandOn for a caller that reads the ground its own way: strongest() answers the
    /// strongest content around location and is called only where the rule looks at it (an
    /// unknown requirement goes to CanStandOn, which reports it).
    template <class ReadStrongest>
    bool CanStandOnGround(const Grid::WorldData& world, const GridSetup<5>::CellIdI& location, ReadStrongest&& strongest,
                          bool acceptWater, bool acceptClear) const
    {
        if (requirement == Requirement::None)
            return true; // the ground is not looked at
        if (requirement != Requirement::AnyBlock && requirement != Requirement::Water)
            return CanStandOn(world, location, acceptWater, acceptClear);
        return StandsOnContent(strongest(), acceptWater, acceptClear);
    }

    /// Returns the record to its default values.
    void Reset() { *this = VehicleBase(); }
};

/// "None", "AnyBlock", "Water"; "<Invalid Enumeration Value>" for anything else.
const char* RequirementName(VehicleBase::Requirement requirement);

/// The thirteen records and the three lists (invariants 1 and 2).
struct Catalogue {
    // Tools, in the fill order of InitComponentCatalogue.
    Turret artillery;
    Turret missileLauncher;
    Turret emp;
    Turret bomb;
    Turret cannon;
    Turret radar;
    Turret munitionTransporter; ///< filled but in no list
    Turret mechanic;
    Turret terraformer;
    Turret surveyor;
    // Chassis.
    VehicleBase hoverbase;
    VehicleBase heavyBase;
    VehicleBase catamaranBase;

    Container::BasicBuffer<const Turret*> turrets;            ///< the tool list
    Container::BasicBuffer<const Turret*> producibleTurrets;  ///< tools that plants may produce
    Container::BasicBuffer<const VehicleBase*> vehicleBases;  ///< the chassis list
};

/// The catalogue object, built (with default records and empty lists) on first use.
Catalogue& GetCatalogue();

/// The first record of the tool list whose long name equals name byte for byte; null otherwise.
const Turret* FindTurret(const StringTemplate<char>& name);
/// The first record of the chassis list whose long name equals name byte for byte; null otherwise.
const VehicleBase* FindVehicleBase(const StringTemplate<char>& name);

// ---- combination rules: a vehicle is a chassis and a tool; a unit without chassis passes null ----

/// Chassis shortName followed directly by the tool's ("Hovertank", "Heavy Artillery").
StringTemplate<char> CombinedTypeName(const VehicleBase* base, const Turret* tool);
/// Chassis cost + tool cost; a missing component counts 0.
std::int32_t CombinedCost(const VehicleBase* base, const Turret* tool);
/// float(chassis health) * tool healthFactor, truncated toward zero.
std::int32_t CombinedMaxHealth(const VehicleBase& base, const Turret& tool);
/// Tool workRate[kind] * chassis workFactor; the tool's rate alone without a chassis.
std::int32_t CombinedWorkRate(const VehicleBase* base, const Turret& tool, std::int32_t kind);
/// 128 >> chassis actionCostShift[kind]: what one job step of that kind costs of the budget of 128.
std::int32_t ActionCost(const VehicleBase& base, std::int32_t kind);
/// Tool sight + (0 for a weapon, else the chassis rangeBonus); the tool's sight without a chassis.
float CombinedSight(const VehicleBase* base, const Turret& tool);
/// EMP falloff of float(chassis rangeBonus) + tool range towards 1.0 at the unit's EMP level.
float CombinedAttackRange(const VehicleBase& base, const Turret& tool, std::int32_t empDamageLevel);
/// Movement points per round: chassis speed * 0.75^max(0, weight - loadCapacity), above 1 pulled
/// towards 1 by 0.25^empDamageLevel, rounded up.
std::int32_t CombinedSpeed(const VehicleBase& base, const Turret& tool, std::int32_t empDamageLevel);

} // namespace Component

/// Fills the catalogue (see Promises); called once by the object model's set-up.
void InitComponentCatalogue();
/// Empties the three lists (the shutdown of the object model's statics); the records stay.
void ClearComponentLists();

} // namespace Objects
