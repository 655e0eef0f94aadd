// Tests of terrain generation: the column rules one by one, then whole planets.
#include "shared/sphereGrid/terrain.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "startup_fixture.h"

namespace {

using Grid::CellStack;
using Grid::Content;
using Grid::TPlanetSettings;

/// One letter per content code, so a column reads as a string from layer -16 up.
const char letters[] = "UGEgRsSFrLKW.";

// Character i stands for layer i - 16, and the result has 32 characters. Codes from 13 up have no
// letter and become '?', which also keeps the lookup inside the table.
std::string Spell(const CellStack& column)
{
    std::string out;
    for (int i = 0; i < CellStack::Range; ++i)
        out += column[i].content < 13 ? letters[column[i].content] : '?';
    return out;
}

/// A column of the given content letters from layer -16 up, the rest Clear.
CellStack Column(const std::string& spelled)
{
    // The position of a letter in the table is its content code, so case matters: G is Granite and
    // g is Grass, R is Rock and r is Road. Callers must pass at most 32 characters, all taken from
    // the table, since strchr gives a null pointer for others.
    CellStack c;
    for (std::size_t i = 0; i < spelled.size(); ++i)
        c[static_cast<int>(i)].content = static_cast<std::uint8_t>(std::strchr(letters, spelled[i]) - letters);
    return c;
}

/// Fill and materials of one column with heights hC (core) and hM (mountains).
std::string Generated(int coreHeight, int mountainHeight, const TPlanetSettings& s)
{
    // FillColumn must run first, as it lays the placeholders that ApplyMaterials then turns into
    // real materials. The passes that look at neighbouring columns are left out, so the result
    // depends on the two heights and the settings alone.
    CellStack c;
    Grid::Terrain::FillColumn(c, coreHeight, mountainHeight, s);
    Grid::Terrain::ApplyMaterials(c, s);
    return Spell(c);
}

std::string Repeat(char c, int n)
{
    return std::string(static_cast<std::size_t>(n), c);
}

// The expected values follow from a raw change of 40 * noise * scale layers, rounded, whose size
// is then reduced by the dampening and stops at zero. Noise 0.125 at scale 1 gives 5, less 2 is 3;
// at scale 2 it gives 10, less 2 is 8. The base is added and the sum held to -16..14.
TEST(TerrainHeights, NoiseScaleDampeningAndClamp)
{
    struct Case {
        const char* name;
        float noise;
        int base;
        float scale;
        int dampening;
        int want;
    };
    const Case cases[] = {
        {"scale 0 gives the base", 0.9f, 3, 0.0f, 2, 3},
        {"scale 0, base 15 clamps to 14", -0.9f, 15, 0.0f, 2, 14},
        {"scale 0, base -16", 0.7f, -16, 0.0f, 2, -16},
        {"raw +2 inside the dead zone", 0.05f, 0, 1.0f, 2, 0},
        {"raw -2 inside the dead zone", -0.05f, 0, 1.0f, 2, 0},
        {"raw +3 just outside", 0.075f, 0, 1.0f, 2, 1},
        {"raw +5 gives +3", 0.125f, 0, 1.0f, 2, 3},
        {"raw -5 gives -3", -0.125f, 0, 1.0f, 2, -3},
        {"raw +5 with dampening 0", 0.125f, 1, 1.0f, 0, 6},
        {"scale 2 doubles the change", 0.125f, 0, 2.0f, 2, 8},
        {"above 14 clamps", 1.0f, 10, 1.0f, 2, 14},
        {"below -16 clamps", -1.0f, -10, 1.0f, 2, -16},
        {"halves round away from zero", 0.0625f, 0, 1.0f, 0, 3}, // 2.5 layers
    };
    for (const Case& c : cases) {
        Grid::TPlanetConfig layer;
        layer.baseHeight = c.base;
        layer.noiseHeightScale = c.scale;
        layer.dampening = c.dampening;
        EXPECT_EQ(Grid::Terrain::LayerHeight(c.noise, layer), c.want) << c.name;
    }
}

// Converting a float outside the range of int is undefined in C++, so the clamp has to come before
// the conversion. Noise 1e8 already gives a change of 4e9, beyond the int maximum of 2147483647,
// and adding 3 to the largest base would overflow in int arithmetic. NaN ends at the lowest layer,
// -16, whatever the base; zero times infinity is NaN too.
TEST(TerrainHeights, ExtremeAndNaNValuesClampBeforeTheyBecomeLayers)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr int maxInt = std::numeric_limits<int>::max(), minInt = std::numeric_limits<int>::min();
    struct Case {
        const char* name;
        float noise;
        int base;
        float scale;
        int dampening;
        int want;
    };
    const Case cases[] = {
        {"a huge positive change", 1e30f, 0, 1.0f, 2, 14},
        {"a huge negative change", -1e30f, 0, 1.0f, 2, -16},
        {"an infinite scale", 0.5f, 0, inf, 2, 14},
        {"an infinite scale, negative noise", -0.5f, 0, inf, 2, -16},
        {"a change beyond int", 1e8f, 0, 1.0f, 2, 14},
        {"the largest base plus a change", 0.125f, maxInt, 1.0f, 2, 14},
        {"the smallest base minus a change", -0.125f, minInt, 1.0f, 2, -16},
        {"the largest dead zone", 1e30f, 0, 1.0f, maxInt, 14},
        {"a NaN noise", nan, 5, 1.0f, 2, -16},
        {"a NaN scale", 0.5f, 5, nan, 2, -16},
        {"zero noise times an infinite scale", 0.0f, 5, inf, 2, -16},
    };
    for (const Case& c : cases) {
        Grid::TPlanetConfig layer;
        layer.baseHeight = c.base;
        layer.noiseHeightScale = c.scale;
        layer.dampening = c.dampening;
        EXPECT_EQ(Grid::Terrain::LayerHeight(c.noise, layer), c.want) << c.name;
    }
}

