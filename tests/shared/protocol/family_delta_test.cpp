// The family delta builder: the four modes, their runs, times and family byte, and the round
// trip through ApplyFamilyDelta.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "shared/protocol/family_delta.h"
#include "shared/sphereGrid/visibility.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/shared/sphereGrid/grid_fixture.h"

namespace {

using Grid::CellStack;
using Grid::Content;
using Grid::WorldData;
using GridTest::GridFixture;
using Protocol::DeltaMode;
using Protocol::WorldDelta;
using Voxel = CellStack::CompactCell;

// Each run becomes a (length, code) pair so that a whole list can be compared with a literal. The
// comparison is strict about run boundaries: 5 zeros sent as {2, 0}, {3, 0} would differ from {5,
// 0}. Expand, further down, compares the bytes without regard to how they were split.
template <class Blocks> std::vector<std::pair<std::uint32_t, int>> Runs(const Blocks& blocks)
{
    // Keeps the order of the blocks, because a run has no position of its own: where it starts is
    // the sum of the lengths before it.
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const auto& b : blocks)
        out.emplace_back(std::uint32_t{b.count}, int{b.value.code}); // copies: the block is packed
    return out;
}

// Adds up the run lengths, which tells whether a delta covers its family completely. The expected
// sum is 32 positions for each cell, even where nothing changed, since unchanged stretches are
// sent as runs too.
template <class Blocks> std::uint64_t Total(const Blocks& blocks)
{
    std::uint64_t n = 0;
    for (const auto& b : blocks)
        n += b.count;
    return n;
}

// Replaces whole voxels instead of setting the content alone, so faction and structure count go
// back to zero in every cell of the store, not just in one family.
void Fill(WorldData& store, std::uint8_t content)
{
    for (CellStack& column : store)
        for (Voxel& v : column.voxels)
            v = Voxel{0, content, 0};
}

/// Random terrain in one family of the store: contents 1 to 12, some Kelmite bytes.
void Scramble(WorldData& store, unsigned family, unsigned seed)
{
    // The generator is seeded by the caller, so a failing family or seed can be run again with the
    // same terrain.
    std::mt19937 rng(seed);
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    for (std::uint32_t c = first; c < first + Grid::FineFamilyCellCount(family); ++c)
        for (Voxel& v : store[c].voxels) {
            // The remainder is taken before the multiplication, so the first draw gives 0, 4 or 8
            // and the second adds 0 or 1: the contents are 1, 2, 5, 6, 9 and 10. None is 0, the
            // code a difference uses for no change, and with just six values equal neighbours are
            // frequent enough to form runs.
            v.content = static_cast<std::uint8_t>(1 + rng() % 3 * 4 + (rng() % 2)); // runs of equal values happen
            // One voxel in eight draws a faction from 0 to 3. A draw of 0 looks like an untouched
            // voxel, so about three in 32 end with a faction other than 0.
            v.kelmiteFaction = rng() % 8 == 0 ? static_cast<std::uint8_t>(rng() % 4) : 0;
        }
}

// Compares the content byte alone. The round trip hands just the types to TryApplyFamilyDelta, so
// factions and structure counts are not expected to match.
bool SameFamilyContent(const WorldData& a, const WorldData& b, unsigned family)
{
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    for (std::uint32_t c = first; c < first + Grid::FineFamilyCellCount(family); ++c)
        for (int l = 0; l < 32; ++l)
            if (a[c][l].content != b[c][l].content)
                return false;
    return true;
}

