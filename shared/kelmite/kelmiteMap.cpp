// kelmiteMap.cpp - the voxel-to-unit map of a Kelmite faction (see kelmiteMap.h).
#include "shared/kelmite/kelmiteMap.h"

#include <algorithm>
#include <atomic>

#include "include/except/assert.h"
#include "shared/grid/grid_setup.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Kelmites {

namespace {

using Fine = Grid::Setup<6>;

bool InGrid(const CellIdU& cell)
{
    // Without the layer test, layer 32 would give BlockOf a group of 4, which is the first block
    // of the next family.
    return cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range);
}

} // namespace

std::uint32_t BroadKelmiteMap::BlockOf(const CellIdU& cell)
{
    // Family 2 at layer 19 gives 2 * 4 + 19 / 8 = 10, the block of its layers 16 to 23.
    return GridSetup<6>::FamilyOf(cell.stackID) * 4u + cell.layer / layersPerBlock;
}

std::uint64_t BroadKelmiteMap::EntryOf(const CellIdU& cell)
{
    const std::uint32_t family = GridSetup<6>::FamilyOf(cell.stackID);
    // Layer 19 is row 3 of its group, so three full rows of the family come before the cell's own
    // offset.
    return (cell.stackID - Fine::FamilyFirstCell(family)) +
           static_cast<std::uint64_t>(cell.layer % layersPerBlock) * Fine::FamilyCellCount(family);
}

BroadKelmiteMap::Slot BroadKelmiteMap::GetSlot(const CellIdU& cell, bool create)
{
    QV_ASSERT(InGrid(cell));
    Block& block = blocks[BlockOf(cell)];
    // Without create the block may still have no array, so a caller must test entries before
    // reading the slot, as Unset does.
    if (create && !block.entries) {
        const std::uint64_t size =
            static_cast<std::uint64_t>(Fine::FamilyCellCount(GridSetup<6>::FamilyOf(cell.stackID))) * layersPerBlock;
        block.entries = std::make_unique<std::uint32_t[]>(size);
        // make_unique leaves zeros, and 0 is a valid unit index, so the array must be filled
        // before an entry is read.
        std::fill_n(block.entries.get(), size, none);
    }
    return Slot{&block, EntryOf(cell)};
}

BroadKelmiteMap::ConstSlot BroadKelmiteMap::FindSlot(const CellIdU& cell) const
{
    if (!InGrid(cell))
        return ConstSlot{};
    return ConstSlot{&blocks[BlockOf(cell)], EntryOf(cell)};
}

std::optional<std::uint32_t> BroadKelmiteMap::Query(const CellIdU& cell) const
{
    return QueryAt(FindSlot(cell));
}

void BroadKelmiteMap::Set(const CellIdU& cell, std::uint32_t index)
{
    QV_ASSERT(index != none);
    const Slot slot = GetSlot(cell, true);
    std::uint32_t& entry = slot.block->entries[slot.entry];
    if (entry == none) {
        ++slot.block->count;
        ++count;
    }
    entry = index;
}

std::optional<std::uint32_t> BroadKelmiteMap::QueryAt(const ConstSlot& slot) const
{
    // A count of 0 also covers a block without an array (invariant 2), so entries is not touched
    // there. Entries that ClaimAt put into a block counted 0 stay invisible here until CountClaims
    // has run.
    if (!slot.block || slot.block->count == 0)
        return std::nullopt;
    const std::uint32_t index = slot.block->entries[slot.entry];
    if (index == none)
        return std::nullopt;
    return index;
}

void BroadKelmiteMap::SetAt(const ConstSlot& slot, const CellIdU& cell, std::uint32_t index)
{
    QV_ASSERT(slot.block >= blocks && slot.block < blocks + blockCount);
    // The slot's pointer is const, so its offset finds the writable block. It names the block and
    // not the array, so a slot found before the first write still holds after it.
    Block& block = blocks[slot.block - blocks];
    if (!block.entries) { // the block's first write makes its array
        Set(cell, index);
        return;
    }
    QV_ASSERT(index != none);
    std::uint32_t& entry = block.entries[slot.entry];
    if (entry == none) {
        ++block.count;
        ++count;
    }
    entry = index;
}

bool BroadKelmiteMap::ClaimAt(const ConstSlot& slot, std::uint32_t index)
{
    QV_ASSERT(slot.block >= blocks && slot.block < blocks + blockCount && slot.block->entries && index != none);
    std::uint32_t expected = none;
    // When two workers claim one entry, the exchange lets one in and the other gets false. Relaxed
    // order is enough to decide that, since they contend for this single value.
    return std::atomic_ref<std::uint32_t>(blocks[slot.block - blocks].entries[slot.entry])
        .compare_exchange_strong(expected, index, std::memory_order_relaxed);
}

void BroadKelmiteMap::UnclaimAt(const ConstSlot& slot, std::uint32_t index)
{
    QV_ASSERT(slot.block >= blocks && slot.block < blocks + blockCount && slot.block->entries);
    // Expecting index keeps a worker whose claim failed from wiping the winner's entry, provided
    // the two indices differ.
    std::uint32_t expected = index;
    std::atomic_ref<std::uint32_t>(blocks[slot.block - blocks].entries[slot.entry])
        .compare_exchange_strong(expected, none, std::memory_order_relaxed);
}

void BroadKelmiteMap::CountClaims(const std::uint64_t (&claims)[blockCount])
{
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        blocks[b].count += claims[b];
        count += claims[b];
    }
}

std::uint32_t BroadKelmiteMap::Unset(const CellIdU& cell)
{
    const Slot slot = GetSlot(cell, false);
    const bool isSet = slot.block->entries && slot.block->entries[slot.entry] != none;
    QV_DETAIL_CHECK(isSet, ::Except::Detail::Report(QV_HERE, "Failed to unset " + CellText(cell)));
    if (!isSet) // only reached while another thread's fatal report is running
        return none;
    std::uint32_t& entry = slot.block->entries[slot.entry];
    const std::uint32_t old = entry;
    entry = none;
    --slot.block->count;
    --count;
    return old;
}

void BroadKelmiteMap::Clear()
{
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        Block& block = blocks[b];
        // A block counted 0 is skipped, so claims in it must be counted before Clear or they would
        // stay set. Below, b / 4 undoes BlockOf: block 10 belongs to family 2.
        if (block.entries && block.count != 0)
            std::fill_n(block.entries.get(),
                        static_cast<std::uint64_t>(Fine::FamilyCellCount(b / 4)) * layersPerBlock, none);
        block.count = 0;
    }
    count = 0;
}

std::uint64_t BroadKelmiteMap::ThoroughCount() const
{
    std::uint64_t rs = 0;
    for (const Block& block : blocks)
        rs += block.count;
    const std::uint64_t totalEntries = count;
    QV_ASSERT_EQ(rs, totalEntries);
    return rs;
}

} // namespace Kelmites
