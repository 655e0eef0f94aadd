// The family export: full frames of Clear, Kelmite faction bytes, the family ranges, the time,
// serial and parallel passes, and a round trip through the delta applier.
#include "mirrorFixture.h"

#include "client/mirror/exportFamily.h"
#include "shared/sphereGrid/grid_setups.h"

namespace {

class ExportFamilyTest : public MirrorTest::MirrorFixture {};

TEST_F(ExportFamilyTest, AllClearIsOneBlockOfEachKind)
{
    // Family 0 is larger than the others, 1 is the first of the regular size and 40 is the last,
    // so both sizes and both ends of the range are covered.
    for (const std::uint8_t family : {0, 1, 40}) {
        Protocol::WorldDelta delta;
        Client::ExportFamily(Grid::world, delta, family);
        // Each fine cell has 32 layer values. Family 0 has 1962 cells, giving 62784 values, and
        // the others have 1040, giving 33280.
        const std::uint32_t n = family == 0 ? 62784 : 33280;
        ASSERT_EQ(delta.types.Count(), 1u);
        EXPECT_EQ(std::uint32_t{delta.types[0].count}, n);
        EXPECT_EQ(delta.types[0].value.code, Grid::Content::Clear);
        ASSERT_EQ(delta.factions.Count(), 1u);
        EXPECT_EQ(std::uint32_t{delta.factions[0].count}, n);
        EXPECT_EQ(delta.factions[0].value.code, 0);
        EXPECT_EQ(delta.family.value, family);
        EXPECT_TRUE(delta.timestamp.flag.value);
    }
}

TEST_F(ExportFamilyTest, KelmiteFactionsExportPlusOneAndFactionZeroAsZero)
{
    const std::uint32_t cell = 2000; // family 1, the 39th cell of its 1040
    Grid::world[cell][0] = Grid::CellStack::CompactCell{3, Grid::Content::Kelmite, 0};
    Grid::world[cell + 1][0] = Grid::CellStack::CompactCell{0, Grid::Content::Kelmite, 0};
    Protocol::WorldDelta delta;
    Client::ExportFamily(Grid::world, delta, 1);
    // Family 1 starts at cell 1962, so the offset is 2000 - 1962 = 38, and 38 clear values come
    // before the first Kelmite one.
    const std::uint32_t at = cell - Grid::FineFamilyFirstCell(1);
    // The runs are 38 zeros, a single 4 for faction 3, then zeros to the end. The Kelmite cell of
    // faction 0 also exports as 0 and so joins the clear cells behind it.
    ASSERT_EQ(delta.factions.Count(), 3u);
    EXPECT_EQ(std::uint32_t{delta.factions[0].count}, at);
    EXPECT_EQ(std::uint32_t{delta.factions[1].count}, 1u);
    EXPECT_EQ(delta.factions[1].value.code, 4);
    EXPECT_EQ(delta.factions[2].value.code, 0);
    // The types are split differently: both Kelmite cells share one run of two, because the
    // faction plays no part in the type blocks.
    ASSERT_EQ(delta.types.Count(), 3u);
    EXPECT_EQ(std::uint32_t{delta.types[1].count}, 2u);
    EXPECT_EQ(delta.types[1].value.code, Grid::Content::Kelmite);
}

TEST_F(ExportFamilyTest, FamilyFortyIsTheLastThousandAndFortyCellsLayerMajor)
{
    // Values run through all cells of a layer before the next layer. Cell 43561 in slot 31 is
    // therefore value 31 * 1040 + 1039 = 33279, the last of 33280.
    Grid::world[42522][0].content = Grid::Content::Rock;  // value 0
    Grid::world[43561][31].content = Grid::Content::Rock; // the last value
    Grid::world[42521][0].content = Grid::Content::Sand;  // family 39
    Protocol::WorldDelta delta;
    Client::ExportFamily(Grid::world, delta, 40);
    ASSERT_EQ(delta.types.Count(), 3u);
    EXPECT_EQ(std::uint32_t{delta.types[0].count}, 1u);
    EXPECT_EQ(delta.types[0].value.code, Grid::Content::Rock);
    // The Sand in the neighbouring family must not show up here, so all values between the two
    // Rock ends form one run.
    EXPECT_EQ(std::uint32_t{delta.types[1].count}, 33280u - 2);
    EXPECT_EQ(std::uint32_t{delta.types[2].count}, 1u);
    EXPECT_EQ(delta.types[2].value.code, Grid::Content::Rock);
}

TEST_F(ExportFamilyTest, TheTimeIsTheFamilysChangeTimeNeverNegative)
{
    // The family state is global, so its change time is saved here and put back at the end.
    Grid::TFamilyState& f = Grid::Setup<6>::families[7];
    const float before = f.changeTime;
    // A negative change time is exported as 0, while a positive one passes unchanged.
    for (const auto& [set, expected] : {std::pair{-3.0f, 0.0f}, std::pair{2.5f, 2.5f}}) {
        f.changeTime = set;
        Protocol::WorldDelta delta;
        Client::ExportFamily(Grid::world, delta, 7);
        EXPECT_EQ(delta.timestamp.time.value, expected);
    }
    f.changeTime = before;
}

TEST_F(ExportFamilyTest, SerialAndParallelAgreeAndApplyingRestoresTheFamily)
{
    const std::uint8_t family = 0;
    // A fixed seed makes the same pattern on every run, so a failure can be repeated. The unsigned
    // product wraps around, which is well defined.
    std::uint32_t seed = 12345;
    for (std::uint32_t c = 0; c < Grid::FineFamilyCellCount(family); ++c)
        for (int s = 0; s < Grid::CellStack::Range; ++s) {
            seed = seed * 1103515245u + 12345u;
            // The content runs from 1 to 12 and changes often between neighbours. This gives many
            // short runs, including ones that cross the borders where a parallel pass may split
            // its work.
            Grid::world[c][s].content = static_cast<std::uint8_t>(1 + (seed >> 16) % 12);
            Grid::world[c][s].kelmiteFaction = (seed >> 8) % 3 == 0 ? static_cast<std::uint8_t>(seed % 5) : 0;
        }
    // The copy is taken from cell 0 because family 0 starts there. It must be made before
    // ClearWorld wipes the grid.
    std::vector<Grid::CellStack> saved(&Grid::world[0], &Grid::world[0] + Grid::FineFamilyCellCount(family));
    Protocol::WorldDelta parallel;
    Protocol::WorldDelta serial;
    Client::ExportFamily(Grid::world, parallel, family, true);
    Client::ExportFamily(Grid::world, serial, family, false);
    ASSERT_EQ(parallel.types.Count(), serial.types.Count());
    ASSERT_EQ(parallel.factions.Count(), serial.factions.Count());
    // The counts were asserted equal first, so the index is valid in both lists.
    for (std::uint64_t i = 0; i < serial.types.Count(); ++i)
        ASSERT_EQ(parallel.types[i], serial.types[i]);
    for (std::uint64_t i = 0; i < serial.factions.Count(); ++i)
        ASSERT_EQ(parallel.factions[i], serial.factions[i]);

    // Clearing first means that matching content can only have come from the delta. Only the type
    // blocks are applied, so just the content is compared, not the factions.
    MirrorTest::ClearWorld();
    ASSERT_TRUE(Grid::world.TryApplyFamilyDelta(family, parallel.types, false));
    for (std::uint32_t c = 0; c < saved.size(); ++c)
        for (int s = 0; s < Grid::CellStack::Range; ++s)
            ASSERT_EQ(Grid::world[c][s].content, saved[c][s].content) << c << " " << s;
}

} // namespace
