// The world delta message: its bytes, the family byte of a full sequence, and modes 0, 1 and 3
// on random stores carried through the serial form and the checking apply path.
#include <gtest/gtest.h>

#include <random>

#include "shared/protocol/family_delta.h"
#include "shared/protocol/world_delta.h"
#include "shared/sphereGrid/world_data.h"
#include "support/wire/wire_bytes.h"
#include "tests/shared/sphereGrid/grid_fixture.h"

namespace {

using Grid::CellStack;
using Grid::WorldData;
using GridTest::GridFixture;
using Protocol::DeltaMode;
using Protocol::WorldDelta;
using WireTest::Bytes;
using Voxel = CellStack::CompactCell;

// The generator's sequence is fixed by the standard and braced initialisers are evaluated left to
// right, so a seed gives the same store on each run. The second byte is mostly 12, which leaves
// long runs broken by odd values.
void Randomise(WorldData& store, unsigned seed)
{
    std::mt19937 rng(seed);
    for (CellStack& column : store)
        for (Voxel& v : column.voxels)
            v = Voxel{static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() % 4 : 0),
                      static_cast<std::uint8_t>(rng() % 3 == 0 ? 1 + rng() % 12 : 12),
                      static_cast<std::uint8_t>(rng() % 3)};
}

/// The delta sent and received: written at the top of a package and read with its payload size.
WorldDelta Received(const WorldDelta& sent)
{
    // EXPECT is used for the read because a fatal ASSERT cannot return from a function that yields
    // a value; after a failed read the caller still gets the delta.
    const Bytes bytes = WireTest::Write(sent, false);
    WorldDelta got;
    EXPECT_TRUE(WireTest::Read(got, bytes, static_cast<ISerializable::serial_size_t>(bytes.size())));
    return got;
}

/// A receiver's store after applying the content and faction runs of a received delta.
void ApplyReceived(WorldData& store, const WorldDelta& delta)
{
    // The top bit of the family byte only marks the end of a full sequence, so it is masked off
    // before the byte serves as a family number: 0xA8 becomes 40.
    const std::uint8_t family = delta.family & 0x7F;
    ASSERT_TRUE(store.TryApplyFamilyDelta(family, delta.types, false));
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    // Position in the run sequence, which goes through the family's cells layer by layer. With
    // 1040 cells, position 1045 is layer 1, sixth cell of the family.
    std::uint64_t at = 0;
    // Code 0 leaves the voxel as it is; any other code is the faction plus one, so code 1 sets
    // faction 0 and code 4 sets faction 3.
    for (const auto& run : delta.factions) {
        for (std::uint32_t k = 0; k < run.count; ++k, ++at)
            if (run.value.code)
                store[first + at % range][static_cast<int>(at / range)].kelmiteFaction =
                    static_cast<std::uint8_t>(run.value.code - 1);
    }
    // The runs must cover the family's 32 layers exactly, unchanged voxels included; a shorter
    // total would leave the tail unset.
    ASSERT_EQ(at, std::uint64_t{range} * 32);
}

// Compares only this family's cells and leaves the structure count out.
bool SameContentAndFactions(const WorldData& a, const WorldData& b, unsigned family)
{
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    for (std::uint32_t c = first; c < first + Grid::FineFamilyCellCount(family); ++c)
        for (int l = 0; l < 32; ++l)
            if (a[c][l].content != b[c][l].content || a[c][l].kelmiteFaction != b[c][l].kelmiteFaction)
                return false;
    return true;
}

TEST_F(GridFixture, AnUnchangedFamilyInDifferenceModeIsEighteenBytes)
{
    Randomise(Grid::world, 1);
    WorldData mirror;
    // With the mirror equal to the world, the difference has nothing to report and each run list
    // shrinks to a single run of code 0.
    mirror.CopyFrom(Grid::world);
    WorldDelta delta;
    Protocol::BuildFamilyDelta(nullptr, mirror, delta, 7, true, false, DeltaMode::Difference);
    const Bytes bytes = WireTest::Write(delta, false);
    // Timestamp flag and four zero bytes, family 7, then twice: one run, its count low byte first
    // (0x8200 = 33280 = 1040 * 32) and code 0. That is 5 + 1 + 6 + 6 = 18 bytes.
    EXPECT_EQ(bytes, (Bytes{1, 0, 0, 0, 0, 7, 1, 0x00, 0x82, 0x00, 0x00, 0, 1, 0x00, 0x82, 0x00, 0x00, 0}));
    EXPECT_EQ(WireTest::Write(delta, true), bytes) << "four members: the same in both forms";
    WorldDelta got = Received(delta);
    ASSERT_EQ(got.types.Count(), 1u);
    EXPECT_EQ(got.types[0].count, 1040u * 32);
    EXPECT_TRUE(got.timestamp.flag.value);
}

