// components.cpp - the component catalogue, its lookups and the combination rules.
#include "shared/objects/components.h"

#include <cmath>

#include "include/except/assert.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

// Shared fallback of the two name functions below, so the fatal reports that append such a name
// have readable text for a value without an enumerator.
constexpr const char* invalidEnumeration = "<Invalid Enumeration Value>";

using Component::Catalogue;
using Component::Turret;
using Component::VehicleBase;

// Resets the record before writing, so a kind's own assignments must come after this call or they
// are wiped. Whatever neither of them states stays at the Turret default, such as timeWeight 100
// or healthFactor 1.
void SetTurret(Turret& t, const char* name, const char* shortName, std::uint8_t id, std::int32_t cost,
               std::int32_t weight, float sight)
{
    t.Reset();
    t.name = name;
    t.shortName = shortName;
    t.id = id;
    t.cost = cost;
    t.weight = weight;
    t.sight = sight;
}

// Filled by position from the braced lists in InitComponentCatalogue. cost to health share one
// integer type, so reordering fields here without reordering the lists still compiles and swaps
// values silently.
struct ChassisValues {
    const char* name;
    const char* shortName;
    std::uint8_t id;
    std::int32_t cost;
    std::int32_t maxDrop;
    std::int32_t rangeBonus;
    std::int32_t workFactor;
    std::int32_t speed;
    std::int32_t loadCapacity;
    std::int32_t health;
    std::int32_t movementCost[4];
    std::uint8_t actionCostShift[5];
    VehicleBase::Requirement requirement;
    std::uint8_t waterCapable;
};

// Values written here without coming from v are common to all three chassis: timeWeight, maxClimb,
// turretHeight and refillsMovement.
void SetChassis(VehicleBase& b, const ChassisValues& v)
{
    b.Reset();
    b.name = v.name;
    b.shortName = v.shortName;
    b.id = v.id;
    b.cost = v.cost;
    b.timeWeight = 100;
    b.maxClimb = 1;
    b.maxDrop = v.maxDrop;
    // The product is taken in single precision: 0.18972.
    b.turretHeight = 0.4743f * 0.4f;
    b.rangeBonus = v.rangeBonus;
    b.workFactor = v.workFactor;
    b.speed = v.speed;
    b.loadCapacity = v.loadCapacity;
    b.health = v.health;
    b.refillsMovement = 0;
    // Copied element by element: movementCost is a plain array, which cannot be assigned whole,
    // and actionCostShift is a FixedArray filled from a plain one.
    for (int i = 0; i < 4; ++i)
        b.movementCost[i] = v.movementCost[i];
    for (int i = 0; i < 5; ++i)
        b.actionCostShift[i] = v.actionCostShift[i];
    b.requirement = v.requirement;
    b.waterCapable = v.waterCapable;
}

} // namespace

const char* TrajectoryTypeName(TrajectoryType type)
{
    switch (type) {
    case TrajectoryType::Artillery:
        return "Artillery";
    case TrajectoryType::Missile:
        return "Missile";
    case TrajectoryType::VerticalBeam:
        return "VerticalBeam";
    }
    return invalidEnumeration;
}

float EMPFalloff(float value, float floor, std::int32_t level)
{
    // Keeps the falloff from raising a value that is already at or below the floor: 0.5 with floor
    // 1 at level 1 would otherwise become 1 - 0.5 * 0.25 = 0.875.
    if (floor >= value)
        return value;
    // Only the part above the floor shrinks: 7 with floor 1 at level 2 gives 1 + 6 * 0.0625 =
    // 1.375.
    return floor + (value - floor) * IntPower(0.25f, level);
}

namespace Component {

const char* RequirementName(VehicleBase::Requirement requirement)
{
    switch (requirement) {
    case VehicleBase::Requirement::None:
        return "None";
    case VehicleBase::Requirement::AnyBlock:
        return "AnyBlock";
    case VehicleBase::Requirement::Water:
        return "Water";
    }
    return invalidEnumeration;
}

bool VehicleBase::StandsOnContent(std::uint8_t strongest, bool acceptWater, bool acceptClear) const
{
    switch (requirement) {
    case Requirement::None:
        return true;
    case Requirement::AnyBlock:
        // Support 3 or more is every content but the two liquids and Clear (codes from 13 on
        // rank as Unknown, the strongest ground).
        if (strongest == Grid::Content::Water)
            return waterCapable != 0 || acceptWater;
        // Has to come before the final Lava test, which would let Clear pass as solid ground.
        // acceptClear alone decides here.
        if (strongest == Grid::Content::Clear)
            return acceptClear;
        return strongest != Grid::Content::Lava;
    case Requirement::Water:
        if (strongest == Grid::Content::Clear)
            return acceptClear;
        // Neither waterCapable nor acceptWater is looked at: a chassis that needs water is refused
        // on solid ground whatever the caller accepts.
        return strongest == Grid::Content::Water;
    }
    return false; // an unknown requirement: CanStandOn reports it
}

bool VehicleBase::CanStandOn(const Grid::WorldData& world, const GridSetup<5>::CellIdI& location, bool acceptWater,
                             bool acceptClear) const
{
    // Sorts out the requirement before the world is read, so None costs no ground lookup and an
    // unknown value is reported instead of silently answered by StandsOnContent.
    switch (requirement) {
    case Requirement::None:
        return true; // the ground is not looked at
    case Requirement::AnyBlock:
    case Requirement::Water:
        break;
    default:
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, StringTemplate<char>("Unknown requirement ") +
                                                                     RequirementName(requirement)));
        return false;
    }
    Grid::Content weakest;
    Grid::Content strongest;
    // The weakest content is delivered by the call but plays no part: one solid content around the
    // location carries an AnyBlock chassis even beside Lava.
    world.GetGroundSupport(location, weakest, strongest);
    return StandsOnContent(strongest, acceptWater, acceptClear);
}

