// Tests of the address values: text form, hash, raw form and the layer arithmetic.
#include "shared/grid/cell_id.h"

#include <gtest/gtest.h>

#include <cstring>

#include "include/container/hashtable.h"
#include "shared/grid/grid_setup.h"

namespace {

using CoarseId = GridSetup<5>::CellIdI;
using FineId = GridSetup<6>::CellIdI;

// Pins the text, hash and memory layout of cell addresses on both grids, and the layer sum with
// its fatal lower bound. The expected values are literals, so a change of format or hash shows up
// here at once.
TEST(CellIdI, TextForm)
{
    const struct {
        CoarseId id;
        const char* text;
    } cases[] = {
        {{0, 0}, "0[h=0]"},
        {{10891, 15}, "10891[h=15]"},
        {{972, -3}, "972[h=-3]"},
        {CoarseId::Invalid, "4294967295[h=2147483647]"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.id.ToString().c_str(), c.text);
}

TEST(CellIdI, HashEqualityAndRawForm)
{
    // The hash is 31 * cell + layer in 32 bits: 31 * 1 + 0 = 31, and layer -1 alone gives
    // 0xFFFFFFFF.
    EXPECT_EQ((CoarseId{1, 0}.GetHash()), 31u);
    EXPECT_EQ((CoarseId{0, -1}.GetHash()), 0xFFFFFFFFu);
    EXPECT_EQ((FineId{0x10000000, 5}.GetHash()), 0xF0000005u); // wraps in 32 bits
    EXPECT_EQ((CoarseId{3, 4}), (CoarseId{3, 4}));
    EXPECT_NE((CoarseId{3, 4}), (CoarseId{3, 5}));
    EXPECT_NE((CoarseId{3, 4}), (CoarseId{4, 4}));

    const CoarseId id{0x04030201, -2};
    unsigned char raw[8];
    std::memcpy(raw, &id, sizeof raw);
    // The cell comes first, then the layer, both little-endian: -2 is 0xFFFFFFFE, stored as FE FF
    // FF FF.
    const unsigned char expected[8] = {1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw, expected, 8), 0);

    // Hash sets of addresses use the address's own hash.
    GenericHashSet<CoarseId> set;
    set.Insert(CoarseId{1, 0});
    set.Insert(CoarseId{1, 0});
    // Hashes to 31 like {1, 0}, so the set has to tell the two apart by equality.
    set.Insert(CoarseId{0, 31});
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(set.Contains(CoarseId{0, 31}));
}

TEST(CellIdU, LayerSum)
{
    EXPECT_EQ(TCellIdU::LayerSum(1, -1), 0u);
    EXPECT_EQ(TCellIdU::LayerSum(5, 3), 8u);
    EXPECT_EQ(TCellIdU::LayerSum(31, -31), 0u);
}

TEST(CellIdUDeathTest, LayerBelowTheBottomIsFatal)
{
    EXPECT_DEATH(TCellIdU::LayerSum(0, -1),
                 "\\(base\\)>=\\(\\(UINT32\\)-delta\\) \\(with base='0' and \\(UINT32\\)-delta='1'\\) evaluates to false");
    // The lowest int has no positive counterpart; negated as unsigned it is 2147483648, still
    // above the base.
    EXPECT_DEATH(TCellIdU::LayerSum(3, -2147483647 - 1), "\\(UINT32\\)-delta='2147483648'");
}

} // namespace