TEST_F(GridFixture, TheLastFamilyOfAFullSequenceIsMarked)
{
    WorldData mirror;
    WorldDelta delta;
    Protocol::BuildFamilyDelta(nullptr, mirror, delta, 40, false, true, DeltaMode::Full);
    const Bytes bytes = WireTest::Write(delta, false);
    ASSERT_GT(bytes.size(), 5u);
    // 40 is 0x28, and the end mark 0x80 makes it 0xA8.
    EXPECT_EQ(bytes[5], 0xA8);
}

TEST_F(GridFixture, RandomStoresTravelWholeInEveryMode)
{
    Randomise(Grid::world, 7);
    // A different seed from the world's, so that content read from the wrong store would show up
    // in the comparisons.
    Randomise(Grid::discovery, 8);
    for (unsigned family : {0u, 13u, 40u}) {
        // Full description: the receiver starts from nothing; the mirror copies all three bytes.
        WorldData mirror;
        WorldDelta full;
        Protocol::BuildFamilyDelta(nullptr, mirror, full, static_cast<std::uint8_t>(family), false, false,
                                   DeltaMode::Full);
        const std::uint32_t first = Grid::FineFamilyFirstCell(family);
        EXPECT_EQ(mirror[first + 3][5].structureCount, Grid::world[first + 3][5].structureCount)
            << "mode 0 copies the structure count into the mirror";
        // Kept for the difference step below, which sends only changes and so needs a receiver
        // already holding the mode 0 state.
        WorldData receiver;
        ApplyReceived(receiver, Received(full));
        EXPECT_TRUE(SameContentAndFactions(receiver, Grid::world, family)) << "mode 0, family " << family;

        // Difference: change some voxels of the world, the receiver follows.
        std::mt19937 rng(family);
        // A voxel may be hit twice or get its old value back; the comparison looks only at the
        // final state.
        for (int k = 0; k < 200; ++k) {
            Voxel& v = Grid::world[first + rng() % Grid::FineFamilyCellCount(family)][static_cast<int>(rng() % 32)];
            v.content = static_cast<std::uint8_t>(1 + rng() % 12);
            v.kelmiteFaction = static_cast<std::uint8_t>(rng() % 4);
        }
        WorldDelta difference;
        // Building the difference also brings the mirror up to the world, which the mode 3 step
        // relies on.
        Protocol::BuildFamilyDelta(nullptr, mirror, difference, static_cast<std::uint8_t>(family), false, false,
                                   DeltaMode::Difference);
        ApplyReceived(receiver, Received(difference));
        EXPECT_TRUE(SameContentAndFactions(receiver, Grid::world, family)) << "mode 1, family " << family;

        // Mirror description: a fresh receiver gets the mirror, which now equals the world.
        WorldDelta described;
        Protocol::BuildFamilyDelta(nullptr, mirror, described, static_cast<std::uint8_t>(family), false, false,
                                   DeltaMode::Mirror);
        WorldData fresh;
        ApplyReceived(fresh, Received(described));
        EXPECT_TRUE(SameContentAndFactions(fresh, mirror, family)) << "mode 3, family " << family;
    }
}

TEST(WorldDeltaRead, MalformedDeltasAreRefused)
{
    WorldDelta delta;
    const Bytes good{0, 0, 0, 0, 0, 3, 1, 0x00, 0x82, 0x00, 0x00, 0, 1, 0x00, 0x82, 0x00, 0x00, 0};
    EXPECT_TRUE(WireTest::Read(delta, good, static_cast<ISerializable::serial_size_t>(good.size())));
    // Tries each proper prefix, from 0 to 17 bytes.
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(WireTest::Read(delta, Bytes(good.begin(), good.begin() + cut), WireTest::inStream)) << cut;
    Bytes badFlag = good;
    badFlag[0] = 2;
    EXPECT_FALSE(WireTest::Read(delta, badFlag, WireTest::inStream));
    // The run count follows the family byte: 0xC0 announces the longer form, then 0x3D0901 =
    // 4000001, high byte first, unlike the counts inside runs.
    Bytes tooManyRuns{0, 0, 0, 0, 0, 3, 0xC0, 0x3D, 0x09, 0x01}; // 4000001 runs
    EXPECT_FALSE(WireTest::Read(delta, tooManyRuns, WireTest::inStream));
}

} // namespace
