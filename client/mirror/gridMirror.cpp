// gridMirror.cpp - the client's ground updates (see gridMirror.h).
#include "client/mirror/gridMirror.h"

#include <array>
#include <map>
#include <vector>

#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Client {

namespace {

using Text = StringTemplate<char>;
using Known = std::array<std::uint8_t, Grid::Resource::cellCount>;

struct GridMirrorState {
    std::map<char, Known> known;                      ///< per resource code: coverage arrived
    std::array<bool, Kelmites::slotCount> refused{}; ///< per grid id: chunks refused until a first chunk
};

GridMirrorState& State()
{
    static GridMirrorState state;
    return state;
}

// A linear search for the first entry with this code; the pointer refers into Grid::resources
// itself, so writes through it change the shared coverage.
Grid::Resource* FindByCode(char code)
{
    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i)
        if (Grid::resources[i].code == code)
            return &Grid::resources[i];
    return nullptr;
}

} // namespace

bool UpdateResourceMap(char code, const Grid::TCellResourceCoverage* cells, std::uint64_t count)
{
    Grid::Resource* res = FindByCode(code);
    if (!WireCheck(res != nullptr, "Unable to locate resource type #" + Text(std::int64_t{code})))
        return false;
    // The whole list is checked before the first write. With the cells 5 and 10892, cell 5 is not
    // written either, so an update is applied whole or not at all.
    for (std::uint64_t i = 0; i < count; ++i)
        if (cells[i].stackID >= Grid::Resource::cellCount) // the text is built only for a refusal
            return WireCheck(false, "Coverage for the invalid cell " + Text(std::uint64_t{cells[i].stackID}));
    // An empty update still needs a known code, but creates no entry in the known table.
    if (count == 0)
        return true;
    // try_emplace keeps the flags of earlier updates for this code and starts a new code with
    // every cell unknown.
    Known& known = State().known.try_emplace(code, Known{}).first->second;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t cell = cells[i].stackID;
        // A cell listed twice keeps the coverage of its last entry.
        res->coverage[cell] = cells[i].coverage;
        known[cell] = 1;
        Grid::TFamilyState& family = Grid::Setup<5>::families[GridSetup<5>::FamilyOf(cell)];
        family.deltaPending = 1;
        family.changeTime = 0.0f;
    }
    return true;
}

bool IsCoverageKnown(char code, std::uint32_t cell)
{
    const auto it = State().known.find(code);
    // The index is tested before the array is read, so an out-of-range cell counts as unknown.
    return it != State().known.end() && cell < Grid::Resource::cellCount && it->second[cell] != 0;
}

bool HasStructureInColumn(const Grid::LCellIdI& location, std::uint32_t count, bool neighbours)
{
    // Heights below the grid start at slot 0 without shortening the band: the end is counted from
    // the clamped start. Height -3 gives slot 13.
    const std::int32_t start = location.height < -Grid::layerHalfRange ? 0 : location.height + Grid::layerHalfRange;
    // Summed in 64 bits so that a large count cannot overflow. Height 14 with count 5 starts at
    // slot 30 and ends at min(35, 32), which tests slots 30 and 31. A start of 32 or more leaves
    // the loop empty.
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{start} + count, Grid::CellStack::Range);
    const Grid::TLowColumns columns = Grid::LowColumns(location);
    // The centre column is the first entry of the list, so testing one column means testing the
    // centre alone.
    const std::uint32_t tested = neighbours ? columns.count : 1;
    for (std::uint32_t c = 0; c < tested; ++c) {
        const Grid::CellStack& column = Grid::world[columns.cell[c]];
        for (std::int64_t slot = start; slot < end; ++slot)
            if (column[static_cast<int>(slot)].structureCount > 0)
                return true;
    }
    return false;
}