// In Mirror mode the store passed in is itself what gets described, so the runs must rebuild the
// family without any earlier state on the receiving side. Applying them to a new store checks that
// the builder and TryApplyFamilyDelta agree on the order of the positions.
TEST_F(GridFixture, MirrorDeltaAppliedRestoresTheFamily)
{
    // Family 0 has 1962 cells, while several others used in these tests have 1040, so the loop
    // covers more than one run total.
    for (unsigned family : {0u, 5u, 40u}) {
        Scramble(Grid::world, family, family + 1);
        WorldDelta delta;
        Protocol::BuildFamilyDelta(nullptr, Grid::world, delta, static_cast<std::uint8_t>(family), true,
                                   false, DeltaMode::Mirror);
        // One position for each voxel: family 0 gives 1962 * 32 = 62784. The product is made in 64
        // bits to match what Total returns.
        const std::uint64_t positions = std::uint64_t{Grid::FineFamilyCellCount(family)} * 32;
        EXPECT_EQ(Total(delta.types), positions);
        EXPECT_EQ(Total(delta.factions), positions);
        // Runs have to be as long as possible. Two neighbours with the same code would still
        // decode correctly, so the round trip below could not notice a builder that splits them.
        for (std::uint64_t i = 1; i < delta.types.Count(); ++i)
            ASSERT_NE(delta.types[i].value.code, delta.types[i - 1].value.code) << "adjacent runs differ";
        WorldData copy;
        EXPECT_TRUE(copy.TryApplyFamilyDelta(static_cast<std::uint8_t>(family), delta.types, true));
        EXPECT_TRUE(SameFamilyContent(copy, Grid::world, family)) << family;
        EXPECT_TRUE(GridTest::FamilyPending(family));
    }
}

// Pins the order of the positions: all cells of layer 0 come first, then all of layer 1, and so
// on. The Granite floor is therefore a single run of 1962, and the 31 layers above it one run of
// 31 * 1962 = 60822. Going column by column would instead alternate between the two contents at
// every cell.
TEST_F(GridFixture, MirrorDeltaOfGraniteUnderClear)
{
    Fill(Grid::world, Content::Clear);
    for (std::uint32_t c = 0; c < 1962; ++c)
        Grid::world[c][0].content = Content::Granite;
    WorldDelta delta;
    Protocol::BuildFamilyDelta(nullptr, Grid::world, delta, 0, false, false, DeltaMode::Mirror);
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{{1962, 1}, {60822, 12}}));
    EXPECT_EQ(Runs(delta.factions), (std::vector<std::pair<std::uint32_t, int>>{{62784, 0}}));
    EXPECT_EQ(delta.family, 0);
    EXPECT_FALSE(delta.timestamp.flag);
}

// In Difference mode code 0 stands for a voxel the receiver already has. With mirror and world
// equal, each list shrinks to one run of 1040 * 32 = 33280 zeros; the lists are not left empty, as
// the runs must still cover the family.
TEST_F(GridFixture, UnchangedFamilyInDifferenceModeIsTwoRuns)
{
    Scramble(Grid::world, 7, 3);
    WorldData mirror;
    mirror.CopyFrom(Grid::world);
    WorldDelta delta;
    Protocol::BuildFamilyDelta(nullptr, mirror, delta, 7, true, false, DeltaMode::Difference);
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{{1040 * 32, 0}}));
    EXPECT_EQ(Runs(delta.factions), (std::vector<std::pair<std::uint32_t, int>>{{1040 * 32, 0}}));
}

// Without a view every voxel counts as visible. Four neighbouring cells each differ from the
// mirror in another way, so that each kind of change can be read off its own position in the runs.
TEST_F(GridFixture, DifferenceCarriesChangedBytesAndUpdatesTheMirror)
{
    Fill(Grid::world, Content::Rock);
    WorldData mirror;
    mirror.CopyFrom(Grid::world);
    const std::uint32_t first = Grid::FineFamilyFirstCell(3);
    mirror[first][2].kelmiteFaction = 3;       // 3 -> 0 in the world: faction delta 1
    Grid::world[first + 1][2].kelmiteFaction = 3; // 0 -> 3: faction delta 4
    Grid::world[first + 2][2].content = Content::Lava;
    Grid::world[first + 3][2].content = Content::Unknown; // back to Unknown: no type change
    Grid::world[first + 3][2].structureCount = 5;
    WorldDelta delta;
    Protocol::BuildFamilyDelta(nullptr, mirror, delta, 3, false, false, DeltaMode::Difference);
    const std::uint32_t at = 2 * 1040; // layer index 2 of the family's first cell
    // The changed factions sit at 2 * 1040 = 2080 and 2081. A faction is sent as its number plus
    // one, so that going back to faction 0 (code 1) can be told from no change (code 0). The last
    // run is what remains: 33280 - 2080 - 2 = 31198.
    EXPECT_EQ(Runs(delta.factions), (std::vector<std::pair<std::uint32_t, int>>{
                                        {at, 0}, {1, 1}, {1, 4}, {1040 * 32 - at - 2, 0}}));
    // Lava belongs to the third cell, position 2082, so 2082 zeros precede it and 33280 - 2083 =
    // 31197 follow. The fourth cell lies in that last run, because Unknown has code 0, the same as
    // no change.
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{
                                     {at + 2, 0}, {1, Content::Lava}, {1040 * 32 - at - 3, 0}}));
    // The build brings the mirror up to date while it writes the runs. A following difference then
    // starts from what this one described and does not send the same changes again.
    EXPECT_EQ(mirror[first][2].kelmiteFaction, 0);
    EXPECT_EQ(mirror[first + 1][2].kelmiteFaction, 3);
    EXPECT_EQ(mirror[first + 2][2].content, Content::Lava);
    EXPECT_EQ(mirror[first + 3][2].content, Content::Unknown);
    EXPECT_EQ(mirror[first + 3][2].structureCount, 0) << "the structure count is never part of a delta";
}