// The two heights count differently: the core stops one layer below its height, while the mountain
// layer includes its own. Core -5 therefore gives 11 voxels, layers -16 to -6, and mountains at 14
// add the 20 layers from -5 to 14.
TEST(TerrainColumn, FillPutsTheCoreOverTheMountainLayer)
{
    TPlanetSettings s;
    CellStack c;
    Grid::Terrain::FillColumn(c, -5, 14, s);
    // Core placeholder Granite at layers -16..-6, mountain placeholder Unknown up to 14.
    EXPECT_EQ(Spell(c), Repeat('G', 11) + Repeat('U', 20) + ".");
    // The same column is filled again on purpose: 31 voxels were set before, so a fill that left
    // old content in place would show up here.
    Grid::Terrain::FillColumn(c, -16, -16, s);
    EXPECT_EQ(Spell(c), "U" + Repeat('.', 31)) << "no core voxel at core height -16";
    s.mountainType = Content::Lava;
    // A liquid mountain type switches both placeholders. Core -14 gives Lava at layers -16 and
    // -15, and mountains up to -10 give Water at the five layers from -14.
    Grid::Terrain::FillColumn(c, -14, -10, s);
    EXPECT_EQ(Spell(c), "LL" + Repeat('W', 5) + Repeat('.', 25)) << "liquid mountains: Water and Lava placeholders";
}