// Without an elevation to deliver, artillery is answered by the envelope test here, while the
// overload below calls ArtilleryCanHit, which also yields the angle.
bool Turret::CanHit(TrajectoryType type, float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target)
{
    switch (type) {
    case TrajectoryType::VerticalBeam: {
        // Needed only as an output argument. The answer is whether a beam layer exists, not which
        // one it is.
        std::int32_t layer;
        return source.GetBeamLayer(layer); // the beam strikes under the shooter, whatever the target
    }
    case TrajectoryType::Missile:
        return Trajectory::MissileCanHit(range, source, target);
    case TrajectoryType::Artillery:
        return Trajectory::ArtilleryInEnvelope(range, source, target);
    }
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, StringTemplate<char>("Incompatible trajectory type ") +
                                                                 TrajectoryTypeName(type)));
    return false;
}

bool Turret::CanHit(TrajectoryType type, float range, const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                    float& elevation)
{
    // Set before the switch so that beams, missiles and unknown kinds deliver 0 rather than the
    // caller's old value.
    elevation = 0.0f;
    switch (type) {
    case TrajectoryType::VerticalBeam: {
        std::int32_t layer;
        return source.GetBeamLayer(layer);
    }
    case TrajectoryType::Missile:
        return Trajectory::MissileCanHit(range, source, target);
    case TrajectoryType::Artillery:
        return Trajectory::ArtilleryCanHit(range, source, target, elevation);
    }
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, StringTemplate<char>("Incompatible trajectory type ") +
                                                                 TrajectoryTypeName(type)));
    return false;
}

TraceResult Turret::TraceTrajectory(TrajectoryType type, float range, const Grid::WorldData& knownWorld,
                                    const TrajectoryEndpoint& source, const TrajectoryEndpoint& target,
                                    TrajectoryPoints& points, Math::TVec3<float>& impactPoint,
                                    GridSetup<6>::CellIdI& impactCell, float& elevation)
{
    // The caller may reuse one buffer for many traces. For an unknown kind the path is then empty,
    // while impactPoint and impactCell keep what the caller passed in.
    points.Clear();
    elevation = 0.0f;
    switch (type) {
    case TrajectoryType::VerticalBeam:
        return Trajectory::TraceVerticalBeam(source, points, impactPoint, impactCell);
    case TrajectoryType::Missile:
        return Trajectory::TraceMissile(range, source, target, points, impactPoint, impactCell);
    case TrajectoryType::Artillery:
        // Only the arc takes knownWorld, because only it has an angle to choose.
        return Trajectory::TraceArtillery(range, knownWorld, source, target, points, impactPoint, impactCell, elevation);
    }
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, StringTemplate<char>("Incompatible trajectory type ") +
                                                                 TrajectoryTypeName(type)));
    return TraceNoPath;
}

Catalogue& GetCatalogue()
{
    // A function-local static is built once, on the first call, even with several threads calling.
    // The lists hold pointers into this object, so a copy of it would still point at the records
    // here.
    static Catalogue catalogue;
    return catalogue;
}

// Walks the list and not the records, so it finds nothing before InitComponentCatalogue or after
// ClearComponentLists. The result points into the catalogue and must not be freed.
const Turret* FindTurret(const StringTemplate<char>& name)
{
    const Catalogue& c = GetCatalogue();
    for (std::uint64_t i = 0; i < c.turrets.Count(); ++i)
        if (c.turrets[i]->name == name)
            return c.turrets[i];
    return nullptr;
}

