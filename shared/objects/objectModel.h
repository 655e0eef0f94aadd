// objectModel.h - the global state of the object model: the placement grids, the lists of
// entities in the world, the structure and tower prototype lists; its one-time set-up, the
// emptying of the world between sessions and tests, the clean-up at shutdown, and the lookups
// of structure prototypes by type code and by type name.
//
// Promises:
//   1. Nothing here allocates during static initialisation: the grids get their slots on first
//      use (the set-up's log lines name their size), the lists start empty.
//   2. InitStatics runs once at start-up, after the grids exist: it fills the job blank list
//      first (once; the blanks stay until exit), then the structure prototype list
//      (twelve classes, then the Missile Launcher, Radar and Cannon towers: 15 entries in that
//      order) and the component lists, then calls InitStatic of every prototype in list order.
//   3. FlushScene drops every entity the world holds (lists, registry back to capacity 4, both
//      grids, the faction list, the Kelmite factions' list and slots) and makes a new Nexus faction; it calls no hook and signals no
//      removal. Prototypes and component lists stay. Flushing twice gives the same state.
//   4. The lookups answer an empty reference for code 0, the empty name and anything no
//      prototype matches (codes 47, 50 and 51 among them); names compare byte for byte.
// Main thread only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "include/string/str_class.h"
#include "shared/objects/structure.h"

namespace Objects {

class Tower;

/// One slot per coarse cell and layer: (layer + 16) x 10892 + cell index. Beside the slots, an
/// occupancy summary: one 32-bit word per cell whose bit L says that the slot of layer index L
/// holds something. The slots are read through operator[] and written only through Set and
/// Clear, which keep the summary in step (Occupancy, SummaryAgrees), so that the phases that
/// ask of many cells whether anything stands there read 43 KB of words instead of the slots.
template <class T> class CellEntityGrid {
public:
    static constexpr std::uint64_t stackCount = 10892; ///< coarse cells
    static constexpr std::uint64_t slotCount = 348544; ///< 10892 x 32
    static_assert(slotCount == stackCount * 32, "a summary word holds a cell's 32 layers");

    constexpr CellEntityGrid() = default;
    CellEntityGrid(const CellEntityGrid&) = delete;
    CellEntityGrid& operator=(const CellEntityGrid&) = delete;

    /// The slot of that index (below slotCount); allocates the slots on first use.
    const std::shared_ptr<T>& operator[](std::uint64_t index)
    {
        Create();
        return slots[index];
    }
    /// The slot of that index (below slotCount) holds value from now on (empty: nothing); the
    /// summary follows. Allocates the slots on first use.
    void Set(std::uint64_t index, std::shared_ptr<T> value)
    {
        Create();
        const std::uint32_t bit = std::uint32_t{1} << (index / stackCount);
        std::uint32_t& word = occupied[index % stackCount];
        word = value ? word | bit : word & ~bit;
        slots[index] = std::move(value);
    }
    /// Bit L (layer index 0..31) is set exactly when the slot L x 10892 + cell holds something;
    /// cell below stackCount. Only reads, as the slots' readers.
    std::uint32_t Occupancy(std::uint64_t cell) const { return occupied[cell]; }
    /// Allocates the empty slots unless they exist.
    void Create()
    {
        if (slots.empty())
            slots.resize(slotCount);
    }
    /// Every slot becomes empty, releasing what it held. Only the slots the summary names are
    /// visited (it names every slot that holds something): a clear costs the summary's words and
    /// the entities held, not the 348544 slots.
    void Clear()
    {
        if (!slots.empty())
            for (std::uint64_t cell = 0; cell < stackCount; ++cell)
                for (std::uint32_t word = occupied[cell]; word != 0; word &= word - 1)
                    slots[static_cast<std::uint64_t>(std::countr_zero(word)) * stackCount + cell].reset();
        occupied.fill(0);
    }
    /// No slot holds anything (read from the summary, which Set and Clear keep in step).
    bool IsEmpty() const
    {
        for (const std::uint32_t word : occupied)
            if (word != 0)
                return false;
        return true;
    }
    /// The summary says of every slot what the slot holds (the tests' check of the invariant).
    bool SummaryAgrees() const
    {
        for (std::uint64_t cell = 0; cell < stackCount; ++cell)
            for (std::uint64_t layer = 0; layer < 32; ++layer) {
                const bool held = !slots.empty() && slots[layer * stackCount + cell];
                if (held != ((occupied[cell] >> layer & 1u) != 0))
                    return false;
            }
        return true;
    }

private:
    std::vector<std::shared_ptr<T>> slots;          ///< empty until Create
    std::array<std::uint32_t, stackCount> occupied{}; ///< the summary, all clear while no slot holds anything
};

extern CellEntityGrid<WorldEntity> vehicleGrid; ///< the vehicles by their cell
extern CellEntityGrid<Structure> structureGrid; ///< the structures by their base cell

extern std::vector<std::shared_ptr<Structure>> structures;             ///< structures in the world
extern std::vector<std::shared_ptr<WorldEntity>> vehicles;             ///< mobile entities on the grid
extern std::vector<std::shared_ptr<WorldEntity>> storedMobileEntities; ///< mobile entities in hangars

/// Calls f with every entity that occupies the placement grid: the vehicles, then the
/// structures, each list in its order. f must not add to or remove from the lists; an empty f
/// throws std::bad_function_call.
void ForEachPlacedEntity(const std::function<void(const std::shared_ptr<WorldEntity>&)>& f);

/// Calls f with every vehicle of the world (the mobile entities on the grid), in list order; the
/// same rules for f.
inline void ForEachVehicle(const std::function<void(const std::shared_ptr<WorldEntity>&)>& f)
{
    if (!f)
        throw std::bad_function_call();
    for (const std::shared_ptr<WorldEntity>& v : vehicles)
        f(v);
}

/// Calls f with every mobile entity: the ones on the grid, then the stored ones, each list in
/// its order; the same rules for f.
inline void ForEachMobileEntity(const std::function<void(const std::shared_ptr<WorldEntity>&)>& f)
{
    ForEachVehicle(f);
    for (const std::shared_ptr<WorldEntity>& v : storedMobileEntities)
        f(v);
}

/// The structure prototype list (promise 2).
const std::vector<std::shared_ptr<Structure>>& StructurePrototypes();
/// The tower prototypes made by InitStatics.
const std::vector<std::shared_ptr<Tower>>& TowerPrototypes();

/// Appends count references to the structure prototype list, reserving room first (4 when the
/// list has none, doubled until count more fit).
void AppendStructurePrototypes(const std::shared_ptr<Structure>* references, std::uint64_t count);

/// The first prototype whose type code is code; empty for 0 and for an unknown code.
const std::shared_ptr<Structure>& FindStructurePrototype(std::uint8_t code);
/// The same, by value.
std::shared_ptr<Structure> GetStructurePrototype(std::uint8_t code);
/// The first prototype whose type name equals name byte for byte; empty for "" and for an
/// unknown name.
const std::shared_ptr<Structure>& FindStructurePrototypeByName(const StringTemplate<char>& name);
/// The same, by value.
std::shared_ptr<Structure> GetStructurePrototypeByName(const StringTemplate<char>& name);

/// The object model's set-up (promise 2).
void InitStatics();
/// Empties the world and recreates the Nexus faction (promise 3).
void FlushScene();
/// The clean-up at shutdown: empties structures, the structure prototype list and the
/// component lists.
void ClearStatics();

} // namespace Objects
