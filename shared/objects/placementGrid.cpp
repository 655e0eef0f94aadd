// placementGrid.cpp - the placement tables' queries, writers and checks (see placementGrid.h) and
// their quick lookups (see placementLookups.h).
#include "shared/objects/placementGrid.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {
namespace {

using Text = StringTemplate<char>;

// The stride between layers in both tables: a layer's slots lie side by side, so a slot divided by
// this gives the layer index and the remainder gives the stack. Stack 5 at height 0 is slot 16 x
// 10892 + 5 = 174277.
constexpr std::uint64_t stackCount = GridSetup<5>::CellCount;
constexpr std::int32_t placementGridLowest = -Grid::CellStack::HalfRange;     ///< -16
constexpr std::int32_t placementGridHighest = Grid::CellStack::HalfRange - 1; ///< 15

// Counts successful insertions and removals in both tables together. A slot written directly
// through CellEntityGrid::Set is not counted.
std::uint64_t placementWrites = 0; ///< the writers' count (PlacementWrites)

/// The record of every slot write: its text is built only when the record goes somewhere.
constexpr Logging::MessageType placementGridCommonRecord{Logging::Severity::Common, 0};

// The caller has already built the text when this runs, so it serves the rare records; the record
// of every slot write goes through LogEntityLazily instead.
void LogPlacement(const WorldEntity* entity, Logging::Severity severity, const Text& text)
{
    Logging::LogEntity(Logging::MessageType{severity, 0}, entity, text);
}

/// The report of a failed slot assertion (promise 1). Both forms name the vehicle table: the
/// report has always read so, whichever table is indexed.
[[gnu::cold, gnu::noinline]] void SlotOutOfRange(std::uint64_t rs)
{
    const Text report = "(rs)<(vehicleGrid.GetLength()) (with rs='" + Text(rs) + "' and vehicleGrid.GetLength()='" +
                        Text(gridSlotCount) + "') evaluates to false";
    QV_FATAL(report.c_str());
}

/// The slot assertion of both forms (promise 1).
inline void AssertSlot(std::uint64_t rs)
{
    // The slot is unsigned, so this one comparison also rejects a value that wrapped below zero.
    if (rs < gridSlotCount) [[likely]]
        return;
    SlotOutOfRange(rs);
}

const BaseGrid::TNeighbors& Neighbours(std::uint32_t stackID)
{
    return Grid::Setup<5>::grid.GetCell(stackID).neighbors;
}

/// The cell of a slot: stackID = slot mod 10892, height = slot / 10892 - 16.
Cell CellOfSlot(std::uint64_t slot)
{
    // The inverse of CellToGridIndex for cells inside the column: slot 174277 gives stack 5 and
    // layer index 16, which is height 0.
    return Cell{static_cast<std::uint32_t>(slot % stackCount), static_cast<std::int32_t>(slot / stackCount) - 16};
}

// Enters object only if its flag is clear, the location is valid and the slot is empty. The flag
// and the slot change together at the end, so a refused insertion leaves both as they were.
template <class T> void Insert(CellEntityGrid<T>& grid, const Cell& location, const std::shared_ptr<T>& object)
{
    QV_ASSERT(!object->isInsertedIntoGrid);
    Grid::AssertIsValid(location);
    const std::uint64_t at = CellToGridIndex(location);
    const std::shared_ptr<T>& slot = grid[at];
    // An occupied slot is never overwritten: the log names both entities with the locations they
    // hold themselves, which may differ from the slot asked for, and the fatal report follows.
    if (slot) {
        const Text occupant = slot->GetName();
        Logging::Log(Logging::MessageType{Logging::Severity::SystemFatal, 0},
                     "Trying to register " + object->GetName() + "(@" + object->location.ToString() + ") at " +
                         location.ToString() + ": Cell occupied by " + occupant + "(@" + slot->location.ToString() +
                         ")");
        const Text report = "!grid[at] (with grid[at]->GetName()='" + occupant + "', location.ToString()='" +
                            location.ToString() + "', and object->GetName()='" + object->GetName() +
                            "') evaluates to false";
        QV_FATAL(report.c_str());
        return;
    }
    Logging::LogEntityLazily(placementGridCommonRecord, object.get(),
                             [&] { return "Inserted into grid location " + Text(at) + "/" + location.ToString(); });
    // Set is used rather than a plain slot assignment because NothingBasedAt and NothingBasedIn
    // read the occupancy summary and never look at the slots.
    grid.Set(at, object);
    ++placementWrites;
    // Insert demands this flag clear and Remove demands it set, so an entity going through these
    // two holds at most one slot at a time, whichever table it is in.
    object->isInsertedIntoGrid = true;
}

// Empties the slot only when it holds this very object. The object is still used after the slot is
// emptied, to clear its flag, so the caller passes a pointer of its own that keeps the entity
// alive.
template <class T> void Remove(CellEntityGrid<T>& grid, const Cell& location, const std::shared_ptr<T>& object)
{
    QV_ASSERT(object->isInsertedIntoGrid);
    const std::uint64_t index = CellToGridIndex(location);
    const std::shared_ptr<T>& slot = grid[index];
    // Pointers are compared, not ids: another object with the same id counts as a mismatch and is
    // reported below as a clone.
    if (slot != object) {
        // Only the failure path walks the table: it makes the report name the true place.
        constexpr std::uint64_t InvalidIndex = ~std::uint64_t{0};
        // All bits set can never be a real slot, since slots end at 348543, so it marks "not
        // found" for both searches.
        std::uint64_t foundAt = InvalidIndex;
        std::uint64_t cloneAt = InvalidIndex;
        for (std::uint64_t i = 0; i < gridSlotCount; ++i) {
            const std::shared_ptr<T>& held = grid[i];
            if (!held)
                continue;
            // The same pointer gives the true slot, which must be unique; a different object with
            // the same id is a clone, and of several clones the last one met is reported.
            if (held == object) {
                QV_ASSERT(foundAt == InvalidIndex);
                foundAt = i;
            } else if (held->id == object->id) {
                cloneAt = i;
            }
        }
        // This record is attached to the entity that wrongly sits in the slot, so its own log
        // shows the mix-up too; an empty slot has nobody to attach it to.
        if (slot)
            LogPlacement(slot.get(), Logging::Severity::NonFatalError, "Found instead of " + object->GetName());
        Text suffix;
        if (cloneAt != InvalidIndex)
            suffix = " {found clone (" + grid[cloneAt]->GetName() + ") at " + CellOfSlot(cloneAt).ToString() + "}";
        const Text head = "Trying to remove " + object->GetName() + " from location " + Text(index) + "/" +
                          location.ToString() + ", but object ";
        const Text report = foundAt == InvalidIndex
                                ? head + "is not mapped in the grid" + suffix
                                : head + "resides in " + Text(foundAt) + "/" + CellOfSlot(foundAt).ToString() + suffix;
        QV_FATAL(report.c_str());
        return;
    }
    Logging::LogEntityLazily(placementGridCommonRecord, object.get(),
                             [&] { return "Removed from grid location " + Text(index) + "/" + location.ToString(); });
    grid.Set(index, nullptr);
    ++placementWrites;
    object->isInsertedIntoGrid = false;
}

/// The voxel of column at layer for the acceptance test of FindSurfaceHeight: below the column
/// the planet core, above it an open voxel.
const Grid::CellStack::CompactCell& CompactVoxelAt(std::uint32_t column, std::int32_t layer)
{
    if (layer < placementGridLowest)
        return Grid::voxelBelow;
    if (layer > placementGridHighest)
        return Grid::voxelAbove;
    // Heights -16 to 15 become voxel indices 0 to 31. The two tests above keep the index inside
    // the column.
    return Grid::world[column][layer + Grid::CellStack::HalfRange];
}

// The voxel must be Clear and may carry a structure count of at most one; a count of two or more
// closes it.
bool OpenForSurface(std::uint32_t column, std::int32_t layer)
{
    const Grid::CellStack::CompactCell& v = CompactVoxelAt(column, layer);
    return v.content == Grid::CellStack::CompactCell::Clear && v.structureCount <= 1;
}

bool InOpenEMPZone(std::uint32_t stackID)
{
    // One shared bit between the stack's corner flags and the mask is enough; the flags need not
    // match the whole mask.
    return (Grid::Setup<5>::grid.GetCell(stackID).cornerFlags & Game::empZoneMask) != 0;
}

} // namespace