// Each case runs one column through Generated. The wanted strings spell 32 layers from the bottom,
// so the repeat counts of a row must add up to 32 when a case is added or changed.
TEST(TerrainColumn, Materials)
{
    struct Case {
        const char* name;
        int core, mountains;
        void (*adjust)(TPlanetSettings&);
        std::string want;
    };
    // Leaves the defaults alone. The lambdas in the table must not capture anything, since only
    // then do they convert to the plain function pointer in Case.
    const auto none = [](TPlanetSettings&) {};
    // With the default settings the Earth under a soft top is 2 minus the top's layer deep: 2
    // voxels for a top at 0, and none for one at 4, where the body is Rock right up to the
    // surface. With the mountain layer Clear the core's own top voxel is the surface: core height
    // 2 ends at layer 1, giving 17 Granite and one Grass, and the mountain height of 10 has no
    // effect.
    const Case cases[] = {
        // Grass top at layer 0 (index 16): two Earth below it, Rock under them, the Granite core.
        {"soft top at layer 0", -5, 0, none, Repeat('G', 11) + "RRREEg" + Repeat('.', 15)},
        // Above the snow height the surface is Snow and the whole body Rock.
        {"snow above layer 5", -16, 8, none, Repeat('R', 24) + "S" + Repeat('.', 7)},
        {"rock surface from layer 3", -16, 4, none, Repeat('R', 20) + "R" + Repeat('.', 11)},
        // Below the liquid level: a Sand shore, 2 - (-4) = 6 Earth, water up to layer 0.
        {"surface under the liquid", -16, -4, none, Repeat('R', 6) + Repeat('E', 6) + "s" + "WWWW" + Repeat('.', 15)},
        {"hard top: all Rock", -16, 0,
         [](TPlanetSettings& s) { s.mountainTop = Content::Rock; }, Repeat('R', 17) + Repeat('.', 15)},
        {"body material set", -10, 1,
         [](TPlanetSettings& s) { s.mountainType = Content::Earth; }, Repeat('G', 6) + Repeat('E', 11) + "g" + Repeat('.', 14)},
        {"mountain layer Clear leaves the core", 2, 10,
         [](TPlanetSettings& s) { s.mountainType = Content::Clear; }, Repeat('G', 17) + "g" + Repeat('.', 14)},
        {"core only, below the liquid", -3, 10,
         [](TPlanetSettings& s) { s.mountainType = Content::Clear; }, Repeat('G', 12) + "s" + "WWWW" + Repeat('.', 15)},
        {"liquid Clear: no liquid, no sand", -16, -4,
         [](TPlanetSettings& s) { s.liquidType = Content::Clear; }, Repeat('R', 6) + Repeat('E', 6) + "g" + Repeat('.', 19)},
        {"mountain and liquid types Clear", -16, 5,
         [](TPlanetSettings& s) { s.mountainType = Content::Clear; s.liquidType = Content::Clear; }, Repeat('.', 32)},
        {"lava mountains: liquid body, core type below", -12, -6,
         [](TPlanetSettings& s) { s.mountainType = Content::Lava; }, Repeat('G', 4) + Repeat('L', 7) + Repeat('W', 6) + Repeat('.', 15)},
        {"top at 14 leaves layer 15 Clear", -16, 14, none, Repeat('R', 30) + "S."},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, so an adjustment can't leak into the next row.
        TPlanetSettings s;
        c.adjust(s);
        EXPECT_EQ(Generated(c.core, c.mountains, s), c.want) << c.name;
    }
}

// The voxel directly above decides. Grass at index 0 lies under Rock and at index 6 under Sand, so
// both turn to Earth; those at 2, 4 and 8 lie under Water or Clear and stay.
TEST(TerrainColumn, BuriedGrassBecomesEarth)
{
    CellStack c = Column("gRgWg.gsg");
    Grid::Terrain::BuryGrass(c);
    EXPECT_EQ(Spell(c), "ERgWg.Esg" + Repeat('.', 23)) << "only grass under a solid voxel";
}

// The column holds each code once, at the index equal to the code, so a wanted string shows
// directly which codes a mode lets through. Hidden voxels become Unknown while Clear stays Clear
// in each mode: 0 reveals no material, 1 adds Water, 2 adds Lava as well, and 3 and 7 reveal
// everything.
TEST(TerrainDiscovery, ModesKeepWhatTheyReveal)
{
    const std::string all = "UGEgRsSFrLKW.";
    const struct {
        std::uint32_t mode;
        std::string want;
    } cases[] = {
        {0, "UUUUUUUUUUUU."}, {1, "UUUUUUUUUUUW."}, {2, "UUUUUUUUULUW."}, {3, all}, {7, all},
    };
    for (const auto& c : cases) {
        CellStack column = Column(all);
        // Set on voxels that modes 0 to 2 handle as well, to show that the filter rewrites the
        // content code and leaves the other bytes alone.
        column[0].kelmiteFaction = 3;
        column[1].structureCount = 2;
        Grid::Terrain::FilterDiscovery(column, static_cast<Grid::WorldDiscovery>(c.mode));
        EXPECT_EQ(Spell(column), c.want + Repeat('.', 19)) << "mode " << c.mode;
        EXPECT_EQ(column[0].kelmiteFaction, 3) << "Kelmite bytes are copied as they are";
        EXPECT_EQ(column[1].structureCount, 2) << "structure counts are copied as they are";
    }
}

