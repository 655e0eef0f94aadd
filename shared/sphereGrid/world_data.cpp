// world_data.cpp - the voxel stores, location tests, terrain changes and family deltas.
#include "shared/sphereGrid/world_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "include/container/queue.h"
#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/grid/intersect.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"

namespace Grid {

WorldData world{WorldData::Unprepared{}};
WorldData discovery{WorldData::Unprepared{}};
CellStack::CompactCell voxelBelow{0, Content::Granite, 0};
CellStack::CompactCell voxelAbove{0, Content::Clear, 0};

namespace {

using Voxel = CellStack::CompactCell;

ContentWriteObserver contentWriteObserver = nullptr; ///< SetContentWriteObserver

/// Tells the installed observer of one written content byte.
void NoteContentWrite(std::uint32_t cell, int layer, std::uint8_t content)
{
    if (contentWriteObserver)
        contentWriteObserver(cell, static_cast<std::uint32_t>(layer), content);
}

/// Flags of the 41 families, collected by a change and marked once at its end.
struct FamilyFlags {
    std::uint8_t flag[BaseGrid::NumFamilies] = {};

    void MarkAll(float time) const
    {
        for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
            if (flag[f])
                MarkFamilyChanged(static_cast<std::uint8_t>(f), time);
    }
};

/// The voxel a test reads at height h of a column: outside voxels beyond the column.
const Voxel& VoxelAt(const WorldData& store, std::uint32_t column, int height)
{
    if (height < -CellStack::HalfRange)
        return voxelBelow;
    if (height >= CellStack::HalfRange)
        return voxelAbove;
    return store[column][height + CellStack::HalfRange];
}

bool IsClearVoxel(const Voxel& v, ClearRule rule)
{
    if (v.content != Content::Clear)
        return false;
    return rule == ClearRule::ContentOnly || v.structureCount <= 1;
}

/// The layer index a coarse-location change writes, or -1 above the column.
int WrittenLayer(int height)
{
    if (height < -CellStack::HalfRange)
        return 0;
    if (height >= CellStack::HalfRange)
        return -1;
    return height + CellStack::HalfRange;
}

/// Steps 1 to 3 of a coarse-location change on Grid::world: writes target where the content
/// differs, collects the families of each changed column and marks them. Returns the changes.
unsigned WriteLowCell(const LCellIdI& location, std::uint8_t target, float time)
{
    const int layer = WrittenLayer(location.height);
    if (layer < 0)
        return 0;
    const TLowColumns columns = LowColumns(location);
    FamilyFlags flags;
    unsigned changes = 0;
    for (unsigned i = 0; i < columns.count; ++i) {
        Voxel& v = world[columns.cell[i]][layer];
        if (v.content != target) {
            v.content = target;
            NoteContentWrite(columns.cell[i], layer, target);
            MarkCellFamilies(flags.flag, columns.cell[i]);
            ++changes;
        }
    }
    if (changes)
        flags.MarkAll(time);
    return changes;
}

/// Reports a delta from outside that was refused: a corrupt world file or a faulty peer.
void LogRefusedDelta(unsigned family, std::uint64_t blocks, const char* fault)
{
    using S = StringTemplate<char>;
    Logging::Log(Logging::MessageType{Logging::Severity::NonFatalError, 0},
                 S("Terrain delta for family ") + S(family) + " refused (" + S(static_cast<unsigned long long>(blocks)) +
                     " runs): " + fault);
}

} // namespace

// ---------------------------------------------------------------- the store

WorldData::WorldData() : Array<CellStack, Strategy::Primitive>(fineCellCount) {}

WorldData::WorldData(Unknown) : Array<CellStack, Strategy::Primitive>(fineCellCount, ZeroBytes{})
{
    static_assert(Content::Unknown == 0 && sizeof(CellStack) == Grid::CellStack::Range * 3,
                  "a voxel of zero bytes is {0, Unknown, 0}, and a column has no padding");
}

WorldData::WorldData(Unwritten) : Array<CellStack, Strategy::Primitive>(fineCellCount, UnwrittenBytes{}) {}

void WorldData::Forget()
{
    if (Count())
        std::memset(static_cast<void*>(pointer()), 0, GetContentSize());
}

void WorldData::CopyFrom(const WorldData& other)
{
    QV_ASSERT_EQ(Count(), other.Count());
    if (&other != this && Count())
        std::memcpy(static_cast<void*>(pointer()), other.pointer(), Count() * sizeof(CellStack));
}

namespace {

/// A word of a column's bytes that keeps each voxel's first byte (its Kelmite faction) alone;
/// the voxels are 3 bytes, so the mask repeats every three words (24 bytes).
constexpr std::uint64_t KeptFactionBytes(unsigned word)
{
    std::uint64_t mask = 0;
    for (unsigned b = 0; b < 8; ++b)
        if ((word * 8 + b) % 3 == 0)
            mask |= std::uint64_t{0xFF} << (8 * b);
    return mask;
}

} // namespace

void WorldData::ResetContent()
{
    // Content Unknown (0) and structure count 0, the faction byte kept: each 96-byte column as
    // twelve masked words, blocks of columns side by side (a store is 4 MB, cleared for every
    // faction a world load makes). A block whose bytes are all zero is what the masks would make
    // of it already and is left alone: one library comparison instead of a pass of masked words,
    // so a store that knows little costs a read, not a write.
    static_assert(sizeof(CellStack) == 12 * sizeof(std::uint64_t) && Content::Unknown == 0);
    static constexpr std::uint64_t masks[3] = {KeptFactionBytes(0), KeptFactionBytes(1), KeptFactionBytes(2)};
    static constexpr std::uint64_t block = 64; // columns per block (6 KB)
    CellStack* columns = pointer();
    const std::uint64_t count = Count();
    System::ParallelFor(0, (count + block - 1) / block, [columns, count](std::uint64_t b) {
        const std::uint64_t first = b * block;
        const std::uint64_t end = std::min(first + block, count);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&columns[first]);
        const std::size_t size = (end - first) * sizeof(CellStack);
        if (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0) // each byte equals the next: all zero
            return;
        for (std::uint64_t c = first; c < end; ++c) {
            std::uint64_t words[12];
            std::memcpy(words, &columns[c], sizeof words);
            for (unsigned w = 0; w < 12; ++w)
                words[w] &= masks[w % 3];
            std::memcpy(static_cast<void*>(&columns[c]), words, sizeof words);
        }
    });
}