// Works on the chassis list as FindTurret does on the tool list, with the same limits before
// set-up and after shutdown.
const VehicleBase* FindVehicleBase(const StringTemplate<char>& name)
{
    const Catalogue& c = GetCatalogue();
    for (std::uint64_t i = 0; i < c.vehicleBases.Count(); ++i)
        if (c.vehicleBases[i]->name == name)
            return c.vehicleBases[i];
    return nullptr;
}

// No separator is added; a space comes from the tool's shortName where wanted, so "Cat" and " EMP"
// give "Cat EMP". Two nulls give an empty text.
StringTemplate<char> CombinedTypeName(const VehicleBase* base, const Turret* tool)
{
    StringTemplate<char> text;
    if (base)
        text += base->shortName;
    if (tool)
        text += tool->shortName;
    return text;
}

std::int32_t CombinedCost(const VehicleBase* base, const Turret* tool)
{
    // A Cannon on a Hoverbase costs 40 + 15 = 55, a tower with the same tool 15.
    return (base ? base->cost : 0) + (tool ? tool->cost : 0);
}

std::int32_t CombinedMaxHealth(const VehicleBase& base, const Turret& tool)
{
    // A Hoverbase with Artillery has 4 * 1.5 = 6 health, a Heavy Base with a Cannon 12 * 2 = 24.
    return static_cast<std::int32_t>(static_cast<float>(base.health) * tool.healthFactor);
}

std::int32_t CombinedWorkRate(const VehicleBase* base, const Turret& tool, std::int32_t kind)
{
    // kind indexes the array unchecked and must be 0 to 4. A Mechanic repairs 10 per step alone
    // and 10 * 2 = 20 on a Heavy Base.
    return base ? tool.workRate[kind] * base->workFactor : tool.workRate[kind];
}

std::int32_t ActionCost(const VehicleBase& base, std::int32_t kind)
{
    // Each shift step halves the cost: digging has shift 2 on a Heavy Base, so 32 and four steps
    // per budget, but shift 1 on a Hoverbase, so 64 and two steps. Shift 0 uses the whole budget.
    return 128 >> base.actionCostShift[kind];
}

float CombinedSight(const VehicleBase* base, const Turret& tool)
{
    // A weapon gets the chassis bonus on its range instead. On a Catamaran Base, Radar sees 12 + 1
    // = 13, while a Cannon still sees 5 but reaches 6.
    if (!base || tool.shotsPerRound > 0)
        return tool.sight;
    return tool.sight + static_cast<float>(base->rangeBonus);
}

float CombinedAttackRange(const VehicleBase& base, const Turret& tool, std::int32_t empDamageLevel)
{
    // The bonus is added before the falloff and shrinks with it: Artillery on a Catamaran Base has
    // 1 + 7 = 8, at EMP level 1 then 1 + 7 * 0.25 = 2.75. A tool of range 0 on a chassis without
    // bonus stays at 0, being below the floor.
    return EMPFalloff(static_cast<float>(base.rangeBonus) + tool.range, 1.0f, empDamageLevel);
}

std::int32_t CombinedSpeed(const VehicleBase& base, const Turret& tool, std::int32_t empDamageLevel)
{
    const std::int32_t over = tool.weight - base.loadCapacity;
    // A negative excess is cut to 0, so spare capacity gives no extra speed. A Missile Launcher
    // (13) on a Heavy Base (10) is 3 over: 15 * 0.75^3 is about 6.33.
    float s = static_cast<float>(base.speed) * IntPower(0.75f, over > 0 ? over : 0);
    // Values up to 1 skip the EMP step, which would pull them up towards 1.
    if (s > 1.0f)
        s = 1.0f + (s - 1.0f) * IntPower(0.25f, empDamageLevel);
    // Rounding up keeps any positive speed at 1 or more: a Missile Launcher on a Hoverbase is 12
    // over, about 0.63, and still moves 1.
    return static_cast<std::int32_t>(std::ceil(s));
}

} // namespace Component