// A voxel is visible when a sensor counts it or when its sighted flag is set. The flag keeps a
// voxel that was seen for a moment between two builds from being missed, and a build uses it up.
TEST_F(GridFixture, DifferenceWithAViewSendsOnlyWhatIsSeen)
{
    auto view = std::make_unique<Grid::VisibilityState>();
    Fill(Grid::world, Content::Rock);
    WorldData known;
    Fill(known, Content::Unknown);
    const std::uint32_t cell = Grid::FineFamilyFirstCell(9) + 100;
    view->stacks[cell].entries[20].count = 1;   // seen by a sensor
    view->stacks[cell].entries[21].sighted = 1; // seen once, since cleared
    WorldDelta delta;
    Protocol::BuildFamilyDelta(view.get(), known, delta, 9, false, false, DeltaMode::Difference);
    EXPECT_EQ(Total(delta.types), 1040u * 32);
    EXPECT_EQ(known[cell][20].content, Content::Rock);
    EXPECT_EQ(known[cell][21].content, Content::Rock);
    EXPECT_EQ(known[cell][22].content, Content::Unknown) << "unseen voxels stay in the mirror";
    EXPECT_EQ(view->stacks[cell].entries[21].sighted, 0) << "reading sight clears sighted";
    // Adds the lengths of the runs with a code other than 0 instead of counting those runs, so the
    // result is the number of voxels sent however they are grouped.
    std::uint64_t sent = 0;
    for (const auto& b : delta.types)
        if (b.value.code)
            sent += b.count;
    EXPECT_EQ(sent, 2u);
    // Once seen, a later difference sends the voxel.
    view->stacks[cell].entries[22].sighted = 1;
    // Layer 20 is still under a sensor, but its mirror already holds Rock, so it codes as 0 this
    // time. The same delta object is used again, and its old runs have to be replaced, not added
    // to.
    Protocol::BuildFamilyDelta(view.get(), known, delta, 9, false, false, DeltaMode::Difference);
    EXPECT_EQ(known[cell][22].content, Content::Rock);
    // The new voxel is at 22 * 1040 + 100 = 22980, and 33280 - 22981 = 10299 positions follow it.
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{
                                     {22 * 1040 + 100, 0}, {1, Content::Rock}, {1040 * 32 - 22 * 1040 - 101, 0}}));
}

