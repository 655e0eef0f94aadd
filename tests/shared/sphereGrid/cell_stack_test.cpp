// Voxel and column records: layout, content names, ground support, the surface search.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "shared/sphereGrid/cell_stack.h"

namespace {

using Grid::CellStack;
using Grid::Content;
using Voxel = CellStack::CompactCell;

TEST(CellStack, NewColumnIsClearAndLaidOutRaw)
{
    const CellStack column;
    // Reading raw bytes pins the record at three bytes per layer in this field order; reordering
    // or padding the fields breaks the test even if access by name still works.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&column);
    for (int i = 0; i < CellStack::Range; ++i) {
        EXPECT_EQ(bytes[3 * i], 0) << i;              // kelmiteFaction
        EXPECT_EQ(bytes[3 * i + 1], Content::Clear) << i;
        EXPECT_EQ(bytes[3 * i + 2], 0) << i;          // structureCount
    }
    const auto world = CellStack::NewWorldArray();
    ASSERT_EQ(world.Count(), 43562u);
    // Comparing the last of the 43562 columns with a fresh one shows that the array is initialised
    // right to its end.
    EXPECT_EQ(std::memcmp(&world[43561], &column, sizeof column), 0);
}

TEST(CellStack, ContentNamesAndGroundSupport)
{
    struct Row {
        unsigned code;
        const char* name;
        std::int32_t support;
    };
    const Row rows[] = {
        {0, "Unknown", INT32_MAX}, {1, "Granite", 9}, {2, "Earth", 4},      {3, "Grass", 4},
        {4, "Rock", 5},            {5, "Sand", 3},    {6, "Snow", 3},       {7, "Foundation", 7},
        {8, "Road", 6},            {9, "Lava", 1},    {10, "Kelmite", 7},   {11, "Water", 2},
        {12, "Clear", 0},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(Voxel::ContentName(r.code), r.name);
        EXPECT_EQ(Grid::groundSupport[r.code], r.support) << r.name;
        // The listed codes 0 to 12 pass through Ranked unchanged, so they can index groundSupport
        // directly.
        EXPECT_EQ(Voxel::Ranked(r.code), r.code);
    }
    // Codes past 12 become Unknown, which keeps a table index in range: 200 turns into 0. The raw
    // code is not used on groundSupport here.
    for (unsigned code : {13u, 200u, 255u}) {
        EXPECT_STREQ(Voxel::ContentName(code), "<Invalid Enumeration Value>");
        EXPECT_EQ(Voxel::Ranked(code), Content::Unknown);
    }
}

/// A column whose layers up to top (inclusive) hold ground and the rest the open content.
CellStack Column(int top, std::uint8_t ground = Content::Rock, std::uint8_t open = Content::Clear)
{
    CellStack c;
    // Heights -16 to 15 map to indexes 0 to 31. A top of -17 therefore leaves the whole column
    // open, and a top of 15 fills it.
    for (int h = -16; h <= 15; ++h)
        c[h + 16].content = h <= top ? ground : open;
    return c;
}

TEST(CellStack, FindSurfaceHeight)
{
    const CellStack ground3 = Column(3);
    // The answer does not depend on the side the search starts from: from 15 it comes down to the
    // ground at 3, from -5 it climbs out of it, and both give 4. Starts below -16 behave like the
    // bottom layer.
    for (int start = -20; start <= 15; ++start)
        EXPECT_EQ(CellStack::FindSurfaceHeight(ground3, start, false), 4) << start;

    struct Row {
        const char* what;
        CellStack column;
        int start;
        bool waterIsGround;
        int expected;
    };
    // Starts of 16 and more come back unchanged, even over a full column. INT_MAX - 15 is the
    // smallest start for which start + 16 overflows an int, so a range check done after adding the
    // offset would fail on it. The water flag changes water only: lava stays open with the flag
    // set, and Unknown counts as ground without it. noOpenLayer is the result when nothing at or
    // above the start is open.
    const Row rows[] = {
        {"all open", Column(-17), 5, false, -16},
        {"all open, start below", Column(-17), -30, false, -16},
        {"all ground", Column(15), 0, false, CellStack::noOpenLayer},
        {"start 16 is returned", ground3, 16, false, 16},
        {"start 40 is returned", Column(15), 40, false, 40},
        {"the largest start is returned", ground3, INT_MAX, false, INT_MAX},
        {"a start just below the largest is returned", Column(15), INT_MAX - 15, true, INT_MAX - 15},
        {"the smallest start reads from the bottom", ground3, INT_MIN, false, 4},
        {"water is open", Column(3, Content::Water), 10, false, -16},
        {"water is ground when asked", Column(3, Content::Water), 10, true, 4},
        {"lava is open", Column(3, Content::Lava), -5, true, -16},
        {"unknown is ground", Column(0, Content::Unknown), -16, false, 1},
        {"open above water ground", Column(0, Content::Grass, Content::Water), -3, false, 1},
        {"water over ground, waterIsGround", Column(0, Content::Grass, Content::Water), -3, true,
         CellStack::noOpenLayer},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CellStack::FindSurfaceHeight(r.column, r.start, r.waterIsGround), r.expected) << r.what;
}

} // namespace
