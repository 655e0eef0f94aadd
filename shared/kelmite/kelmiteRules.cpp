// kelmiteRules.cpp - the fixed Kelmite rule tables and the support and exposure rules (see
// kelmiteRules.h).
#include "shared/kelmite/kelmiteRules.h"

#include "include/except/assert.h"
#include "shared/grid/grid_setup.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Kelmites {

namespace {

using Grid::Content;

/// Per content code: what one Consume leaves, and the matter it yields.
struct ConsumeRule {
    std::uint8_t degradesTo;
    std::uint8_t yield;
};

// The row number is the content code, so the rows must keep the order of the codes. Repeated
// Consumes walk down the table: Granite yields 10 and leaves Rock, Rock yields 7 and leaves Earth,
// Earth yields 1 and leaves Clear, 18 in all.
constexpr ConsumeRule consumeRules[Grid::CellStack::CompactCell::ContentCount] = {
    {Content::Unknown, 0},  // Unknown
    {Content::Rock, 10},    // Granite
    {Content::Clear, 1},    // Earth
    {Content::Earth, 2},    // Grass
    {Content::Earth, 7},    // Rock
    {Content::Earth, 3},    // Sand
    {Content::Clear, 0},    // Snow
    {Content::Rock, 10},    // Foundation
    {Content::Rock, 5},     // Road
    {Content::Lava, 0},     // Lava
    {Content::Kelmite, 0},  // Kelmite
    {Content::Water, 0},    // Water
    {Content::Clear, 0},    // Clear
};

} // namespace

std::uint8_t DegradedContent(std::uint8_t content)
{
    return content < Grid::CellStack::CompactCell::ContentCount ? consumeRules[content].degradesTo
                                                                 : std::uint8_t{Content::Unknown};
}

std::uint8_t ConsumeYield(std::uint8_t content)
{
    return content < Grid::CellStack::CompactCell::ContentCount ? consumeRules[content].yield : std::uint8_t{0};
}

bool HasTerrainSupport(const Grid::WorldData& store, const CellIdU& voxel)
{
    QV_ASSERT(voxel.stackID < Grid::fineCellCount && voxel.layer < Grid::CellStack::Range);
    // The store has no layer below 0, so this must return before layer - 1 is used as an index;
    // neighbours do not count here.
    if (voxel.layer == 0)
        return Supports(Grid::voxelBelow.content);
    const Grid::CellStack& column = store[voxel.stackID];
    if (Supports(column[static_cast<int>(voxel.layer) - 1].content))
        return true;
    const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.GetCell(voxel.stackID).neighbors;
    for (std::uint8_t k = 0; k < around.count; ++k) {
        const Grid::CellStack& beside = store[around.cell[k]];
        // A voxel at layer 5 needs the same neighbour solid at both 5 and 4; a lone block beside
        // it, or two halves from different neighbours, do not carry it.
        if (Supports(beside[static_cast<int>(voxel.layer)].content) &&
            Supports(beside[static_cast<int>(voxel.layer) - 1].content))
            return true;
    }
    return false;
}

void UpdateExposure(Kelmite& unit)
{
    const CellIdU cell = unit.Cell();
    const Grid::CellStack& column = Grid::world[cell.stackID];
    bool open = true;
    // At layer 31 the loop has no step and open stays true. Lava above closes the unit, although
    // Supports rejects it.
    for (std::uint32_t k = cell.layer + 1; open && k < static_cast<std::uint32_t>(Grid::CellStack::Range); ++k) {
        const std::uint8_t c = column[static_cast<int>(k)].content;
        open = c == Content::Water || c == Content::Clear;
    }
    if (open) {
        unit.flags |= Kelmite::openAboveBit;
        // The gain is added on each call, not only when the unit becomes open. At layer 20 it is
        // (400 >> 7) + 1 = 4, so an energy of 253 ends at 255.
        unit.energy = SaturatingAdd(unit.energy, ExposureGain(cell.layer));
    } else {
        // A closed unit loses the flag but keeps the energy it has gathered.
        unit.flags &= static_cast<std::uint8_t>(~Kelmite::openAboveBit);
    }
}

} // namespace Kelmites