std::uint64_t CellToGridIndex(const Cell& cell)
{
    // The height is tested before the cast because a negative sum would become a huge unsigned
    // number. Height -20 gives layer 0 like -16 does, while height 16 gives layer 32, whose first
    // slot 348544 already fails the assertion.
    const std::uint64_t layer = cell.height < placementGridLowest ? 0 : static_cast<std::uint64_t>(cell.height + 16);
    const std::uint64_t rs = layer * stackCount + cell.stackID;
    AssertSlot(rs);
    return rs;
}

std::uint64_t CellToGridIndex(std::uint32_t stackID, std::uint32_t layer)
{
    // Widening before the multiplication keeps a wild layer from wrapping into range: in 32 bits
    // layer 394324 with stack 0 would come out as slot 9712 and pass the assertion.
    const std::uint64_t rs = std::uint64_t{layer} * stackCount + stackID;
    AssertSlot(rs);
    return rs;
}

std::shared_ptr<Structure> GetStructure(const Cell& cell)
{
    // The test must precede the index, which would fail its assertion from height 16 on. Nothing
    // is tested at the lower end: a height below -16 reads the slot of layer -16.
    if (cell.height > placementGridHighest)
        return nullptr;
    return structureGrid[CellToGridIndex(cell)];
}

std::shared_ptr<Structure> GetStructure(std::uint32_t stackID, std::uint32_t layer)
{
    if (layer >= 32)
        return nullptr;
    return structureGrid[CellToGridIndex(stackID, layer)];
}