/// Draws the 30 offsets of a layer as the new-world code does: values in [-16, 16] from a linear
/// congruential state.
void FillOffsets(Grid::TPlanetConfig& layer, std::uint32_t& state)
{
    // The state is advanced through the reference, so a second call carries on the sequence.
    // Unsigned arithmetic wraps, which the generator relies on. Bits 16 to 30 give 0 to 32767,
    // which is scaled so that 0 becomes -16 and 32767 becomes 16.
    for (float& o : layer.offsets) {
        state = state * 1103515245u + 12345u;
        o = static_cast<float>((state >> 16) & 0x7FFF) * 32.0f / 32767.0f - 16.0f;
    }
}

/// Settings with drawn offsets, as a new world gets them.
TPlanetSettings RandomisedSettings(std::uint32_t seed)
{
    // One state feeds both layers, so the mountains get the 30 draws that follow the core's.
    // Swapping the two calls would change the world that each seed in these tests stands for.
    TPlanetSettings s;
    FillOffsets(s.core, seed);
    FillOffsets(s.mountains, seed);
    return s;
}

/// Everything a generation writes, as bytes.
struct Snapshot {
    std::vector<unsigned char> world, discovery, coverage;
    std::uint8_t below = 0;

    // Copies the global stores, so the result survives the next generation and two runs can be
    // compared.
    static Snapshot Take()
    {
        Snapshot s;
        // Reads the store as one contiguous block starting at its first column, so faction and
        // structure bytes are compared along with the content codes.
        const auto bytes = [](const Grid::WorldData& store) {
            const auto* p = reinterpret_cast<const unsigned char*>(&store[0]);
            return std::vector<unsigned char>(p, p + store.Count() * sizeof(CellStack));
        };
        s.world = bytes(Grid::world);
        s.discovery = bytes(Grid::discovery);
        // Coverage maps are joined in registry order, cellCount bytes for each resource.
        for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i)
            s.coverage.insert(s.coverage.end(), Grid::resources[i].coverage,
                              Grid::resources[i].coverage + Grid::Resource::cellCount);
        s.below = Grid::voxelBelow.content;
        return s;
    }
};

// The tests share one set of global stores and don't clear them afterwards. Each therefore
// generates a planet or lays its own floor before it reads content, and resets the bytes that
// generation keeps.
class TerrainPlanet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartupTest::EnsureStarted(); }

    // GeneratePlanet takes no seed, so the seed has to be set before it. The fixed default seed
    // makes runs repeatable, and the default mode 3 leaves discovery unfiltered.
    static void Generate(const TPlanetSettings& s, std::uint32_t mode = 3, std::uint32_t seed = 77)
    {
        Grid::SetTerrainSeed(seed);
        Grid::GeneratePlanet(s, static_cast<Grid::WorldDiscovery>(mode));
    }

    /// Voxels of each content code in Grid::world.
    static std::vector<std::uint64_t> Census()
    {
        // Sized for all values of a byte, so an unexpected code is counted rather than written out
        // of bounds. The counts add up to 43562 * 32 = 1393984 voxels.
        std::vector<std::uint64_t> n(256, 0);
        for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c)
            for (int l = 0; l < CellStack::Range; ++l)
                ++n[Grid::world[c][l].content];
        return n;
    }
};

// Both inputs, the drawn offsets and the terrain seed, are the same for the two compared runs. The
// run between them differs in offsets, seed and discovery mode, so leftovers from it would make
// the snapshots differ.
TEST_F(TerrainPlanet, SameSeedsGiveByteIdenticalWorlds)
{
    const TPlanetSettings s = RandomisedSettings(2024);
    Generate(s, 3, 99);
    const Snapshot first = Snapshot::Take();
    // Something else in between, so nothing of the first run can linger.
    Generate(RandomisedSettings(5), 0, 1234);
    Generate(s, 3, 99);
    const Snapshot second = Snapshot::Take();
    EXPECT_TRUE(first.world == second.world);
    EXPECT_TRUE(first.discovery == second.discovery);
    EXPECT_TRUE(first.coverage == second.coverage);

    // The default planet is not degenerate: it has rock, earth, grass, sand, snow, water and air.
    const std::vector<std::uint64_t> n = Census();
    for (std::uint8_t code : {Content::Granite, Content::Earth, Content::Grass, Content::Rock, Content::Sand,
                              Content::Snow, Content::Water, Content::Clear})
        EXPECT_GT(n[code], 0u) << Grid::CellStack::CompactCell::ContentName(code);
    EXPECT_EQ(n[Content::Unknown], 0u) << "every placeholder became a material";
}

