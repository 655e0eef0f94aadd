// The voxel-to-unit map of a Kelmite faction: lookups, counting, unsetting, the claims of a batch,
// and where a voxel's entry lives.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "shared/kelmite/kelmiteMap.h"

namespace {

using Kelmites::BroadKelmiteMap;
using Kelmites::CellIdU;

TEST(KelmiteMap, InvalidAddressesAndUnwrittenBlocksGiveNone)
{
    BroadKelmiteMap map;
    EXPECT_FALSE(map.Query(Kelmites::invalidCell));
    EXPECT_FALSE(map.Query({43562, 0}));
    EXPECT_FALSE(map.Query({0, 32}));
    EXPECT_FALSE(map.Query({20000, 3}));
    map.Set({20000, 3}, 7);
    EXPECT_FALSE(map.Query({20000, 4}));  // same block, unset entry
    EXPECT_FALSE(map.Query({20000, 11})); // the next layer group's block was never written
    EXPECT_FALSE(map.FindSlot(Kelmites::invalidCell).block);
    EXPECT_FALSE(map.FindSlot({20000, 11}).block->entries);
}

TEST(KelmiteMap, SetTwiceCountsOnceAndUnsetRestoresTheCount)
{
    BroadKelmiteMap map;
    map.Set({5, 0}, 1);
    const std::uint64_t before = map.Count();
    map.Set({20000, 3}, 7);
    map.Set({20000, 3}, 9);
    EXPECT_EQ(map.Count(), before + 1);
    EXPECT_EQ(map.Query({20000, 3}), 9u);
    EXPECT_EQ(map.FindSlot({20000, 3}).block->count, 1u);
    EXPECT_EQ(map.Unset({20000, 3}), 9u);
    EXPECT_EQ(map.Count(), before);
    EXPECT_EQ(map.FindSlot({20000, 3}).block->count, 0u);
    EXPECT_FALSE(map.Query({20000, 3}));
    EXPECT_EQ(map.Query({5, 0}), 1u);
}

TEST(KelmiteMap, QueryAndSetAtAFoundSlotActAsQueryAndSetOfItsVoxel)
{
    // Slots found before any write (a block without its array), then set at: the counts, the
    // answers and the entries are those of Set, a second set at one slot included.
    BroadKelmiteMap at;
    BroadKelmiteMap plain;
    const CellIdU cells[] = {{20000, 3}, {20001, 3}, {0, 31}, {43561, 0}, {20000, 3}, {1961, 12}};
    std::vector<BroadKelmiteMap::ConstSlot> slots;
    for (const CellIdU& c : cells)
        slots.push_back(at.FindSlot(c));
    std::uint32_t index = 1;
    for (std::size_t k = 0; k < std::size(cells); ++k, ++index) {
        EXPECT_EQ(at.QueryAt(slots[k]), plain.Query(cells[k])) << k;
        at.SetAt(slots[k], cells[k], index);
        plain.Set(cells[k], index);
        EXPECT_EQ(at.Count(), plain.Count()) << k;
        EXPECT_EQ(at.QueryAt(slots[k]), index) << k;
    }
    for (const CellIdU& c : cells) {
        EXPECT_EQ(at.Query(c), plain.Query(c));
        EXPECT_EQ(at.FindSlot(c).block->count, plain.FindSlot(c).block->count);
    }
    EXPECT_FALSE(at.QueryAt(at.FindSlot({20002, 3})));
    EXPECT_FALSE(at.QueryAt(at.FindSlot(Kelmites::invalidCell)));
    EXPECT_EQ(at.ThoroughCount(), 5u);
}

TEST(KelmiteMap, GetSlotCreatesABlockOfUnsetEntriesOnlyWhenAsked)
{
    BroadKelmiteMap map;
    EXPECT_FALSE(map.GetSlot({20000, 3}, false).block->entries);
    const BroadKelmiteMap::Slot slot = map.GetSlot({20000, 3}, true);
    ASSERT_TRUE(slot.block->entries);
    for (std::uint64_t i = 0; i < 1040u * 8u; ++i)
        ASSERT_EQ(slot.block->entries[i], BroadKelmiteMap::none) << i;
    EXPECT_EQ(map.Count(), 0u);
}

TEST(KelmiteMap, EntryPositionsInFamilyZeroAndFamilyForty)
{
    struct Case {
        CellIdU cell;
        std::uint32_t block;
        std::uint64_t entry;
    };
    const std::uint32_t family40 = 1962 + 39 * 1040; // 42522
    const Case cases[] = {
        {{0, 0}, 0, 0},
        {{100, 26}, 3, 100 + 2 * 1962},
        {{1961, 31}, 3, 1961 + 7 * 1962},
        {{1962, 8}, 1 * 4 + 1, 0},
        {{family40 + 5, 13}, 40 * 4 + 1, 5 + 5 * 1040},
        {{43561, 31}, 163, 1039 + 7 * 1040},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BroadKelmiteMap::BlockOf(c.cell), c.block) << Kelmites::CellText(c.cell).c_str();
        EXPECT_EQ(BroadKelmiteMap::EntryOf(c.cell), c.entry) << Kelmites::CellText(c.cell).c_str();
    }
    // The positions are distinct: voxels of one block never share an entry.
    BroadKelmiteMap map;
    for (std::uint32_t s = family40; s < 43562; ++s)
        for (std::uint32_t layer = 8; layer < 16; ++layer)
            map.Set({s, layer}, s * 32 + layer);
    EXPECT_EQ(map.Count(), 1040u * 8u);
    EXPECT_EQ(map.Query({family40 + 5, 13}), (family40 + 5) * 32 + 13);
}