std::shared_ptr<WorldEntity> GetVehicle(const Cell& cell)
{
    return vehicleGrid[CellToGridIndex(cell)];
}

std::shared_ptr<WorldEntity> GetVehicle(std::uint32_t stackID, std::uint32_t layer)
{
    if (layer > 31)
        return nullptr;
    return vehicleGrid[CellToGridIndex(stackID, layer)];
}

std::shared_ptr<WorldEntity> GetEntityAt(const Cell& cell)
{
    if (cell.height >= 16)
        return nullptr;
    // Both tables share the same slot numbering, so one index and one bounds check serve both
    // lookups. A vehicle standing on the same slot as a structure hides the structure.
    const std::uint64_t at = CellToGridIndex(cell);
    if (const std::shared_ptr<WorldEntity>& vehicle = vehicleGrid[at])
        return vehicle;
    return structureGrid[at];
}

WorldEntity* PeekEntityAt(const Cell& cell)
{
    if (cell.height >= 16)
        return nullptr;
    const std::uint64_t at = CellToGridIndex(cell);
    if (WorldEntity* vehicle = vehicleGrid[at].get())
        return vehicle;
    return structureGrid[at].get();
}

// Looks only at the two tables, not at the terrain; CollectDeployCells therefore asks
// Grid::world.IsClear as well. A Connector does not end the test, as a vehicle in the same cell
// still blocks.
bool NothingBlockingHere(const Cell& cell)
{
    if (cell.height > placementGridHighest)
        return false;
    const std::uint64_t at = CellToGridIndex(cell);
    const std::shared_ptr<Structure>& structure = structureGrid[at];
    if (structure && structure->GetTypeCode() != TypeCode::Connector)
        return false; // connectors never block
    return !vehicleGrid[at];
}

bool IsCellEmpty(const Cell& cell)
{
    // GetVehicle has no height test, so the height must be at most 15: at 16 GetStructure answers
    // empty and GetVehicle then fails the slot assertion.
    return !GetStructure(cell) && !GetVehicle(cell);
}

bool IsCellFreeForVehicle(const Cell& cell, const WorldEntity& vehicle)
{
    const std::shared_ptr<WorldEntity> occupant = GetVehicle(cell);
    if (!occupant || occupant.get() == &vehicle)
        return true;
    // A vehicle without an owner has no faction whose sight could be asked, and finds every cell
    // free.
    return !vehicle.owner || !vehicle.owner->IsVisibleAt(occupant, vehicle.changeTime);
}

void CollectNearbyStructures(const Faction* owner, bool anyFaction, const Cell& cell, NearbyStructures& list)
{
    // Entries of the previous use are released first; otherwise those past the new count would
    // keep their structures alive as long as the list exists.
    for (std::uint32_t i = 0; i < list.count; ++i)
        list.entries[i].reset();
    list.count = 0;
    const BaseGrid::TNeighbors& n = Neighbours(cell.stackID);
    // Both ends are clamped, so the range is never empty: height 15 gives layers 14 to 15, and a
    // height of 20 still gives layer 15 alone.
    const std::int32_t from = std::clamp(cell.height - 1, placementGridLowest, placementGridHighest);
    const std::int32_t to = std::clamp(cell.height + 1, placementGridLowest, placementGridHighest);
    for (std::int32_t layer = from; layer <= to; ++layer) {
        for (std::uint8_t k = 0; k < n.count; ++k) {
            std::shared_ptr<Structure> s = GetStructure(Cell{n.cell[k], layer});
            // The owner comparison is by pointer, so a null owner matches structures that have no
            // owner.
            if (s && (anyFaction || s->ConnectsToAnyFaction() || s->owner.get() == owner)) {
                QV_ASSERT_LT(list.count, NearbyStructures::capacity);
                list.entries[list.count++] = std::move(s);
            }
        }
    }
}