// Scale 0 cancels the noise whatever the offsets are, so all columns get core -5 and mountains 0.
// On such level ground, with the surface reaching layer 0 and hence no water, the passes that
// compare neighbours must change nothing, and a single column from Generated describes the whole
// planet.
TEST_F(TerrainPlanet, NoNoiseGivesTheBaseHeightsEverywhere)
{
    TPlanetSettings s = RandomisedSettings(31);
    s.core.noiseHeightScale = 0.0f;
    s.mountains.noiseHeightScale = 0.0f;
    s.core.baseHeight = -5;
    s.mountains.baseHeight = 0;
    Generate(s);
    const std::string want = Generated(-5, 0, s);
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c)
        ASSERT_EQ(Spell(Grid::world[c]), want) << "fine cell " << c;
}

// The height is clamped from 15 to 14, which is index 30. The core still has noise, but its height
// is at most 14 and it stops one layer lower, so the voxel at index 30 belongs to the mountains
// and turns to Snow.
TEST_F(TerrainPlanet, BaseHeight15LeavesTheTopLayerClear)
{
    TPlanetSettings s = RandomisedSettings(32);
    s.mountains.noiseHeightScale = 0.0f;
    s.mountains.baseHeight = 15;
    Generate(s);
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        ASSERT_EQ(Grid::world[c][31].content, Content::Clear) << "fine cell " << c;
        ASSERT_EQ(Grid::world[c][30].content, Content::Snow) << "fine cell " << c;
    }
}

// With both types Clear only the core is left, so Rock, the default mountain body, and Sand, the
// default shore, must both be missing from the census.
TEST_F(TerrainPlanet, MountainAndLiquidTypesClear)
{
    TPlanetSettings s = RandomisedSettings(33);
    s.mountainType = Content::Clear;
    s.liquidType = Content::Clear;
    Generate(s);
    const std::vector<std::uint64_t> n = Census();
    EXPECT_EQ(n[Content::Water], 0u);
    EXPECT_EQ(n[Content::Lava], 0u);
    EXPECT_EQ(n[Content::Sand], 0u) << "no liquid, no shore";
    EXPECT_EQ(n[Content::Rock], 0u) << "no mountain body";
    EXPECT_GT(n[Content::Granite], 0u) << "the core remains";
}

// The inner core type goes to voxelBelow and not into a column. Faction and structure bytes are
// set before the run because generation must carry them through, unlike the content codes.
TEST_F(TerrainPlanet, CoreTypeAndKeptBytes)
{
    TPlanetSettings s = RandomisedSettings(34);
    s.shared.innerCoreType = Content::Lava;
    Grid::world[100][0].kelmiteFaction = 7;
    Grid::world[100][1].structureCount = 3;
    Generate(s);
    EXPECT_EQ(Grid::voxelBelow.content, Content::Lava);
    EXPECT_EQ(Grid::world[100][0].kelmiteFaction, 7) << "Kelmite bytes keep their values";
    EXPECT_EQ(Grid::world[100][1].structureCount, 3) << "structure counts keep their values";
    EXPECT_EQ(Grid::discovery[100][0].kelmiteFaction, 7) << "and are copied into discovery";
    // Generation keeps these bytes, so they are cleared here for the tests that follow. The
    // default planet generated next also copies the cleared bytes into discovery and puts Granite
    // back below.
    Grid::world[100][0].kelmiteFaction = 0;
    Grid::world[100][1].structureCount = 0;
    Generate(TPlanetSettings{});
    EXPECT_EQ(Grid::voxelBelow.content, Content::Granite);
}

