// Tests of the address values: text form, hash, raw form and the layer arithmetic.
#include "shared/grid/cell_id.h"

#include <gtest/gtest.h>

#include <cstring>

#include "include/container/hashtable.h"
#include "shared/grid/grid_setup.h"

namespace {

using Coarse = GridSetup<5>::CellIdI;
using Fine = GridSetup<6>::CellIdI;

TEST(CellIdI, TextForm)
{
    const struct {
        Coarse id;
        const char* text;
    } cases[] = {
        {{0, 0}, "0[h=0]"},
        {{10891, 15}, "10891[h=15]"},
        {{972, -3}, "972[h=-3]"},
        {Coarse::Invalid, "4294967295[h=2147483647]"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.id.ToString().c_str(), c.text);
}

TEST(CellIdI, HashEqualityAndRawForm)
{
    EXPECT_EQ((Coarse{1, 0}.GetHash()), 31u);
    EXPECT_EQ((Coarse{0, -1}.GetHash()), 0xFFFFFFFFu);
    EXPECT_EQ((Fine{0x10000000, 5}.GetHash()), 0xF0000005u); // wraps in 32 bits
    EXPECT_EQ((Coarse{3, 4}), (Coarse{3, 4}));
    EXPECT_NE((Coarse{3, 4}), (Coarse{3, 5}));
    EXPECT_NE((Coarse{3, 4}), (Coarse{4, 4}));

    const Coarse id{0x04030201, -2};
    unsigned char raw[8];
    std::memcpy(raw, &id, sizeof raw);
    const unsigned char expected[8] = {1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(raw, expected, 8), 0);

    // Hash sets of addresses use the address's own hash.
    GenericHashSet<Coarse> set;
    set.Insert(Coarse{1, 0});
    set.Insert(Coarse{1, 0});
    set.Insert(Coarse{0, 31});
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(set.Contains(Coarse{0, 31}));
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
    EXPECT_DEATH(TCellIdU::LayerSum(3, -2147483647 - 1), "\\(UINT32\\)-delta='2147483648'");
}

} // namespace