// Full describes every voxel, taking the world where the view sees it and the discovery store
// elsewhere. The mirror is left holding exactly that mixture, which later differences need as
// their starting point.
TEST_F(GridFixture, FullDescriptionFallsBackToDiscovery)
{
    auto view = std::make_unique<Grid::VisibilityState>();
    Fill(Grid::world, Content::Rock);
    Fill(Grid::discovery, Content::Granite);
    const std::uint32_t cell = Grid::FineFamilyFirstCell(1);
    Grid::world[cell][0].kelmiteFaction = 2;
    view->stacks[cell].entries[0].count = 2;
    WorldData known;
    WorldDelta delta;
    Protocol::BuildFamilyDelta(view.get(), known, delta, 1, true, false, DeltaMode::Full);
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{{1, Content::Rock}, {1040 * 32 - 1, Content::Granite}}));
    // The seen voxel has faction 2, sent as 2 + 1 = 3. The other 33279 positions come from the
    // discovery store, which Fill left without factions.
    EXPECT_EQ(Runs(delta.factions), (std::vector<std::pair<std::uint32_t, int>>{{1, 3}, {1040 * 32 - 1, 0}}));
    EXPECT_EQ(known[cell][0].content, Content::Rock);
    EXPECT_EQ(known[cell][0].kelmiteFaction, 2);
    EXPECT_EQ(known[cell + 1][0].content, Content::Granite);
    // Without a view everything is the world.
    Protocol::BuildFamilyDelta(nullptr, known, delta, 1, true, false, DeltaMode::Full);
    // The mirror already holds Rock at the first position from the build before, yet the run is
    // unbroken: Full sends a voxel's content even where the mirror agrees, while Difference would
    // put a 0 there.
    EXPECT_EQ(Runs(delta.types), (std::vector<std::pair<std::uint32_t, int>>{{1040 * 32, Content::Rock}}));
}

// MirrorOnly does the bookkeeping of a difference without producing a message: visible voxels are
// copied to the mirror and their sightings are used up, but the delta is left as the caller passed
// it.
TEST_F(GridFixture, MirrorOnlyUpdatesWhatIsVisibleAndFillsNoMessage)
{
    auto view = std::make_unique<Grid::VisibilityState>();
    Fill(Grid::world, Content::Sand);
    WorldData known;
    Fill(known, Content::Unknown);
    const std::uint32_t cell = Grid::FineFamilyFirstCell(2) + 5;
    view->stacks[cell].entries[3].sighted = 1;
    WorldDelta delta;
    // A marker that a build of family 2 would not write, since its byte is 2, or 0x82 with the top
    // bit. Finding it unchanged afterwards shows that the message was not touched.
    delta.family = 0x55;
    Protocol::BuildFamilyDelta(view.get(), known, delta, 2, true, true, DeltaMode::MirrorOnly);
    EXPECT_EQ(delta.family, 0x55);
    EXPECT_TRUE(delta.types.IsEmpty());
    EXPECT_EQ(known[cell][3].content, Content::Sand);
    EXPECT_EQ(known[cell][4].content, Content::Unknown);
    EXPECT_EQ(view->stacks[cell].entries[3].sighted, 0);
}

// The family byte shares its space with the end-of-sequence bit: 40 is 0x28, and with 0x80 added
// it becomes 0xA8. The view's pending change is reset by the build, even in Mirror mode, where the
// contents do not depend on what the view sees.
TEST_F(GridFixture, TimeFamilyByteAndViewReset)
{
    auto view = std::make_unique<Grid::VisibilityState>();
    Grid::MarkFamilyChanged(40, 1.5f);
    view->families[40].changeTime = 0.5f;
    view->families[40].changed = 1;
    WorldDelta delta;
    Protocol::BuildFamilyDelta(view.get(), Grid::world, delta, 40, true, true, DeltaMode::Mirror);
    EXPECT_EQ(delta.family, 0xA8);
    EXPECT_TRUE(delta.timestamp.flag);
    EXPECT_EQ(delta.timestamp.time, 1.5f) << "the later of the view's and the world's time";
    EXPECT_EQ(view->families[40].changeTime, 0.0f);
    EXPECT_EQ(view->families[40].changed, 0);
    // Now the view has the later time, 3.0 against the world's 1.5, so the other side of the
    // choice is taken.
    view->families[40].changeTime = 3.0f;
    Protocol::BuildFamilyDelta(view.get(), Grid::world, delta, 40, false, false, DeltaMode::Mirror);
    EXPECT_EQ(delta.timestamp.time, 3.0f);
    EXPECT_EQ(delta.family, 40);
}