void CollectDeployCells(const Structure& structure, const Component::VehicleBase* chassis, std::vector<Choice>& cells)
{
    cells.clear();
    static const Component::VehicleBase noChassis; // stands anywhere, neither climbs nor drops
    const Component::VehicleBase& base = chassis ? *chassis : noChassis;
    const Cell b = structure.location;
    const std::int32_t height = structure.GetHeight();
    // The limits are forced to straddle zero, so the structure's base layer always passes the
    // climb and drop test. With maxClimb 1 and maxDrop -1 beside a structure of height 2, the
    // offsets -1, 0 and 1 pass while 2 and 3 are skipped.
    const std::int32_t up = std::max(0, base.maxClimb);
    const std::int32_t down = std::min(0, base.maxDrop);
    const BaseGrid::TNeighbors& n = Neighbours(b.stackID);
    for (std::int32_t i = -1; i <= height + 1; ++i) {
        const std::int32_t h = b.height + i;
        if (h < placementGridLowest || h > placementGridHighest)
            continue;
        if ((i < 0 && i < down) || (i >= 0 && i > up))
            continue;
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const std::uint32_t stack = n.cell[k];
            bool open = true;
            // The offset is -1 here, so this tests one cell: the neighbour stack at the
            // structure's base layer, through which the unit passes on its way down.
            if (i < 0) // the way down beside the structure must be open
                for (std::int32_t layer = h + 1; open && layer <= b.height; ++layer)
                    open = Grid::world.IsClear(Cell{stack, layer});
            // This runs on the structure's own stack, from the first layer above it up to the
            // target layer. With base 3 and height 2, target layer 4 tests nothing, 5 tests layer
            // 5, and 6 tests layers 5 and 6.
            if (i > 0) // the way up over the structure's top must be open
                for (std::int32_t layer = b.height + height; open && layer <= h; ++layer)
                    open = Grid::world.IsClear(Cell{b.stackID, layer});
            if (!open)
                continue;
            const Cell at{stack, h};
            if (!Grid::world.IsClear(at) || !NothingBlockingHere(at))
                continue;
            // The ground is the cell directly below the target. The chassis decides whether it
            // bears the unit, so the same cell may serve one chassis and not another.
            if (!base.CanStandOn(Grid::world, Cell{stack, h - 1}, false, false))
                continue;
            if (!InOpenEMPZone(stack))
                continue;
            cells.push_back(Choice{at, 0});
        }
    }
}

// Finds one layer that suits the centre column and its neighbours together. Each column may raise
// the candidate, the raised candidate is offered to the others again, and the result counts only
// if every column is open there.
std::int32_t FindSurfaceHeight(const Cell& cell, bool waterIsGround)
{
    const Grid::TLowColumns columns = Grid::LowColumns(cell);
    const auto surface = [&](std::uint32_t column, std::int32_t start) {
        return static_cast<std::int32_t>(Grid::CellStack::FindSurfaceHeight(Grid::world[column], start, waterIsGround));
    };
    const auto overNeighbours = [&](std::int32_t r) {
        // The search in a neighbour starts no lower than cell.height even if the centre's surface
        // lies below it, and taking the maximum means the candidate never falls.
        for (std::uint32_t k = 1; k < columns.count; ++k)
            r = std::max(r, surface(columns.cell[k], std::max(r, cell.height)));
        return r;
    };
    std::int32_t r = overNeighbours(surface(columns.cell[0], cell.height));
    // Repeats until a full round raises nothing. If the centre gives 2 and a neighbour 4, the
    // centre is searched again from 4; if that raises it to 5, the neighbours must be asked once
    // more from 5.
    for (;;) {
        const std::int32_t before = r;
        r = std::max(r, surface(columns.cell[0], std::max(r, cell.height)));
        r = overNeighbours(r);
        if (r == before)
            break;
    }
    // A column whose own surface is lower can still be blocked at the common layer, hence this
    // last test. When the candidate is already noOpenLayer, either exit returns that same value.
    for (std::uint32_t k = 0; k < columns.count; ++k)
        if (!OpenForSurface(columns.cell[k], r))
            return Grid::CellStack::noOpenLayer;
    return r;
}

