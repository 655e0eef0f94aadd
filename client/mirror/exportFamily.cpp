// exportFamily.cpp - a family's full picture (see exportFamily.h).
#include "client/mirror/exportFamily.h"

#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/protocol/compress.h"
#include "shared/sphereGrid/grid_access.h"

namespace Client {

namespace {

/// The voxel pass over [first, end) of the family's values.
class VoxelPass final : public System::RangeBody {
public:
    // The pass keeps the store by reference and the two output arrays as bare pointers, so they
    // must outlive the call to Run.
    VoxelPass(const Grid::WorldData& store, std::uint32_t firstCell, std::uint32_t cellCount, std::uint8_t* types,
              std::uint8_t* factions)
        : store(store), firstCell(firstCell), cellCount(cellCount), types(types), factions(factions)
    {
    }
    void Run(std::uint64_t first, std::uint64_t end) override
    {
        // Run writes just the elements from first to end - 1, so ranges that don't overlap can run
        // at the same time without a lock.
        for (std::uint64_t i = first; i < end; ++i) {
            // With 1040 cells, value 1045 is cell firstCell + 5 at layer slot 1: the cell runs
            // fastest, the layer slowest.
            const Grid::CellStack::CompactCell& v =
                store[firstCell + i % cellCount][static_cast<int>(i / cellCount)];
            types[i] = v.content;
            // 0 stays 0, 1 becomes 2 and 5 becomes 6, so the value 1 does not occur in the output.
            factions[i] = v.kelmiteFaction == 0 ? 0 : static_cast<std::uint8_t>(v.kelmiteFaction + 1);
        }
    }

private:
    const Grid::WorldData& store;
    std::uint32_t firstCell;
    std::uint32_t cellCount;
    std::uint8_t* types;
    std::uint8_t* factions;
};

/// Below this many values the pass runs on the caller: a pool wake costs more.
constexpr std::uint64_t serialBelow = 8192;

} // namespace

void ExportFamily(const Grid::WorldData& store, Protocol::WorldDelta& delta, std::uint8_t family, bool parallel)
{
    // Checked before the family is used to look up its cell range.
    QV_ASSERT_LT(family, std::uint8_t{41});
    QV_ASSERT_EQ(store.Count(), std::uint64_t{Grid::fineCellCount});
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t count = Grid::FineFamilyCellCount(family);
    // The product is formed in 64 bits; 1040 cells of 32 layers give 33280 values.
    const std::uint64_t n = std::uint64_t{count} * Grid::CellStack::Range;
    std::vector<std::uint8_t> types(n);
    std::vector<std::uint8_t> factions(n);
    VoxelPass pass(store, first, count, types.data(), factions.data());
    if (parallel)
        System::ParallelForRange(0, n, pass, serialBelow);
    else
        pass.Run(0, n);
    // The arrays must be completely filled by now, whichever branch ran the pass.
    Protocol::Compress<Grid::CellStack::TTypeDelta>(types.data(), n, delta.types);
    Protocol::Compress<Grid::CellStack::TKelmiteFactionDelta>(factions.data(), n, delta.factions);
    const float time = Grid::FineFamilyChangeTime(family);
    delta.timestamp.flag = true;
    delta.timestamp.time = time < 0.0f ? 0.0f : time;
    delta.family = family;
}

} // namespace Client