/// The header's rule for Difference and MirrorOnly, one voxel at a time: the bytes of each position
/// (layer-major) and the mirror and view as the build leaves them.
struct RuleResult {
    // One byte per position, not yet grouped into runs; 0 means nothing to send, either because
    // the voxel is unseen or because the mirror agrees.
    std::vector<std::uint8_t> types, factions;
};
// A plain reference to compare the real build with. It reads every column entry itself and uses no
// summaries, and it changes the view and the mirror it is given, so callers pass copies.
RuleResult DeltaByRule(Grid::VisibilityState& view, WorldData& mirror, unsigned family)
{
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    // The parentheses matter: they make range * 32 zero bytes, where braces would make a list of
    // one element. Positions skipped below keep that zero.
    RuleResult out{std::vector<std::uint8_t>(std::size_t{range} * 32), std::vector<std::uint8_t>(std::size_t{range} * 32)};
    for (std::uint32_t j = 0; j < range; ++j)
        for (int l = 0; l < 32; ++l) {
            auto& e = view.stacks[first + j].entries[l];
            const Voxel& v = Grid::world[first + j][l];
            Voxel& m = mirror[first + j][l];
            const bool visible = e.count > 0 || e.sighted;
            // Must come after visible is worked out, or a voxel known by its sighting alone would
            // be lost. It also runs for unseen voxels, where the flag is already 0.
            e.sighted = 0;
            if (!visible)
                continue;
            // The layer is the slower index. In a family of 1040 cells, layer 2 of the second cell
            // is 2 * 1040 + 1 = 2081.
            const std::size_t n = std::size_t(l) * range + j;
            out.types[n] = v.content == m.content ? 0 : v.content;
            out.factions[n] = v.kelmiteFaction == m.kelmiteFaction ? 0 : static_cast<std::uint8_t>(v.kelmiteFaction + 1);
            // The comparisons above need the old mirror, so it is updated last. The structure
            // count is left alone, and the byte comparison of the mirrors holds the real build to
            // that as well.
            m.content = v.content;
            m.kelmiteFaction = v.kelmiteFaction;
        }
    return out;
}

// Undoes the run coding, giving the layout of RuleResult. The braces copy the packed members and
// also give the two arguments different types, which selects the insert that takes a count and a
// value instead of the one that takes two iterators.
template <class Blocks> std::vector<std::uint8_t> Expand(const Blocks& blocks)
{
    std::vector<std::uint8_t> out;
    for (const auto& b : blocks)
        out.insert(out.end(), std::size_t{b.count}, std::uint8_t{b.value.code});
    return out;
}

/// Builds the family's delta of view and mirror in mode into delta, beside the rule's on copies
/// of both, and expects the mirror and the view's columns to end as the rule leaves its copies.
/// Answers the rule's result.
RuleResult BuildBesideTheRule(Grid::VisibilityState& view, WorldData& mirror, unsigned family, DeltaMode mode,
                              WorldDelta& delta)
{
    // The copies have to be made before the real build, which changes both the view and the
    // mirror. Just the columns are copied, as the rule does not look at the view's family times.
    auto ruleView = std::make_unique<Grid::VisibilityState>();
    // std::as_const picks the read-only accessor on the view under test, so that taking a copy
    // does not count as a direct write to its columns.
    std::memcpy(ruleView->stacks.pointer(), std::as_const(view.stacks).pointer(), view.stacks.GetContentSize());
    WorldData ruleMirror;
    ruleMirror.CopyFrom(mirror);
    const RuleResult rule = DeltaByRule(*ruleView, ruleMirror, family);
    Protocol::BuildFamilyDelta(&view, mirror, delta, static_cast<std::uint8_t>(family), false, false, mode);
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::size_t bytes = std::size_t{Grid::FineFamilyCellCount(family)} * sizeof(CellStack);
    // Comparing raw bytes includes the structure count, which the build must not carry over. The
    // mirror is compared within the family, but the view over all its columns, so a sighting
    // cleared in another family would show up here.
    EXPECT_EQ(std::memcmp(&mirror[first], &ruleMirror[first], bytes), 0);
    EXPECT_EQ(std::memcmp(std::as_const(view.stacks).pointer(), std::as_const(ruleView->stacks).pointer(),
                          view.stacks.GetContentSize()),
              0);
    // The runs are not judged here, because just the Difference mode fills them; the caller
    // compares them with this result.
    return rule;
}