void InitComponentCatalogue()
{
    Catalogue& c = Component::GetCatalogue();

    // Kinds in the fixed fill order; each starts from the defaults.
    SetTurret(c.artillery, "Artillery", " Artillery", 4, 25, 3, 4.0f);
    c.artillery.timeWeight = 80;
    c.artillery.towerType = 47;
    c.artillery.healthFactor = 1.5f;
    c.artillery.damage = 7;
    c.artillery.shotsPerRound = 1;
    // The default is 1, so a weapon with free shots has to state 0; otherwise a shot would be
    // charged.
    c.artillery.ammunitionPerShot = 0;
    c.artillery.explosionRadius = 2.0f;
    c.artillery.range = 7.0f;

    SetTurret(c.missileLauncher, "Missile Launcher", " Launcher", 12, 40, 13, 4.0f);
    c.missileLauncher.timeWeight = 70;
    c.missileLauncher.towerType = 48;
    c.missileLauncher.healthFactor = 1.5f;
    c.missileLauncher.damage = 10;
    c.missileLauncher.shotsPerRound = 1;
    c.missileLauncher.ammunitionPerShot = 0;
    // Leaves the tool out of producibleTurrets in the loop below but keeps it in turrets, so
    // FindTurret still resolves its name.
    c.missileLauncher.notProducible = 1;
    c.missileLauncher.explosionRadius = 1.0f;
    // The one tool that departs from the default arc; Cannon and EMP keep
    // TrajectoryType::Artillery.
    c.missileLauncher.trajectory = TrajectoryType::Missile;
    c.missileLauncher.range = 8.0f;

    SetTurret(c.emp, "EMP", " EMP", 7, 100, 5, 3.0f);
    c.emp.timeWeight = 30;
    c.emp.towerType = 51;
    c.emp.ammunitionResource = 3; // Uranium
    c.emp.damage = 5;
    c.emp.shotsPerRound = 1;
    c.emp.ammunitionPerShot = 50;
    c.emp.empBlast = 1;
    c.emp.moveCancelsAttacks = 1;
    c.emp.explosionRadius = 3.0f;
    c.emp.range = 17.0f;

    SetTurret(c.bomb, "Bomb", "bomb", 8, 40, 5, 1.0f);
    // shotsPerRound stays 0, so the combination rules treat the Bomb as a non-weapon; its effect
    // is a work rate, doubled to 100 by a Heavy Base.
    c.bomb.workRate[WorkSelfDetonation] = 50;

    SetTurret(c.cannon, "Cannon", "tank", 5, 15, 3, 5.0f);
    c.cannon.towerType = 46;
    c.cannon.healthFactor = 2.0f;
    c.cannon.damage = 3;
    c.cannon.shotsPerRound = 2;
    c.cannon.ammunitionPerShot = 0;
    c.cannon.firesWhileMoving = 1;
    c.cannon.explosionRadius = 1.0f;
    c.cannon.range = 5.0f;

    SetTurret(c.radar, "Radar", "radar", 2, 10, 2, 12.0f);
    c.radar.towerType = 52;

    SetTurret(c.munitionTransporter, "Munition Transporter", " Ammo Truck", 14, 5, 4, 3.0f);

    SetTurret(c.mechanic, "Mechanic", "mechanic", 3, 30, 2, 3.0f);
    c.mechanic.towerType = 50;
    c.mechanic.workRate[WorkRepair] = 10;

    SetTurret(c.terraformer, "Terraformer", "former", 1, 40, 2, 4.0f);
    c.terraformer.workRate[WorkConstruction] = 10;
    c.terraformer.workRate[WorkBuilding] = 10;
    c.terraformer.workRate[WorkDigging] = 10;

    SetTurret(c.surveyor, "Surveyor", "surveyor", 6, 10, 1, 4.0f);
    c.surveyor.detectsResources = 1;

    using R = VehicleBase::Requirement;
    // The first inner list is the path cost for paved, Clear, Water and other ground, the second
    // the shifts in WorkKind order.
    SetChassis(c.hoverbase, {"Hoverbase", "Hover", 17, 40, -5, 0, 1, 20, 1, 4, {1, 2, 5, 4}, {0, 0, 0, 1, 1},
                             R::AnyBlock, 1});
    SetChassis(c.heavyBase, {"Heavy Base", "Heavy", 16, 80, -2, 0, 2, 15, 10, 12, {1, 3, 4, 4}, {0, 0, 0, 2, 2},
                             R::AnyBlock, 0});
    SetChassis(c.catamaranBase, {"Catamaran Base", "Cat", 18, 100, -2, 1, 2, 8, 15, 12, {10, 2, 1, 10},
                                 {0, 0, 0, 2, 2}, R::Water, 1});

    // The lists (invariant 1).
    const Turret* tools[] = {&c.radar, &c.cannon, &c.artillery, &c.missileLauncher, &c.emp,
                             &c.bomb,  &c.terraformer, &c.surveyor, &c.mechanic};
    // The order of the array is the order of both lists and differs from the fill order above. The
    // lists are not emptied first, so they must be empty on entry.
    for (const Turret* t : tools) {
        c.turrets.Append(t);
        if (t->notProducible == 0)
            c.producibleTurrets.Append(t);
    }
    c.vehicleBases.Append(&c.hoverbase);
    c.vehicleBases.Append(&c.heavyBase);
    c.vehicleBases.Append(&c.catamaranBase);
}

void ClearComponentLists()
{
    Catalogue& c = Component::GetCatalogue();
    // Records are left alone, so pointers held by units and towers stay valid. Only the lookups
    // stop finding anything, and a later fill starts without duplicates.
    c.turrets.Clear();
    c.producibleTurrets.Clear();
    c.vehicleBases.Clear();
}

} // namespace Objects