// The four public overloads fix the table's entity type and leave the work to the templates above,
// so both tables follow the same rules.
void InsertIntoGrid(CellEntityGrid<WorldEntity>& grid, const Cell& location, const std::shared_ptr<WorldEntity>& entity)
{
    Insert(grid, location, entity);
}

void InsertIntoGrid(CellEntityGrid<Structure>& grid, const Cell& location, const std::shared_ptr<Structure>& entity)
{
    Insert(grid, location, entity);
}

void RemoveFromGrid(CellEntityGrid<WorldEntity>& grid, const Cell& location, const std::shared_ptr<WorldEntity>& entity)
{
    Remove(grid, location, entity);
}

void RemoveFromGrid(CellEntityGrid<Structure>& grid, const Cell& location, const std::shared_ptr<Structure>& entity)
{
    Remove(grid, location, entity);
}

// Goes from the lists to the tables: a slot holding an entity that is in neither list is not
// noticed. It stops at the first mismatch, vehicles before structures.
void VerifyGrid()
{
    for (const std::shared_ptr<WorldEntity>& v : vehicles) {
        if (GetVehicle(v->location) != v) {
            const Text report =
                "GetVehicle((*v)->location) == *v (with (*v)->location.ToString()='" + v->location.ToString() +
                "') evaluates to false";
            QV_FATAL(report.c_str());
            return;
        }
    }
    for (const std::shared_ptr<Structure>& s : structures) {
        if (GetStructure(s->location) != s) {
            const Text report =
                "GetStructure((*s)->location) == *s (with (*s)->location.ToString()='" + s->location.ToString() +
                "') evaluates to false";
            QV_FATAL(report.c_str());
            return;
        }
    }
}

// Works in two passes over the same cells: all structures are signalled before the first vehicle
// is placed again. TerrainChangeFindsNoEntity tests the same neighbourhood, so a change of range
// here has to be made there too.
void HandleTerrainChange(const Cell& cell, float time, const WorldEntity* except)
{
    const BaseGrid::TNeighbors& n = Neighbours(cell.stackID);
    const auto signalAround = [&](std::uint32_t stack) {
        for (std::int32_t layer = cell.height - 1; layer <= cell.height + 1; ++layer) {
            // Layers outside the column are skipped, not clamped: CellToGridIndex would count
            // layer -17 as -16, and the structure on -16 would be signalled twice.
            if (layer < placementGridLowest || layer > placementGridHighest)
                continue;
            const std::shared_ptr<Structure> s = GetStructure(Cell{stack, layer});
            if (!s || s.get() == except)
                continue;
            NearbyStructures nearby;
            // The list is gathered around the structure's own location and by its own owner, not
            // around the changed cell.
            CollectNearbyStructures(s->owner.get(), s->ConnectsToAnyFaction(), s->location, nearby);
            // A fresh copy for each structure, so nothing the call does to its time reaches the
            // next one.
            float t = time;
            s->SignalEnvironmentChange(nearby, t);
        }
    };
    signalAround(cell.stackID);
    for (std::uint8_t k = 0; k < n.count; ++k)
        signalAround(n.cell[k]);

    // Then every vehicle there gets room, water under a naval chassis, and is placed again, so
    // one that lost its ground falls and one whose cell was filled gets it cleared.
    const auto placeAround = [&](std::uint32_t stack) {
        // Layers run upwards, so a vehicle that falls within its stack lands on a layer already
        // visited and is not handled a second time there.
        for (std::int32_t layer = cell.height - 1; layer <= cell.height + 1; ++layer) {
            if (layer < placementGridLowest || layer > placementGridHighest)
                continue;
            // The table holds WorldEntity pointers; whatever is not a Vehicle is left out by the
            // cast. The copy also keeps the vehicle alive while it is placed again or removed.
            const std::shared_ptr<Vehicle> v = std::dynamic_pointer_cast<Vehicle>(GetVehicle(Cell{stack, layer}));
            if (!v || v.get() == except)
                continue;
            // Terrain comes first, since the placement below judges the cell as it then stands:
            // the vehicle's own cell is cleared, then the one beneath a naval chassis becomes
            // Water. A record is written only when the call answers true.
            if (Grid::ClearLowCell(v->location, time))
                LogPlacement(v.get(), Logging::Severity::Common, "Cleared terrain to make space for vehicle");
            if (v->chassis->requirement == Component::VehicleBase::Requirement::Water &&
                Grid::SetLowCellContent(Cell{v->location.stackID, v->location.height - 1},
                                        Grid::CellStack::CompactCell::Water, time))
                LogPlacement(v.get(), Logging::Severity::Common, "Cleared terrain to make water for naval vehicle");
            MobilePlacementResult result = MobilePlacementResult::PlacementOkay;
            v->PlaceExactlyAt(result, v->location, 0.0f, time, true, true, false);
            // It fell further than its chassis bears: the caller of the placement destroys it,
            // as the stepping does with a unit that lost its ground.
            if (result == MobilePlacementResult::PlacementFailedMobileDestroyed && v->isInserted) {
                float t = v->time;
                // This is not the three-argument template above, which only empties a slot. The
                // time is the vehicle's own, read after the placement, not the time of the terrain
                // change.
                Remove(v, RemovalType::UncontrolledExplosion, t, false, false);
            }
        }
    };
    placeAround(cell.stackID);
    for (std::uint8_t k = 0; k < n.count; ++k)
        placeAround(n.cell[k]);
}