TEST_F(GridFixture, DifferenceAndMirrorOnlyFollowTheRuleOnMixedColumns)
{
    // Columns of every kind the build meets: never seen; seen in some layers by a sensor, by a
    // sighting alone, or only under negative counts (which are not seen); each with a mirror
    // equal to the world or differing in one byte of one voxel (content, faction or the
    // structure count, which no delta carries).
    const unsigned family = 12;
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    for (const DeltaMode mode : {DeltaMode::Difference, DeltaMode::MirrorOnly})
        for (unsigned seed = 1; seed <= 6; ++seed) {
            // Both modes go through the same six seeds, so MirrorOnly meets the same columns that
            // Difference does.
            std::mt19937 rng(seed);
            Scramble(Grid::world, family, seed);
            auto view = std::make_unique<Grid::VisibilityState>();
            WorldData mirror;
            mirror.CopyFrom(Grid::world);
            for (std::uint32_t c = first; c < first + range; ++c) {
                // Drawn once per column, so a column has one kind of sight, while the choice of
                // layers below is made voxel by voxel.
                const unsigned sight = rng() % 4; // none, sensors, sightings, negative counts
                for (int l = 0; l < 32; ++l) {
                    auto& e = view->stacks[c].entries[l];
                    const bool here = rng() % 4 == 0;
                    // About a quarter of the layers are picked. A sensor column gets counts from 1
                    // to 3 there, and a column of the last kind gets -1, which a test for a count
                    // other than 0 would wrongly take as seen.
                    e.count = static_cast<std::int16_t>(!here ? 0 : sight == 1 ? 1 + rng() % 3 : sight == 3 ? -1 : 0);
                    e.sighted = here && sight == 2 ? 1 : 0;
                    // Random on purpose: the rule does not read this member, so the build may
                    // neither depend on it nor change it.
                    e.visible = static_cast<std::uint8_t>(rng() % 2);
                }
                if (rng() % 2) {
                    Voxel& m = mirror[c][rng() % 32];
                    switch (rng() % 3) {
                    // Stays within 1 to 12 and differs from the old value: 5 becomes 6, and 12
                    // would wrap to 1. The mirror is thus sure to disagree with the world here.
                    case 0: m.content = static_cast<std::uint8_t>(m.content % 12 + 1); break;
                    // Swaps 0 with 1 and 2 with 3, so the faction changes but stays within the
                    // range that Scramble uses.
                    case 1: m.kelmiteFaction = static_cast<std::uint8_t>(m.kelmiteFaction ^ 1); break;
                    default: m.structureCount = static_cast<std::uint8_t>(m.structureCount + 1); break;
                    }
                }
            }
            SCOPED_TRACE(seed);
            WorldDelta delta;
            const RuleResult rule = BuildBesideTheRule(*view, mirror, family, mode, delta);
            if (mode == DeltaMode::Difference) {
                EXPECT_EQ(Expand(delta.types), rule.types);
                EXPECT_EQ(Expand(delta.factions), rule.factions);
            } else {
                // There are no runs to compare in this mode; mirror and view were already checked
                // beside the rule.
                EXPECT_TRUE(delta.types.IsEmpty());
            }
        }
}

