// grid_setups.h - the process-wide grids: both setups, their cell geometry and family state.
//
// Grid::Setup<5> (also Grid::LowSetup) wraps the coarse grid of game locations, Grid::Setup<6>
// the fine grid of terrain voxels and visibility. Each setup adds the change state of the 41
// families, the grid's mesh vertices and one bounding box per family of the family's shell
// between radius 28.8 and 51.2. Grid::low.cells and Grid::high.cells hold one geometry record
// per coarse and per fine cell; Grid::highToLow the coarse cells of every fine cell.
//
// Invariants:
//   1. Family f covers one contiguous range on each grid: family 0 is cells 0 to 971 (coarse) or
//      0 to 1961 (fine); family f >= 1 starts at 972 + 248 (f - 1) or 1962 + 1040 (f - 1) and
//      has 248 or 1040 cells. The family byte of every cell record agrees.
//   2. Until a change is recorded every family is pending (deltaPending 1) with change time 0.
//   3. After Create the geometry (grid, cells, boxes, vertices) is read-only; the fine setup's
//      mesh vertices are released by Create, the coarse setup's kept.
// Lifecycle: empty statics (no work before main) -> Setup<N>::Create, once, on the thread that
// starts the program and before any other thread reads the grids -> read-only geometry; only
// the family states change afterwards, on the main thread or in per-family parallel loops that
// each touch their own family.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/math/vector.h"
#include "shared/grid/base_grid.h"
#include "shared/grid/grid_setup.h"
#include "shared/grid/meshing.h"
#include "shared/grid/net_cell.h"

namespace Grid {

/// Change state of one family in one setup.
struct TFamilyState {
    std::uint8_t deltaPending = 1; ///< 1 when the family's voxels changed since the world-delta sender last sent it
    float changeTime = 0.0f;       ///< animation time of the family's last change; 0 for changes without time
};

/// Axis-aligned box: minX, maxX, minY, maxY, minZ, maxZ.
struct TFamilyBox {
    float minX, maxX, minY, maxY, minZ, maxZ;
};

/// One geometry record per cell of a grid, by cell index.
struct TNetCellMap {
    BaseGrid::NetCells cells; ///< empty until the grid's setup is created
};

extern TNetCellMap low;  ///< 10892 coarse records after Setup<5>::Create
extern TNetCellMap high; ///< 43562 fine records after Setup<6>::Create

/// The coarse cells a fine cell belongs to; 0xFFFFFFFF is none.
struct THighToLowCell {
    std::uint32_t first = 0xFFFFFFFFu;  ///< the coarse cell, or the smaller of two
    std::uint32_t second = 0xFFFFFFFFu; ///< the larger of two coarse cells
};

/// One record per fine cell once start-up fills it; empty before.
extern Array<THighToLowCell, Strategy::Primitive> highToLow;

/// The setup of the grid of exponent N (5 coarse, 6 fine): static members only.
template <unsigned N> class Setup {
public:
    using GridType = GridSetup<N>; ///< the wrapped grid

    /// A volume of this grid's voxels, one element per cell of a walk.
    struct TVolumeDescriptor {
        /// Layer indices fromLayer to toLayer - 1 (0 to 32, layer + 16) of cell stack; an
        /// element with fromLayer = toLayer = 0 covers nothing.
        struct TStack {
            std::uint32_t stack;
            std::int32_t fromLayer;
            std::int32_t toLayer;
        };
    };

    static inline TFamilyState families[BaseGrid::NumFamilies]; ///< invariant 2
    static inline GridType grid;                                ///< the grid
    static inline BaseGrid::CellVertices vertices;              ///< mesh vertices (invariant 3)
    static inline TFamilyBox shellBoxes[BaseGrid::NumFamilies]; ///< zero until Create

    /// Creates the grid, meshes it into vertices and the grid's net cells (low or high), and
    /// computes the family shell boxes; the fine setup then releases its mesh vertices.
    static void Create();

    /// The geometry records of this grid: Grid::low for N = 5, Grid::high for N = 6.
    static TNetCellMap& NetCells() { return N == 5 ? low : high; }

    /// First cell of a family (invariant 1).
    static constexpr std::uint32_t FamilyFirstCell(std::uint32_t family)
    {
        return family == 0 ? 0 : GridType::firstFaceCell + (family - 1) * GridType::halfFace;
    }
    /// Cells of a family (invariant 1).
    static constexpr std::uint32_t FamilyCellCount(std::uint32_t family)
    {
        return family == 0 ? GridType::firstFaceCell : GridType::halfFace;
    }
};

using LowSetup = Setup<5>; ///< the coarse setup

/// Records a change of a family's voxels in both setups: deltaPending 1 and the change time.
void MarkFamilyChanged(std::uint8_t family, float time);

/// Sets flags[family] to 1 for the fine cell's family and the families of its neighbours; the
/// bytes are written atomically, so tasks of a parallel pass may share one flag array.
void MarkCellFamilies(std::uint8_t flags[BaseGrid::NumFamilies], std::uint32_t cell);

/// |ra da - rb db|^2 with r = 40 + 0.7 height and d the coarse cells' directions; a stack index
/// outside the coarse grid is a fatal assertion.
float GetQuadraticGeometricDistance(const GridSetup<5>::CellIdI& a, const GridSetup<5>::CellIdI& b);

} // namespace Grid