void ClearKelmites(Kelmites::Faction& faction)
{
    // Every unit holds exactly its own entry (promise 3), so unsetting the units' entries empties
    // the map without filling its 5 MB of blocks; a map that disagrees is emptied whole.
    if (faction.kelmiteMap.Count() == faction.kelmites.Count()) {
        // The units are read here to find their map entries, so the unit list may be cleared only
        // after this loop.
        for (const Kelmites::Kelmite& unit : faction.kelmites)
            if (faction.kelmiteMap.Query(unit.Cell()))
                faction.kelmiteMap.Unset(unit.Cell());
    }
    // Reached with entries left when the counts disagreed or when some entry belonged to no unit.
    if (faction.kelmiteMap.Count() != 0)
        faction.kelmiteMap.Clear();
    faction.kelmites.Clear();
    QV_ASSERT_EQ(faction.kelmiteMap.ThoroughCount(), faction.kelmites.Count());
}

bool AppendKelmites(Kelmites::Faction& faction, const Kelmites::Kelmite::TCompactState* states, std::uint64_t count)
{
    // The two counts must agree on entry, because the list's length becomes the map value of the
    // next unit.
    QV_ASSERT_EQ(faction.kelmiteMap.Count(), faction.kelmites.Count());
    bool refused = false;
    for (std::uint64_t i = 0; i < count && !refused; ++i) {
        const Kelmites::Kelmite::TCompactState& s = states[i];
        // The location packs the fine cell above an 8-bit layer: 0x1205 is cell 18, layer 5.
        const Kelmites::CellIdU cell{s.location >> 8, s.location & 0xFFu};
        // The texts are built only for a refusal: this loop runs for every unit of every chunk.
        if (s.location >= Kelmites::Kelmite::validLocationEnd ||
            cell.layer >= static_cast<std::uint32_t>(Grid::CellStack::Range)) {
            WireCheck(false, "Kelmite unit at the invalid location " + Text(std::uint64_t{s.location}));
            refused = true;
            break;
        }
        // Finds a clash with units of earlier chunks as well as with records of this one, since
        // each accepted record is entered in the map at once.
        if (faction.kelmiteMap.Query(cell)) {
            WireCheck(false, "Two Kelmite units at " + Kelmites::CellText(cell));
            refused = true;
            break;
        }
        Kelmites::Kelmite unit;
        unit.energy = s.energy;
        unit.matter = s.matter;
        unit.state = s.state;
        unit.location = s.location;
        unit.flags = s.flags;
        // Read before Append, so it is the index the new unit gets: with 7 units present, the new
        // one is number 7.
        const auto n = static_cast<std::uint32_t>(faction.kelmites.Count());
        faction.kelmites.Append(unit);
        faction.kelmiteMap.Set(cell, n);
        // Reads the entry back to prove that the map stores and returns this index.
        const std::optional<std::uint32_t> at = faction.kelmiteMap.Query(cell);
        QV_ASSERT(at.has_value());
        QV_ASSERT_EQ(*at, n);
    }
    if (refused) {
        // The chunk goes whole; the units before it cannot be kept either, since the server's
        // indices count them all.
        ClearKelmites(faction);
        return false;
    }
    QV_ASSERT_EQ(faction.kelmiteMap.ThoroughCount(), faction.kelmites.Count());
    return true;
}

bool ApplyKelmiteChunk(Kelmites::Faction& faction, const Protocol::KelmiteChunk& chunk)
{
    // The grid id indexes the refused flags, so a faction without a Kelmite slot must not get
    // here.
    QV_ASSERT_LT(faction.gridID, Kelmites::slotCount);
    bool& refused = State().refused[faction.gridID];
    // A first chunk is taken even after a refusal; it is the one way, apart from the scene's
    // flush, to lift it.
    if (chunk.flags.value & Protocol::KelmiteChunk::firstChunk) {
        ClearKelmites(faction);
        refused = false;
    } else if (!WireCheck(!refused, "Kelmite chunk refused: its stream lost an earlier chunk")) {
        return false;
    }
    if (AppendKelmites(faction, chunk.states.pointer(), chunk.states.Count()))
        return true;
    // If the second chunk of a stream is bad, the third is refused although its own records may be
    // fine, because its units would get indices that start from 0 again.
    refused = true;
    return false;
}

void ClearGridMirror()
{
    // Coverage values and unit lists are left as they are; this resets just the bookkeeping of
    // this file.
    State().known.clear();
    State().refused.fill(false);
}

} // namespace Client