TEST_F(GridFixture, DeltasFollowTheRuleThroughEveryWriterOfTheSight)
{
    // The sight written only through the state's own writers, so that each build reads the
    // summary words they keep (a direct write would have them rebuilt from the columns), with
    // the world changing between builds: every delta, mirror and view must be the rule's, read
    // from the columns, and the build must leave the words right for the next one.
    const unsigned family = 12;
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    // The last cell of the family is included because a loop over the columns that stops one short
    // would miss it.
    const std::uint32_t a = first + 40, b = first + 500, edge = first + range - 1;
    using Range = Grid::VisibilityState::TVisibleRange;
    // Each range gives a cell, its first layer and the layer after its last: {0, 32} is the whole
    // column and {16, 17} a single layer. The cells are not in ascending order.
    const Range ranges[] = {{a, 0, 32}, {b, 3, 9}, {edge, 30, 32}, {first, 16, 17}};
    struct Step {
        const char* what;
        std::function<void(Grid::VisibilityState&)> write;
    };
    // The steps build on one another: all of them act on the same view, with a build after each
    // one. Moving or removing a step changes what the later ones start from.
    const std::vector<Step> steps = {
        {"sensors put in at once", [&](Grid::VisibilityState& v) {
             // The cells are added first and Finish closes the batch; the build after this step
             // must already see the result in the summary words.
             Grid::VisibilityState::FirstSensors sensors(v);
             const std::uint32_t cells[] = {a + 1, b + 1, edge - 1};
             sensors.Add(cells, 3, 4, 20);
             sensors.Finish(1.0f);
         }},
        {"nothing new", [](Grid::VisibilityState&) {}},
        {"sensor ranges sight", [&](Grid::VisibilityState& v) { v.AddVisibleRanges(ranges, 4, 1); }},
        {"the world changes under them", [&](Grid::VisibilityState&) {
             // The first of these voxels is inside a range that was just sighted, so the change
             // must reach the next delta. The one at the edge waits in the world until a later
             // step opens layer 0 of that cell.
             Grid::world[a][5].content = Content::Rock;
             Grid::world[b + 1][10].kelmiteFaction = 3;
             Grid::world[edge][0].content = Content::Rock; // not seen
         }},
        {"lowered ranges", [&](Grid::VisibilityState& v) { v.AddVisibleRanges(ranges, 2, -1); }},
        {"a sensor sphere sights", [&](Grid::VisibilityState& v) {
             v.AddSensorSphere(GridSetup<6>::CellIdI{b, 0}, 2.5f);
         }},
        {"the world changes where only the sphere saw", [&](Grid::VisibilityState&) {
             Grid::world[b][12].content = Content::Granite;
         }},
        {"a family's ranges", [&](Grid::VisibilityState& v) {
             // The second range is the single layer 0 of the edge cell, where the world was
             // changed unseen some steps earlier.
             const Range r[] = {{a + 2, 0, 32}, {edge, 0, 1}};
             v.AddFamilyRanges(family, r, 2, 1);
         }},
        {"the check", [&](Grid::VisibilityState& v) { v.ProcessChangedFamilies(2.0f); }},
    };
    for (const DeltaMode mode : {DeltaMode::Difference, DeltaMode::MirrorOnly}) {
        // The steps write into the shared world, so each mode starts by scrambling the family
        // again with the same seed, along with a new view and a new mirror.
        Scramble(Grid::world, family, 3);
        auto view = std::make_unique<Grid::VisibilityState>();
        WorldData mirror;
        Fill(mirror, Content::Unknown);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.write(*view);
            WorldDelta delta;
            const RuleResult rule = BuildBesideTheRule(*view, mirror, family, mode, delta);
            if (mode == DeltaMode::Difference) {
                EXPECT_EQ(Expand(delta.types), rule.types);
                EXPECT_EQ(Expand(delta.factions), rule.factions);
            }
            // Read after the build, through const access, so that what is checked are the words as
            // the build left them and not words made afresh for this reader.
            const std::uint32_t* sighted = std::as_const(view->stacks).SightedLayers();
            const std::uint32_t* counted = std::as_const(view->stacks).CountedLayers();
            std::uint64_t wrong = 0;
            // Goes over every column of the view, not just those of the family built, since the
            // writers may reach beyond it.
            for (std::uint32_t c = 0; c < view->stacks.Count(); ++c) {
                std::uint32_t flags = 0, counts = 0;
                for (int l = 0; l < 32; ++l) {
                    // Bit l of a column's word stands for layer l, so a column sighted in layers 0
                    // and 3 has the word 9. For the counts below, a negative one leaves its bit
                    // clear, as it does not make a voxel visible.
                    flags |= (std::as_const(view->stacks)[c].entries[l].sighted != 0 ? 1u : 0u) << l;
                    counts |= (std::as_const(view->stacks)[c].entries[l].count > 0 ? 1u : 0u) << l;
                }
                // Adds one for each column where either word is off. A single expectation on the
                // sum keeps a broken summary from printing a failure for every column.
                wrong += sighted[c] != flags || counted[c] != counts;
            }
            EXPECT_EQ(wrong, 0u) << "summary words left unlike the columns";
        }
    }
}