bool WorldData::Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize)
{
    // Read into a separate block so that a refused or short form leaves this store whole.
    Array<CellStack, Strategy::Primitive> incoming;
    if (!incoming.Deserialize(inStream, EmbeddedSize) || incoming.Count() != fineCellCount)
        return false;
    Adopt(incoming);
    return true;
}

ContentWriteObserver SetContentWriteObserver(ContentWriteObserver observer)
{
    const ContentWriteObserver previous = contentWriteObserver;
    contentWriteObserver = observer;
    return previous;
}

void PrepareStores()
{
    for (WorldData* store : {&world, &discovery}) {
        if (store->Count() != fineCellCount) {
            Array<CellStack, Strategy::Primitive> columns = CellStack::NewWorldArray();
            store->Adopt(columns);
        }
        store->ResetContent();
    }
}

// ---------------------------------------------------------------- tests

bool WorldData::IsClear(const LCellIdI& location, ClearRule rule) const
{
    if (location.height >= CellStack::HalfRange)
        return true;
    if (location.height < -CellStack::HalfRange)
        return false;
    return IsClear(LowColumns(location), location.height, rule);
}

bool WorldData::IsClear(const TLowColumns& columns, std::int32_t height, ClearRule rule) const
{
    if (height >= CellStack::HalfRange)
        return true;
    if (height < -CellStack::HalfRange)
        return false;
    for (unsigned i = 0; i < columns.count; ++i)
        if (!IsClearVoxel(VoxelAt(*this, columns.cell[i], height), rule))
            return false;
    return true;
}

