// grid_setups.cpp - creation of the two setups, the family change protocol and coarse distances.
#include "shared/sphereGrid/grid_setups.h"

#include <atomic>
#include <limits>

#include "include/except/assert.h"

namespace Grid {

// Builds each grid's geometry and keeps the per-family state that later passes read. Create makes
// the grid, meshes it into low or high, then folds every cell's points into its family's shell
// box. Voxel changes are recorded per family: a parallel pass can gather flags with
// MarkCellFamilies, while MarkFamilyChanged writes the pending state and time. The distance
// function reads low, so it needs Setup<5>::Create to have run.
TNetCellMap low;
TNetCellMap high;
Array<THighToLowCell, Strategy::Primitive> highToLow;

namespace {

void Extend(TFamilyBox& box, const Math::TVec3<float>& p)
{
    if (p.x < box.minX)
        box.minX = p.x;
    if (p.x > box.maxX)
        box.maxX = p.x;
    if (p.y < box.minY)
        box.minY = p.y;
    if (p.y > box.maxY)
        box.maxY = p.y;
    if (p.z < box.minZ)
        box.minZ = p.z;
    if (p.z > box.maxZ)
        box.maxZ = p.z;
}

// The shell of voxel layers -16 to 15: from the bottom of the lowest to the top of the highest.
constexpr float shellBottom = 28.8f;
// Matches the radius rule 40 + 0.7 h used for distances: h = -16 gives 28.8, and h = 16, the top
// of layer 15, gives 51.2.
constexpr float shellTop = 51.2f;

} // namespace

template <unsigned N> void Setup<N>::Create()
{
    grid.Create();
    TNetCellMap& net = NetCells();
    BaseGrid::MeshGrid(grid, net.cells, vertices);

    constexpr float largest = std::numeric_limits<float>::max();
    // Boxes start inverted, so the first point added replaces both bounds on each axis.
    for (TFamilyBox& box : shellBoxes)
        box = TFamilyBox{largest, -largest, largest, -largest, largest, -largest};
    for (const BaseGrid::TNetCell& r : net.cells) {
        TFamilyBox& box = shellBoxes[grid.GetCell(r.cell).family];
        const Math::TVec3<float> d = r.direction.xyz();
        Extend(box, d * shellBottom);
        Extend(box, d * shellTop);
        for (std::uint8_t k = 0; k < r.cornerCount; ++k) {
            const Math::TVec3<float> c = r.corners[k].xyz();
            Extend(box, c * shellBottom);
            Extend(box, c * shellTop);
        }
    }
    if constexpr (N == 6)
        vertices.SetSize(0); // the fine mesh is not kept
}

template class Setup<5>;
template class Setup<6>;

// Plain writes to both setups: concurrent callers must each hold a different family.
void MarkFamilyChanged(std::uint8_t family, float time)
{
    Setup<6>::families[family].deltaPending = 1;
    Setup<6>::families[family].changeTime = time;
    Setup<5>::families[family].deltaPending = 1;
    Setup<5>::families[family].changeTime = time;
}

void MarkCellFamilies(std::uint8_t flags[BaseGrid::NumFamilies], std::uint32_t cell)
{
    const auto& grid = Setup<6>::grid;
    const auto& rec = grid.GetCell(cell);
    // Tasks handling cells near a family border may store to the same byte; relaxed order suffices
    // because each store writes 1.
    std::atomic_ref<std::uint8_t>(flags[rec.family]).store(1, std::memory_order_relaxed);
    for (std::uint8_t k = 0; k < rec.neighbors.count; ++k)
        std::atomic_ref<std::uint8_t>(flags[grid.GetCell(rec.neighbors.cell[k]).family])
            .store(1, std::memory_order_relaxed);
}

// Squared, so compare it with squared ranges: one cell at heights 0 and 1 gives about 0.49.
// Heights are not checked.
float GetQuadraticGeometricDistance(const GridSetup<5>::CellIdI& a, const GridSetup<5>::CellIdI& b)
{
    QV_ASSERT_LT(a.stackID, low.cells.Count());
    QV_ASSERT_LT(b.stackID, low.cells.Count());
    const float ra = 40.0f + 0.7f * static_cast<float>(a.height);
    const float rb = 40.0f + 0.7f * static_cast<float>(b.height);
    const Math::TVec3<float> da = low.cells[a.stackID].direction.xyz();
    const Math::TVec3<float> db = low.cells[b.stackID].direction.xyz();
    return Math::LengthSquared(da * ra - db * rb);
}

} // namespace Grid