// Two equal readings mean that neither InsertIntoGrid nor RemoveFromGrid changed a table in
// between, so a result derived from the tables can be checked for age without comparing slots.
std::uint64_t PlacementWrites()
{
    return placementWrites;
}

namespace {

/// The layers of cell (below stackCount) that either placement table holds something on.
std::uint32_t OccupiedLayers(std::uint64_t cell)
{
    // Bit n stands for height n - 16, so something at height 0 sets bit 16. The two words are
    // merged, and a set bit does not tell which table it came from.
    return vehicleGrid.Occupancy(cell) | structureGrid.Occupancy(cell);
}

} // namespace

std::uint32_t LayersBasedOn(std::uint32_t stackID)
{
    QV_ASSERT_LT(stackID, stackCount);
    return OccupiedLayers(stackID);
}

bool NothingBasedAt(std::uint32_t stackID, std::int32_t height)
{
    if (height < placementGridLowest || height > placementGridHighest)
        return true;
    // The slot's own cell and layer: a stack past the last one names a slot of another layer,
    // as the slot arithmetic always did.
    const std::uint64_t at = CellToGridIndex(Cell{stackID, height});
    // Stack 10892 at height 0 is slot 185164, which splits into stack 0 and layer 17, the slot a
    // direct lookup would read.
    const std::uint64_t cell = at % stackCount;
    return (OccupiedLayers(cell) >> (at / stackCount) & 1u) == 0;
}

bool NothingBasedIn(std::uint32_t stackID, std::int32_t fromHeight, std::int32_t toHeight)
{
    const std::int32_t from = std::max(fromHeight, placementGridLowest);
    const std::int32_t to = std::min(toHeight, placementGridHighest);
    // A range that is reversed or lies wholly outside the column holds nothing. This comes before
    // the stack is looked at, so such a range never reaches an assertion.
    if (from > to)
        return true;
    if (stackID >= stackCount) [[unlikely]] {
        // The height by height answers, with their slot assertion.
        for (std::int32_t height = from; height <= to; ++height)
            if (!NothingBasedAt(stackID, height))
                return false;
        return true;
    }
    const std::uint32_t span = static_cast<std::uint32_t>(to - from) + 1; // 1..32
    // Shifting a 32-bit value by 32 is undefined, so the full column gets its mask directly.
    // Heights -1 to 1 give span 3, ones 7 and, shifted by 15, the bits 15 to 17.
    const std::uint32_t ones = span == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << span) - 1;
    const std::uint32_t layers = ones << (from - placementGridLowest);
    return (OccupiedLayers(stackID) & layers) == 0;
}

// A cheap test by occupancy bits alone: true means HandleTerrainChange would find nobody to signal
// or place. False promises no work, because the only entity found may be the one that call is told
// to except.
bool TerrainChangeFindsNoEntity(const Cell& cell)
{
    if (!NothingBasedIn(cell.stackID, cell.height - 1, cell.height + 1))
        return false;
    const BaseGrid::TNeighbors& n = Neighbours(cell.stackID);
    for (std::uint8_t k = 0; k < n.count; ++k)
        if (!NothingBasedIn(n.cell[k], cell.height - 1, cell.height + 1))
            return false;
    return true;
}

} // namespace Objects