TEST_F(TerrainPlanet, ShoresTakeTheOutlineBesideEveryLiquidVoxel)
{
    // Solid neighbours of a liquid voxel on its layer; shore codes are the solid ones (0 to 8, 10).
    const auto besideLiquid = [](std::uint8_t liquid) {
        // Counts what is in the world at the time of the call, so it has to follow the Generate it
        // is meant to check. A solid voxel is counted once for each liquid voxel it touches, which
        // is enough to tell whether a code occurs at all.
        std::vector<std::uint64_t> n(256, 0);
        std::uint64_t liquids = 0;
        for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
            const BaseGrid::TNeighbors& around = StartupTest::Neighbours(c);
            for (int l = 0; l < CellStack::Range; ++l) {
                if (Grid::world[c][l].content != liquid)
                    continue;
                ++liquids;
                for (std::uint8_t k = 0; k < around.count; ++k) {
                    const std::uint8_t code = Grid::world[around.cell[k]][l].content;
                    // Road is code 8, so this takes codes 0 to 8 and Kelmite, 10, and leaves out
                    // Lava, 9, Water, 11, and Clear, 12.
                    if (code <= Content::Road || code == Content::Kelmite)
                        ++n[code];
                }
            }
        }
        EXPECT_GT(liquids, 0u) << "the planet has liquid";
        return n;
    };
    // Also demands that the code itself occurs, so a planet without any shore fails instead of
    // passing on empty counts.
    const auto onlyCode = [](const std::vector<std::uint64_t>& n, std::uint8_t code) {
        for (std::size_t k = 0; k < n.size(); ++k)
            if (k != code && n[k] != 0)
                return false;
        return n[code] > 0;
    };

    TPlanetSettings s = RandomisedSettings(2024);
    // Raises the liquid above its default level of 0. The setting stays in force for all three
    // planets below, because s is changed step by step and not rebuilt.
    s.liquidLevel = 2;
    Generate(s);
    EXPECT_TRUE(onlyCode(besideLiquid(Content::Water), Content::Sand)) << "water with sand shores";

    s.liquidType = Content::Lava;
    s.liquidOutline = Content::Rock;
    s.mountainTop = Content::Grass;
    Generate(s);
    EXPECT_TRUE(onlyCode(besideLiquid(Content::Lava), Content::Rock)) << "lava with rock shores";

    // An outline that is no solid code runs no shore pass: the ground beside the liquid keeps
    // its materials.
    s.liquidType = Content::Water;
    s.liquidOutline = Content::Clear;
    Generate(s);
    // The three ground materials are summed because noise decides which of them meets the water;
    // one is enough. Sand must be absent, since here it could come only from an outline.
    const std::vector<std::uint64_t> kept = besideLiquid(Content::Water);
    EXPECT_GT(kept[Content::Rock] + kept[Content::Earth] + kept[Content::Grass], 0u);
    EXPECT_EQ(kept[Content::Sand], 0u);
}

// The expected column is worked out from the finished world, so this checks that discovery is the
// filtered image of the final terrain, after the last pass has changed it.
TEST_F(TerrainPlanet, DiscoveryFollowsTheMode)
{
    const TPlanetSettings s = RandomisedSettings(35);
    for (std::uint32_t mode : {0u, 1u, 2u, 3u, 7u}) {
        Generate(s, mode);
        for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
            // A copy, because the filter works in place and would otherwise alter the world
            // itself. The memcmp below then covers all bytes of the column, not just the content.
            CellStack want = Grid::world[c];
            Grid::Terrain::FilterDiscovery(want, static_cast<Grid::WorldDiscovery>(mode));
            ASSERT_EQ(std::memcmp(&want, &Grid::discovery[c], sizeof want), 0) << "mode " << mode << " cell " << c;
        }
    }
}

// A deposit is stored as 2 or more, up to the resource's own number of levels; the value 1 must
// not occur.
TEST_F(TerrainPlanet, CoverageValuesAreZeroOrTwoToLevels)
{
    Generate(RandomisedSettings(36));
    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i) {
        const Grid::Resource& r = Grid::resources[i];
        // Looked up by type and not by i: the third resource has type 3, so the two differ.
        const std::uint8_t levels = Grid::resourceDistribution[r.resourceType].levels;
        std::uint64_t deposits = 0;
        for (std::uint8_t v : r.coverage) {
            ASSERT_TRUE(v == 0 || (v >= 2 && v <= levels)) << r.name.c_str() << " value " << int(v);
            // Adds one for each nonzero value, so that a map of zeros, which passes the range
            // check above, still fails afterwards.
            deposits += v != 0;
        }
        EXPECT_GT(deposits, 0u) << r.name.c_str();
    }
}

/// Layer 0 solid everywhere with distinct solid codes (so a filler can be told apart), the rest Clear.
void SolidFloor()
{
    // The nine codes are dealt out by cell index, so a filled hole can be traced to the neighbour
    // it was taken from. Each column is replaced, which also removes the terrain of an earlier
    // test.
    const std::uint8_t solids[] = {Content::Granite, Content::Earth, Content::Grass, Content::Rock, Content::Sand,
                                   Content::Snow, Content::Foundation, Content::Road, Content::Kelmite};
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        Grid::world[c] = CellStack{};
        Grid::world[c][0].content = solids[c % 9];
    }
}