TEST(KelmiteMap, ClaimsSetOnlyUnsetEntriesAndCountWhenCounted)
{
    BroadKelmiteMap map;
    map.Set({20000, 3}, 7); // the block's array, and one entry set before
    const BroadKelmiteMap::ConstSlot taken = map.FindSlot({20000, 3});
    const BroadKelmiteMap::ConstSlot a = map.FindSlot({20001, 3});
    const BroadKelmiteMap::ConstSlot b = map.FindSlot({20002, 4});
    EXPECT_FALSE(map.ClaimAt(taken, 8));
    EXPECT_EQ(map.QueryAt(taken), 7u);
    EXPECT_TRUE(map.ClaimAt(a, 10));
    EXPECT_FALSE(map.ClaimAt(a, 11)); // a second claim of one voxel fails
    EXPECT_TRUE(map.ClaimAt(b, 12));
    EXPECT_EQ(map.Count(), 1u) << "claims raise no count";
    // A batch given up: its own claims go, the entry set before stays.
    map.UnclaimAt(a, 10);
    map.UnclaimAt(taken, 99);
    EXPECT_FALSE(map.QueryAt(a));
    EXPECT_EQ(map.QueryAt(taken), 7u);
    EXPECT_EQ(map.QueryAt(b), 12u);
    // A batch kept: the claims counted in their blocks.
    EXPECT_TRUE(map.ClaimAt(a, 10));
    std::uint64_t claims[BroadKelmiteMap::blockCount] = {};
    claims[map.BlockIndexOf(a)] += 1;
    claims[map.BlockIndexOf(b)] += 1;
    EXPECT_EQ(map.BlockIndexOf(a), BroadKelmiteMap::BlockOf({20001, 3}));
    map.CountClaims(claims);
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_EQ(map.ThoroughCount(), 3u);
    EXPECT_EQ(map.Query({20001, 3}), 10u);
    EXPECT_EQ(map.Unset({20002, 4}), 12u);
    EXPECT_EQ(map.Count(), 2u);
}

TEST(KelmiteMapDeathTest, UnsetOfAnEntryThatIsNotSetIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BroadKelmiteMap map;
    EXPECT_DEATH(map.Unset({20000, 3}), "Failed to unset 20000\\[3\\]"); // block never written
    map.Set({20000, 4}, 1);
    EXPECT_DEATH(map.Unset({20000, 3}), "Failed to unset 20000\\[3\\]"); // block written, entry unset
}

} // namespace
