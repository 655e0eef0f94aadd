// liquidsScene.h - the frame of the liquids pass tests: the round scene's flat world (Granite
// below layer 0, Clear from layer 0 up, voxel index 16), liquids switched on, and fine cells
// picked by their distance from a start cell.
#pragma once

#include <cstdint>
#include <vector>

#include "server/rules/liquids.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/server/engine/roundScene.h"

namespace LiquidsTest {

using Grid::Content;
using RoundTest::Cell;
inline constexpr int ground = Grid::CellStack::HalfRange; ///< the first Clear voxel index

class LiquidsScene : public RoundTest::RoundScene {
public:
    int Lines() const { return TimingLines(); }

protected:
    LiquidsScene()
    {
        Settings::GetValues().simulateLiquids = true;
        ClearFamilyMarks();
    }
    static const BaseGrid::TNeighbors& Neighbours(std::uint32_t cell)
    {
        return Grid::Setup<6>::grid.GetCell(cell).neighbors;
    }
    static bool Adjacent(std::uint32_t a, std::uint32_t b)
    {
        const BaseGrid::TNeighbors& n = Neighbours(a);
        for (std::uint8_t k = 0; k < n.count; ++k)
            if (n.cell[k] == b)
                return true;
        return false;
    }
    /// A neighbour of a neighbour of cell that is not beside it.
    static std::uint32_t TwoAway(std::uint32_t cell)
    {
        const std::uint32_t next = Neighbours(cell).cell[0];
        const BaseGrid::TNeighbors& n = Neighbours(next);
        for (std::uint8_t k = 0; k < n.count; ++k)
            if (n.cell[k] != cell && !Adjacent(cell, n.cell[k]))
                return n.cell[k];
        ADD_FAILURE() << "no cell two away";
        return cell;
    }
    static void ClearFamilyMarks()
    {
        for (auto& f : Grid::Setup<6>::families)
            f.deltaPending = 0;
        for (auto& f : Grid::Setup<5>::families)
            f.deltaPending = 0;
    }
    static int MarkedFamilies()
    {
        int n = 0;
        for (const auto& f : Grid::Setup<6>::families)
            n += f.deltaPending ? 1 : 0;
        return n;
    }
    static std::uint8_t At(std::uint32_t cell, int voxel) { return Grid::world[cell][voxel].content; }
    static void Put(std::uint32_t cell, int voxel, Content content) { Grid::world[cell][voxel].content = content; }
    int TimingLines() const
    {
        int n = 0;
        for (const auto& r : log.records)
            n += r.text.rfind("Time needed to process water: ", 0) == 0 ? 1 : 0;
        return n;
    }
};

} // namespace LiquidsTest