// A hole is an open centre among solid neighbours, a spike a lone solid neighbour of an open
// centre. Both are set up on the lowest layer, and only the centre pass is run, so no other step
// can account for the result.
TEST_F(TerrainPlanet, CentrePassFillsHolesAndCutsSpikes)
{
    SolidFloor();
    // A hole in the centre of coarse cell 500: filled from its last solid neighbour.
    const std::uint32_t hole = StartupTest::Centre(500);
    const BaseGrid::TNeighbors& around = StartupTest::Neighbours(hole);
    Grid::world[hole][0].content = Content::Clear;
    // Read before the pass. All neighbours of this hole are solid, so the last solid one is simply
    // the last slot, count - 1.
    const std::uint8_t filler = Grid::world[around.cell[around.count - 1]][0].content;
    // Coarse cell 700's centre and all but its first fine neighbour open: that one is a spike.
    const std::uint32_t open = StartupTest::Centre(700);
    const BaseGrid::TNeighbors& ring = StartupTest::Neighbours(open);
    // Water rather than Clear, so that a cut spike can be seen to copy the centre's content and
    // not just to be emptied.
    Grid::world[open][0].content = Content::Water;
    for (int k = 1; k < ring.count; ++k)
        Grid::world[ring.cell[k]][0].content = Content::Clear;
    // Below both, a hole whose neighbours are all open stays as it is.
    Grid::world[open][1].content = Content::Clear;

    Grid::Terrain::SmoothCentres();
    EXPECT_EQ(Grid::world[hole][0].content, filler);
    EXPECT_EQ(Grid::world[ring.cell[0]][0].content, Content::Water) << "the spike takes the centre's content";
    EXPECT_EQ(Grid::world[open][0].content, Content::Water);
    EXPECT_EQ(Grid::world[open][1].content, Content::Clear);
}

// Holes in shared cells no two of which touch: every one is filled, once, with the content of its
// last neighbour, whichever of its two coarse cells handles it.
TEST_F(TerrainPlanet, SharedCellPassFillsEveryIsolatedHole)
{
    SolidFloor();
    std::vector<bool> taken(StartupTest::fineCells, false);
    std::vector<std::uint32_t> holes;
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c) {
        // Centres have no second owner and are skipped, as are cells beside a hole already chosen.
        // Marking the whole ring keeps holes apart, so each one is surrounded by solid voxels.
        if (Grid::highToLow[c].second == 0xFFFFFFFFu || taken[c])
            continue;
        holes.push_back(c);
        taken[c] = true;
        const BaseGrid::TNeighbors& around = StartupTest::Neighbours(c);
        for (int k = 0; k < around.count; ++k)
            taken[around.cell[k]] = true;
    }
    // Guards against a selection too small to mean much. Two of a shared cell's six neighbours are
    // centres, so a hole uses up at most five shared cells, itself included, and 32670 / 5 gives
    // at least 6534 holes.
    ASSERT_GT(holes.size(), 5000u);
    std::vector<std::uint8_t> want(holes.size());
    // Reading and clearing can share one loop only because no hole is a neighbour of another;
    // otherwise an earlier hole could be read as Clear for a later one.
    for (std::size_t i = 0; i < holes.size(); ++i) {
        const BaseGrid::TNeighbors& around = StartupTest::Neighbours(holes[i]);
        want[i] = Grid::world[around.cell[around.count - 1]][0].content;
        Grid::world[holes[i]][0].content = Content::Clear;
    }
    Grid::Terrain::SmoothSharedCells();
    // Counts the misses and reports them once, instead of failing separately for thousands of
    // cells.
    std::size_t missed = 0;
    for (std::size_t i = 0; i < holes.size(); ++i)
        missed += Grid::world[holes[i]][0].content != want[i];
    EXPECT_EQ(missed, 0u) << "of " << holes.size() << " holes";
    // Layer index 1 is open everywhere, so no cell there has a solid neighbour to be filled from,
    // although the voxel below it is solid.
    for (std::uint32_t c = 0; c < StartupTest::fineCells; ++c)
        ASSERT_EQ(Grid::world[c][1].content, Content::Clear) << "open layers stay open";
}

} // namespace