bool WorldData::IsLiquidOrClear(const LCellIdI& location) const
{
    if (location.height >= CellStack::HalfRange)
        return true;
    if (location.height < -CellStack::HalfRange)
        return false;
    const TLowColumns columns = LowColumns(location);
    for (unsigned i = 0; i < columns.count; ++i) {
        const Voxel& v = VoxelAt(*this, columns.cell[i], location.height);
        if (v.structureCount != 0 || (v.content != Content::Water && v.content != Content::Clear))
            return false;
    }
    return true;
}

bool WorldData::IsPaved(const LCellIdI& location) const
{
    const TLowColumns columns = LowColumns(location);
    const std::uint8_t centre = VoxelAt(*this, columns.cell[0], location.height).content;
    if (centre != Content::Foundation && centre != Content::Road)
        return false;
    for (unsigned i = 1; i < columns.count; ++i) {
        const std::uint8_t c = VoxelAt(*this, columns.cell[i], location.height).content;
        if (c != Content::Foundation && c != Content::Road && c != Content::Clear)
            return false;
    }
    return true;
}

bool WorldData::GetGroundSupport(const LCellIdI& location, Content& weakest, Content& strongest) const
{
    return GetGroundSupport(LowColumns(location), location.height, weakest, strongest);
}

bool WorldData::GetGroundSupport(const TLowColumns& columns, std::int32_t height, Content& weakest,
                                 Content& strongest) const
{
    const Content c = Voxel::Ranked(VoxelAt(*this, columns.cell[0], height).content);
    weakest = strongest = c;
    std::int32_t weakSupport = groundSupport[c];
    std::int32_t strongSupport = weakSupport;
    bool anyUnknown = c == Content::Unknown;
    for (unsigned i = 1; i < columns.count; ++i) {
        const Content g = Voxel::Ranked(VoxelAt(*this, columns.cell[i], height).content);
        if (g == Content::Unknown)
            anyUnknown = true;
        const std::int32_t s = groundSupport[g];
        if (s < weakSupport) { // strict: a tie keeps the earlier voxel
            weakest = g;
            weakSupport = s;
        }
        if (s > strongSupport) {
            strongest = g;
            strongSupport = s;
        }
    }
    return anyUnknown;
}

bool HasStructureAt(const LCellIdI& location)
{
    if (location.height < -CellStack::HalfRange || location.height >= CellStack::HalfRange)
        return false;
    const TLowColumns columns = LowColumns(location);
    return world[columns.cell[0]][location.height + CellStack::HalfRange].structureCount > 0;
}

StringTemplate<char> DescribeClearance(const LCellIdI& location)
{
    using S = StringTemplate<char>;
    if (location.height >= CellStack::HalfRange)
        return S("Clear: Over max height");
    if (location.height < -CellStack::HalfRange)
        return S("Not clear: Below bottom height");
    const TLowColumns columns = LowColumns(location);
    const Voxel& centre = VoxelAt(world, columns.cell[0], location.height);
    if (centre.content != Content::Clear)
        return S("Not clear: Central stack content is '") + Voxel::ContentName(centre.content) + "'";
    if (centre.structureCount > 1)
        return S("Not clear: Central stack struct count is  ") + S(static_cast<unsigned>(centre.structureCount));
    for (unsigned i = 1; i < columns.count; ++i) {
        const Voxel& v = VoxelAt(world, columns.cell[i], location.height);
        const S position(i - 1); // the neighbour's place in the neighbour list, not its cell index
        if (v.content != Content::Clear)
            return S("Not clear: Neighbor ") + position + " stack content is '" + Voxel::ContentName(v.content) + "'";
        if (v.structureCount >= 2)
            return S("Not clear: Neighbor ") + position + " stack struct count is  " +
                   S(static_cast<unsigned>(v.structureCount));
    }
    return S("Clear");
}

// ---------------------------------------------------------------- changes

bool ClearLowCell(const LCellIdI& location, float time)
{
    return WriteLowCell(location, Content::Clear, time) != 0;
}

bool SetLowCellContent(const LCellIdI& location, Content content, float time)
{
    return WriteLowCell(location, content, time) != 0;
}

bool ClearLowCellUnlessLava(const LCellIdI& location, float time)
{
    const TLowColumns columns = LowColumns(location);
    for (unsigned i = 0; i < columns.count; ++i)
        if (VoxelAt(world, columns.cell[i], location.height).content == Content::Lava)
            return false;
    WriteLowCell(location, Content::Clear, time);
    return true;
}