TEST_F(GridFixture, ABatchOfOneFamilyEndsAsItsSingleBuildsDo)
{
    // Every faction's build of one changed family, in each mode and with views of every kind
    // (seeded): the batch steps them together, cell by cell; each delta, mirror and view must
    // end as the build of that job alone leaves it.
    const unsigned family = 7;
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    // Some modes appear more than once, so jobs of the same mode with different views stand side
    // by side in the batch, as well as jobs of different modes.
    const DeltaMode modes[] = {DeltaMode::Difference, DeltaMode::MirrorOnly, DeltaMode::Difference, DeltaMode::Full,
                               DeltaMode::Mirror,     DeltaMode::MirrorOnly, DeltaMode::Difference};
    constexpr std::size_t jobs = std::size(modes);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        Scramble(Grid::world, family, seed);
        Scramble(Grid::discovery, family, seed + 100);
        std::vector<std::unique_ptr<Grid::VisibilityState>> views, singleViews;
        std::vector<std::unique_ptr<WorldData>> mirrors, singleMirrors;
        for (std::size_t k = 0; k < jobs; ++k) {
            views.push_back(std::make_unique<Grid::VisibilityState>());
            singleViews.push_back(std::make_unique<Grid::VisibilityState>());
            mirrors.push_back(std::make_unique<WorldData>());
            singleMirrors.push_back(std::make_unique<WorldData>());
            mirrors[k]->CopyFrom(Grid::world);
            for (std::uint32_t c = first; c < first + range; ++c) {
                if (rng() % 3 == 0)
                    continue; // a column this faction never saw
                for (auto& e : views[k]->stacks[c].entries) {
                    // Counts and sightings are drawn independently, so a voxel may have both,
                    // either or neither.
                    e.count = static_cast<std::int16_t>(rng() % 3 == 0 ? 1 : 0);
                    e.sighted = rng() % 5 == 0 ? 1 : 0;
                }
                if (rng() % 2)
                    (*mirrors[k])[c][rng() % 32].content = static_cast<std::uint8_t>(rng() % 12 + 1);
            }
            // Taken after all random changes, so each pair starts out byte for byte the same.
            // Separate copies are needed because a build uses up sightings and updates the mirror,
            // which would leave the second build of the pair with nothing to do.
            std::memcpy(singleViews[k]->stacks.pointer(), views[k]->stacks.pointer(), views[k]->stacks.GetContentSize());
            singleMirrors[k]->CopyFrom(*mirrors[k]);
        }
        // Both vectors get their full size at once: the jobs keep pointers to the elements of
        // deltas, which growing the vector would invalidate.
        std::vector<WorldDelta> deltas(jobs), singles(jobs);
        std::vector<Protocol::FamilyDeltaJob> batch;
        for (std::size_t k = 0; k < jobs; ++k) {
            // A job holds plain pointers and owns nothing, so the views, mirrors and deltas must
            // outlive the batch call. The last job alone carries the end-of-sequence mark, which
            // makes its family byte 0x87 instead of 7.
            batch.push_back(Protocol::FamilyDeltaJob{views[k].get(), mirrors[k].get(), &deltas[k],
                                                     static_cast<std::uint8_t>(family), false, k + 1 == jobs, modes[k]});
            Protocol::BuildFamilyDelta(singleViews[k].get(), *singleMirrors[k], singles[k],
                                       static_cast<std::uint8_t>(family), false, k + 1 == jobs, modes[k]);
        }
        Protocol::BuildFamilyDeltas(batch.data(), batch.size());
        for (std::size_t k = 0; k < jobs; ++k) {
            // Compares run by run, so the batch must also split its runs exactly as a single build
            // does. For the MirrorOnly jobs both sides remain empty.
            EXPECT_EQ(Runs(deltas[k].types), Runs(singles[k].types)) << seed << " job " << k;
            EXPECT_EQ(Runs(deltas[k].factions), Runs(singles[k].factions)) << seed << " job " << k;
            EXPECT_EQ(deltas[k].family, singles[k].family) << seed << " job " << k;
            EXPECT_EQ(std::memcmp(&(*mirrors[k])[first], &(*singleMirrors[k])[first], std::size_t{range} * sizeof(CellStack)), 0)
                << seed << " job " << k;
            EXPECT_EQ(std::memcmp(views[k]->stacks.pointer(), singleViews[k]->stacks.pointer(),
                                  views[k]->stacks.GetContentSize()),
                      0)
                << seed << " job " << k;
        }
    }
}

} // namespace
