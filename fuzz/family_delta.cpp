// family_delta.cpp - fuzz target for family deltas that arrive from a peer or a world file.
//
// Input: one byte family number (any value), one byte form (bit 0: the run array carries its
// count as a size code; otherwise its extent is the rest of the input), then the run array as it
// travels. Whatever is read goes to the checking path of ApplyFamilyDelta, which must never end
// the process: a delta it refuses leaves the whole store as it was; a delta it accepts is
// complete and changes only the named family's columns.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "include/interface/mem_stream.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"

namespace {

/// The store under test and its expected content, built once.
struct Stores {
    Grid::WorldData store;
    Grid::WorldData before;
    Stores()
    {
        Logging::Stop(); // refusals are logged; here they go nowhere instead of piling up unprinted
        for (Grid::CellStack& column : store)
            for (auto& v : column.voxels)
                v = Grid::CellStack::CompactCell{1, Grid::Content::Rock, 2};
        before.CopyFrom(store);
    }
};

bool SameColumns(const Grid::WorldData& a, const Grid::WorldData& b, std::uint32_t first, std::uint32_t end)
{
    return end <= first ||
           std::memcmp(&a[first], &b[first], std::uint64_t{end - first} * sizeof(Grid::CellStack)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Stores s;
    if (size < 2)
        return 0;
    const std::uint8_t family = data[0];
    const bool withCount = data[1] & 1;
    MemReadStream in(data + 2, data + size);
    Grid::TypeDeltaBlocks delta;
    const auto embedded = withCount ? ISerializable::sizeInStream : static_cast<ISerializable::serial_size_t>(size - 2);
    if (!delta.Deserialize(in, embedded))
        return 0;
    const bool valid = Grid::WorldData::CheckFamilyDelta(family, delta) == nullptr;
    const bool applied = s.store.TryApplyFamilyDelta(family, delta, true);
    QV_FUZZ_CHECK(applied == valid);
    if (!applied) {
        QV_FUZZ_CHECK(SameColumns(s.store, s.before, 0, Grid::fineCellCount));
        return 0;
    }
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t end = first + Grid::FineFamilyCellCount(family);
    QV_FUZZ_CHECK(SameColumns(s.store, s.before, 0, first));
    QV_FUZZ_CHECK(SameColumns(s.store, s.before, end, Grid::fineCellCount));
    for (std::uint32_t c = first; c < end; ++c)
        for (const auto& v : s.store[c].voxels)
            QV_FUZZ_CHECK(v.kelmiteFaction == 1 && v.structureCount == 2 && v.content < 13);
    std::memcpy(&s.store[first], &s.before[first], std::uint64_t{end - first} * sizeof(Grid::CellStack));
    return 0;
}