void CarveSphere(const GridSetup<6>::CellIdI& location, float radius, std::uint8_t flags[41])
{
    const float r = radius;
    const Math::TVec3<float> centre = FineDirection(location.stackID) * (40.0f + 0.7f * (static_cast<float>(location.height) + 0.5f));
    const float box[6] = {centre.x - r, centre.x + r, centre.y - r, centre.y + r, centre.z - r, centre.z + r};
    const auto inBox = [&box](const Math::TVec3<float>& p) {
        return p.x >= box[0] && p.x <= box[1] && p.y >= box[2] && p.y <= box[3] && p.z >= box[4] && p.z <= box[5];
    };
    const float r2 = r * r;

    Array<std::uint8_t, Strategy::Primitive> visited(fineCellCount);
    Queue<unsigned int, Strategy::Primitive> pending;
    pending.Append(location.stackID);
    while (!pending.IsEmpty()) {
        const unsigned int c = pending.Pop();
        if (visited[c])
            continue;
        visited[c] = 1;
        const Math::TVec3<float> d = FineDirection(c);
        const Math::TVec3<float> p0 = d * 28.8f;
        const Math::TVec3<float> p1 = d * 51.2f;
        bool meets = inBox(p0) || inBox(p1);
        if (!meets) {
            const Math::TVec3<float> span = p1 - p0;
            float t = Math::Length(span);
            meets = Math::RayIntersectsBox(box, p0, span / t, t);
        }
        if (!meets)
            continue; // neither changed nor a way through to its neighbours
        bool changed = false;
        CellStack& column = world[c];
        for (int layer = -CellStack::HalfRange; layer < CellStack::HalfRange; ++layer) {
            const Math::TVec3<float> p = d * (40.0f + 0.7f * static_cast<float>(layer));
            Voxel& v = column[layer + CellStack::HalfRange];
            if (r2 > Math::LengthSquared(centre - p) && v.content != Content::Clear) {
                v.content = Content::Clear;
                NoteContentWrite(c, layer + CellStack::HalfRange, Content::Clear);
                changed = true;
            }
        }
        if (changed)
            flags[FineFamilyOf(c)] = 1;
        const BaseGrid::TNeighbors& around = FineNeighbors(c);
        for (unsigned k = 0; k < around.count; ++k)
            pending.Append(around.cell[k]);
    }
}

void CarveCrater(const GridSetup<6>::CellIdI& location, float radius, float time)
{
    FamilyFlags flags;
    CarveSphere(location, radius, flags.flag);
    flags.MarkAll(time);
}

void ClearWorld()
{
    PrepareStores();
    Game::empZoneMask = 0xFFFF;
}

// ---------------------------------------------------------------- family deltas

