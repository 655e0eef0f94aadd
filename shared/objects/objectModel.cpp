// objectModel.cpp - set-up, scene flush, clean-up and prototype lookups of the object model (see
// objectModel.h).
#include "shared/objects/objectModel.h"

#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/jobs.h"
#include "shared/objects/paths.h"
#include "shared/objects/structures.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

// Holds the object model's shared world state and its prototype lists, and sets them up and
// empties them. InitStatics fills the structure prototype list through AppendStructurePrototypes
// and then initialises its entries, so the Find and Get lookups match nothing before it has run.
// Those lookups scan that one list from the front. FlushScene empties the world lists, grids and
// factions for another session and leaves the prototypes alone, while ClearStatics drops the
// structure prototype list itself.
CellEntityGrid<WorldEntity> vehicleGrid;
CellEntityGrid<Structure> structureGrid;

std::vector<std::shared_ptr<Structure>> structures;
std::vector<std::shared_ptr<WorldEntity>> vehicles;
std::vector<std::shared_ptr<WorldEntity>> storedMobileEntities;

namespace {

using Text = StringTemplate<char>;

std::vector<std::shared_ptr<Structure>> structurePrototypes;
std::vector<std::shared_ptr<Tower>> towerPrototypes;

// The Find lookups return by reference, so a miss needs an empty reference that outlives the call.
const std::shared_ptr<Structure> none;

/// The size the set-up reports for a grid: one shared reference (16 bytes) per slot.
template <class T> std::uint64_t GridBytes(const CellEntityGrid<T>&)
{
    // Counts the slots alone, without the occupancy words: 348544 x 16 = 5576704 bytes.
    return CellEntityGrid<T>::slotCount * 16u;
}

} // namespace

const std::vector<std::shared_ptr<Structure>>& StructurePrototypes()
{
    return structurePrototypes;
}

const std::vector<std::shared_ptr<Tower>>& TowerPrototypes()
{
    return towerPrototypes;
}

// references must not point into the prototype list itself, since reserve may move its entries
// before they are copied.
void AppendStructurePrototypes(const std::shared_ptr<Structure>* references, std::uint64_t count)
{
    std::uint64_t capacity = structurePrototypes.capacity();
    if (capacity == 0)
        capacity = 4;
    // With nothing reserved yet, twelve entries take the capacity through 4 and 8 to 16; three
    // more then fit without another move.
    while (capacity < structurePrototypes.size() + count)
        capacity *= 2;
    structurePrototypes.reserve(capacity);
    for (std::uint64_t i = 0; i < count; ++i)
        structurePrototypes.push_back(references[i]);
}

// The result refers to the list's own entry, so a later append or ClearStatics can leave it
// dangling. GetStructurePrototype returns a copy, which keeps the prototype alive.
const std::shared_ptr<Structure>& FindStructurePrototype(std::uint8_t code)
{
    if (code == 0)
        return none;
    for (const std::shared_ptr<Structure>& p : structurePrototypes)
        if (p->GetTypeCode() == code)
            return p;
    return none;
}

std::shared_ptr<Structure> GetStructurePrototype(std::uint8_t code)
{
    return FindStructurePrototype(code);
}

const std::shared_ptr<Structure>& FindStructurePrototypeByName(const StringTemplate<char>& name)
{
    if (name.IsEmpty())
        return none;
    for (const std::shared_ptr<Structure>& p : structurePrototypes)
        if (p->GetTypeName() == name)
            return p;
    return none;
}

std::shared_ptr<Structure> GetStructurePrototypeByName(const StringTemplate<char>& name)
{
    return FindStructurePrototypeByName(name);
}

void InitStatics()
{
    VehicleJob::InitJobPrototypes();
    vehicleGrid.Create();
    structureGrid.Create();
    constexpr Logging::MessageType measurement{Logging::Severity::PerformanceMeasurement, 0};
    Logging::Log(measurement, "Vehicle grid of " + Text(GridBytes(vehicleGrid)) + " bytes allocated");
    Logging::Log(measurement, "Structure grid of " + Text(GridBytes(structureGrid)) + " bytes allocated");

    const std::vector<std::shared_ptr<Structure>> classes = NonTowerPrototypes();
    AppendStructurePrototypes(classes.data(), classes.size());

    Component::Catalogue& catalogue = Component::GetCatalogue();
    for (const Component::Turret* tool : {&catalogue.missileLauncher, &catalogue.radar, &catalogue.cannon})
        towerPrototypes.push_back(std::make_shared<Tower>(PrototypeTag{}, *tool));
    // The copy turns the Tower references into Structure references, as the append needs; both
    // lists share the same objects.
    const std::vector<std::shared_ptr<Structure>> towers(towerPrototypes.begin(), towerPrototypes.end());
    AppendStructurePrototypes(towers.data(), towers.size());

    Logging::Log(Logging::MessageType{Logging::Severity::Debug, 0}, "Structure static setup");
    InitComponentCatalogue();
    // Waits until the towers are in the list, so that InitStatic reaches them as well as the other
    // classes.
    for (const std::shared_ptr<Structure>& p : structurePrototypes)
        p->InitStatic();
    InitPathHeuristic();
}

void ForEachPlacedEntity(const std::function<void(const std::shared_ptr<WorldEntity>&)>& f)
{
    // Tested up front so that an empty f throws even when both lists are empty.
    if (!f)
        throw std::bad_function_call();
    for (const std::shared_ptr<WorldEntity>& v : vehicles)
        f(v);
    // A structure is passed as a temporary WorldEntity reference, so f must copy it to keep it
    // after the call.
    for (const std::shared_ptr<Structure>& s : structures)
        f(s);
}

void FlushScene()
{
    Logging::Log(Logging::MessageType{Logging::Severity::Uncommon, 0}, "Flushing scene data");
    storedMobileEntities.clear();
    vehicles.clear();
    structures.clear();
    idMap.Clear();
    vehicleGrid.Clear();
    structureGrid.Clear();
    // A seen entity holds its owner, so two factions that see each other's units would keep each
    // other alive past the flush: their sight tables are emptied first.
    auto forgetSeen = [](Faction& faction) {
        if (!faction.sight)
            return;
        faction.sight->seeingReferences.Clear();
        faction.sight->gainedVisualAt.Clear();
        faction.sight->lostVisualAt.Clear();
    };
    if (Faction::nexus)
        forgetSeen(*Faction::nexus);
    // The locked reference keeps a listed faction alive while its tables are emptied; one that has
    // already gone is skipped.
    for (const std::weak_ptr<Faction>& listed : factions)
        if (const std::shared_ptr<Faction> faction = listed.lock())
            forgetSeen(*faction);
    for (const std::shared_ptr<Kelmites::Faction>& faction : Kelmites::factions)
        if (faction)
            forgetSeen(*faction);
    factions.clear();
    Kelmites::factions.clear();
    // The slots go too: a slot kept past the flush would stay taken in the next session.
    for (std::shared_ptr<Kelmites::Faction>& slot : Kelmites::factionSlots)
        slot.reset();
    Faction::CreateNexus();
}

void ClearStatics()
{
    structures.clear();
    structurePrototypes.clear();
    ClearComponentLists();
}

} // namespace Objects