namespace {

// The walk both run arrays share: positions are layer-major over the family's cells; a run of
// value 0 writes nothing. write(voxel, value) stores one position; returns whether any was written.
// The runs are spread into a layer-major row of values first, then written column by column: a
// column's voxels lie side by side, while a walk in position order would cross every column
// once a layer (a known world is written for every faction a load makes).
template <class Block, class Write>
bool WriteRuns(WorldData& store, std::uint8_t family, const Array<Block, Strategy::Primitive>& delta, Write write)
{
    const std::uint32_t first = FineFamilyFirstCell(family);
    const std::uint32_t range = FineFamilyCellCount(family);
    const std::uint64_t total = std::uint64_t{range} * CellStack::Range;
    thread_local std::vector<std::uint8_t> values; // this thread's, the room kept between calls
    values.resize(total);
    std::uint8_t* row = values.data();
    std::uint64_t at = 0;
    bool changed = false;
    for (const Block& block : delta) {
        const std::uint8_t value = block.value.code;
        const std::uint64_t start = at;
        at += block.count;
        if (start >= total)
            continue;
        const std::uint64_t end = at < total ? at : total; // positions beyond the family are dropped
        std::memset(row + start, value, end - start);
        changed = changed || (value != 0 && block.count != 0);
    }
    QV_ASSERT_EQ(at, range* CellStack::Range);
    if (!changed)
        return false;
    for (std::uint32_t j = 0; j < range; ++j) {
        CellStack& column = store[first + j];
        for (int layer = 0; layer < CellStack::Range; ++layer)
            if (const std::uint8_t value = row[std::size_t(layer) * range + j])
                write(column[layer], value);
    }
    return true;
}

// Why a run array from outside cannot be applied, or null; limit bounds the value codes. The
// faction runs' faults name them, so a refusal says which array was wrong.
struct RunFaults {
    const char* code;
    const char* empty;
    const char* exceed;
    const char* shortfall;
};
constexpr RunFaults contentFaults{"content code out of range", "empty run", "runs exceed the family",
                                  "runs do not cover the family"};
constexpr RunFaults factionFaults{"faction code out of range", "empty faction run", "faction runs exceed the family",
                                  "faction runs do not cover the family"};

template <class Block>
const char* CheckRuns(unsigned family, const Array<Block, Strategy::Primitive>& delta, unsigned limit,
                      const RunFaults& faults)
{
    if (family >= BaseGrid::NumFamilies)
        return "family number out of range";
    if (delta.IsEmpty())
        return nullptr;
    const std::uint64_t total = std::uint64_t{FineFamilyCellCount(family)} * CellStack::Range;
    std::uint64_t sum = 0;
    for (const Block& block : delta) {
        if (block.value.code >= limit)
            return faults.code;
        if (block.count == 0)
            return faults.empty; // the coder never writes one
        sum += block.count; // at most 2^32 blocks of 2^32 each: no 64-bit overflow before the check
        if (sum > total)
            return faults.exceed;
    }
    return sum == total ? nullptr : faults.shortfall;
}

} // namespace

void WorldData::ApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& delta, bool markChanged)
{
    QV_ASSERT_LT(family, BaseGrid::NumFamilies);
    if (family >= BaseGrid::NumFamilies)
        return; // the report was skipped because another thread is reporting
    if (delta.IsEmpty())
        return;
    for (const TypeDeltaBlock& block : delta)
        QV_ASSERT_LT(block.value.code, Voxel::ContentCount); // once a run, not once a voxel
    const bool changed = WriteRuns(*this, family, delta,
                                   [](CellStack::CompactCell& voxel, std::uint8_t value) { voxel.content = value; });
    if (markChanged && changed)
        MarkFamilyChanged(family, 0.0f);
}

void WorldData::ApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions,
                                 bool markChanged)
{
    ApplyFamilyDelta(family, types, markChanged);
    if (family >= BaseGrid::NumFamilies || factions.IsEmpty())
        return;
    // A faction code v is the slot v - 1; 0 leaves the voxel's slot.
    const bool changed = WriteRuns(*this, family, factions, [](CellStack::CompactCell& voxel, std::uint8_t value) {
        voxel.kelmiteFaction = static_cast<std::uint8_t>(value - 1);
    });
    if (markChanged && changed)
        MarkFamilyChanged(family, 0.0f);
}

const char* WorldData::CheckFamilyDelta(unsigned family, const TypeDeltaBlocks& delta)
{
    return CheckRuns(family, delta, Voxel::ContentCount, contentFaults);
}

const char* WorldData::CheckFamilyDelta(unsigned family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions)
{
    if (const char* fault = CheckRuns(family, types, Voxel::ContentCount, contentFaults))
        return fault;
    return CheckRuns(family, factions, 256, factionFaults); // every byte names a slot
}

bool WorldData::TryApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& delta, bool markChanged)
{
    if (const char* fault = CheckFamilyDelta(family, delta)) {
        LogRefusedDelta(family, delta.Count(), fault);
        return false;
    }
    ApplyFamilyDelta(family, delta, markChanged);
    return true;
}

bool WorldData::TryApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions,
                                    bool markChanged)
{
    if (const char* fault = CheckFamilyDelta(family, types, factions)) {
        LogRefusedDelta(family, types.Count() + factions.Count(), fault);
        return false;
    }
    ApplyFamilyDelta(family, types, factions, markChanged);
    return true;
}

} // namespace Grid
