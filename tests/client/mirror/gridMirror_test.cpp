// The ground updates: coverage, Kelmite chunks with their refusal rule, and the column query.
#include "mirrorFixture.h"

#include "client/mirror/gridMirror.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/sphereGrid/resource.h"

namespace {

using MirrorTest::Cell;
using State = Kelmites::Kelmite::TCompactState;
using Severity = Logging::Severity;

class GridMirrorTest : public MirrorTest::MirrorFixture {
protected:
    // Each call brings a new id for slot 5, and a taken slot is refused with null, which must not
    // be dereferenced here. A test may therefore call this once, and again only after FlushMirror.
    Kelmites::Faction& Kelmite()
    {
        return static_cast<Kelmites::Faction&>(*Client::GetOrCreateFaction(MirrorTest::NewID(), 5));
    }
    /// count records at distinct voxels, the i-th at fine cell (first + i) mod 43562, layer slot by how often it wrapped.
    static std::vector<State> States(std::uint32_t first, std::uint32_t count)
    {
        std::vector<State> states(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t n = first + i;
            // A location holds the fine cell above the low eight bits and the layer slot within
            // them. Record 43561 is the last cell in slot 0, and record 43562 wraps to cell 0 in
            // slot 1.
            states[i].location = (n % Grid::fineCellCount) << 8 | (n / Grid::fineCellCount);
            // The energy is the low byte of the record number, so it repeats every 256 records:
            // number 9999 gets 15.
            states[i].energy = static_cast<std::uint8_t>(n);
        }
        return states;
    }
    // Only the first chunk of a stream carries the flag that discards the faction's earlier units.
    // Chunks without it add to what is there.
    static Protocol::KelmiteChunk Chunk(const std::vector<State>& states, bool first)
    {
        Protocol::KelmiteChunk chunk;
        chunk.flags = first ? Protocol::KelmiteChunk::firstChunk : 0;
        chunk.states.SetSize(states.size());
        for (std::size_t i = 0; i < states.size(); ++i)
            chunk.states[i] = states[i];
        return chunk;
    }
};

TEST_F(GridMirrorTest, AnEmptyFirstChunkLeavesNoUnits)
{
    Kelmites::Faction& f = Kelmite();
    ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk(States(0, 3), true)));
    // An empty first chunk is valid and replaces the three units with none. The voxel queried
    // below held the first of them, so the map must have been emptied along with the list.
    ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk({}, true)));
    EXPECT_EQ(f.kelmites.Count(), 0u);
    EXPECT_EQ(f.kelmiteMap.Count(), 0u);
    EXPECT_EQ(f.kelmiteMap.ThoroughCount(), 0u);
    EXPECT_FALSE(f.kelmiteMap.Query(Kelmites::CellIdU{0, 0}));
}

TEST_F(GridMirrorTest, TwoChunksGiveUnitsInArrivalOrder)
{
    Kelmites::Faction& f = Kelmite();
    const std::vector<State> all = States(0, 20000);
    // The 20000 records are cut in half: the first chunk starts the stream and the second
    // continues it.
    ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk({all.begin(), all.begin() + 10000}, true)));
    ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk({all.begin() + 10000, all.end()}, false)));
    ASSERT_EQ(f.kelmites.Count(), 20000u);
    EXPECT_EQ(f.kelmiteMap.ThoroughCount(), 20000u);
    // These are the first and last record of each chunk, where an error in the starting index of
    // the second chunk would show.
    for (std::uint32_t i : {0u, 9999u, 10000u, 19999u}) {
        EXPECT_EQ(f.kelmites[i].location, all[i].location);
        EXPECT_EQ(f.kelmites[i].energy, all[i].energy);
        EXPECT_EQ(f.kelmites[i].task, 0);
    }
    const State& s = all[12345]; // the 12346th record
    // The record is number 2345 within the second chunk, yet the map must give its index in the
    // whole list.
    EXPECT_EQ(f.kelmiteMap.Query(Kelmites::CellIdU{s.location >> 8, s.location & 0xFF}), 12345u);
}

TEST_F(GridMirrorTest, ABadChunkIsRefusedWholeAndTheStreamWaitsForTheNextFirstChunk)
{
    // One round repeats a location within the chunk, and the other uses validLocationEnd, the
    // first value outside the valid range.
    for (const bool duplicate : {true, false}) {
        Kelmites::Faction& f = Kelmite();
        ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk(States(0, 10), true)));
        std::vector<State> bad = States(10, 10);
        bad[5].location = duplicate ? bad[2].location : Kelmites::Kelmite::validLocationEnd;
        log.records.clear();
        // The refusal also drops the ten units accepted before, since a stream with a gap would
        // give a false picture.
        EXPECT_FALSE(Client::ApplyKelmiteChunk(f, Chunk(bad, false)));
        EXPECT_EQ(f.kelmites.Count(), 0u);
        EXPECT_EQ(f.kelmiteMap.ThoroughCount(), 0u);
        // This chunk is valid in itself but continues a broken stream, so it is refused and logged
        // as well. Only a chunk flagged as first starts afresh.
        EXPECT_FALSE(Client::ApplyKelmiteChunk(f, Chunk(States(20, 10), false)));
        EXPECT_EQ(f.kelmites.Count(), 0u);
        EXPECT_EQ(Logged(Severity::NonFatalError), 2);
        ASSERT_TRUE(Client::ApplyKelmiteChunk(f, Chunk(States(30, 10), true)));
        EXPECT_EQ(f.kelmites.Count(), 10u);
        // The flush frees slot 5, which the second round needs for its new faction.
        Client::FlushMirror();
    }
}

TEST_F(GridMirrorTest, ALayerSlotAbove31IsRefused)
{
    Kelmites::Faction& f = Kelmite();
    std::vector<State> bad = States(0, 2);
    // Slot 32 fits the low byte and cell 7 exists, so the layer slot alone makes this location
    // invalid: the slots end at 31.
    bad[1].location = 7u << 8 | 32u;
    EXPECT_FALSE(Client::ApplyKelmiteChunk(f, Chunk(bad, true)));
    EXPECT_EQ(f.kelmites.Count(), 0u);
}

TEST_F(GridMirrorTest, CoverageOfTheLastCellIsAcceptedAndMarksItsFamily)
{
    const std::uint32_t cell = 10891;
    Grid::TFamilyState& family = Grid::Setup<5>::families[GridSetup<5>::FamilyOf(cell)];
    // Both values are set to differ from what the update should leave, so the checks below prove
    // that it wrote them.
    family.deltaPending = 0;
    family.changeTime = 5.0f;
    const Grid::TCellResourceCoverage update[] = {{cell, 3}, {0, 2}};
    ASSERT_TRUE(Client::UpdateResourceMap(';', update, 2));
    EXPECT_EQ(Grid::Resource::Require(';').coverage[cell], 3);
    // Whether coverage is known is kept per resource and per cell: neither another cell of this
    // resource nor the same cell of another resource becomes known.
    EXPECT_TRUE(Client::IsCoverageKnown(';', cell));
    EXPECT_FALSE(Client::IsCoverageKnown(';', 1));
    EXPECT_FALSE(Client::IsCoverageKnown('<', cell));
    EXPECT_EQ(family.deltaPending, 1);
    EXPECT_EQ(family.changeTime, 0.0f);
    // The resource tables are shared by all tests, so the two written cells are set back to zero.
    Grid::Resource::Require(';').coverage[cell] = 0;
    Grid::Resource::Require(';').coverage[0] = 0;
}

TEST_F(GridMirrorTest, AnUnknownCodeOrACellPastTheGridWritesNothing)
{
    const Grid::TCellResourceCoverage good[] = {{17, 4}};
    // The log shows the code as a number, and the character x is 120.
    EXPECT_FALSE(Client::UpdateResourceMap('x', good, 1));
    EXPECT_EQ(Logged(Severity::NonFatalError, "Unable to locate resource type #120"), 1);
    // The first entry is valid and the second lies one past the last cell, 10891. Cell 17 must
    // stay unwritten and unknown, so the whole list has to be checked before anything is stored.
    const Grid::TCellResourceCoverage bad[] = {{17, 4}, {10892, 4}};
    EXPECT_FALSE(Client::UpdateResourceMap('<', bad, 2));
    EXPECT_EQ(Grid::Resource::Require('<').coverage[17], 0);
    EXPECT_FALSE(Client::IsCoverageKnown('<', 17));
    // An empty update succeeds, and its null pointer is not read.
    EXPECT_TRUE(Client::UpdateResourceMap('<', nullptr, 0));
}

TEST_F(GridMirrorTest, TheColumnQueryReadsItsBandOnly)
{
    const std::uint32_t stack = 900;
    const Grid::TLowColumns columns = Grid::LowColumns(Cell{stack, 0});
    Grid::CellStack& centre = Grid::world[columns.cell[0]];
    const struct {
        std::int32_t layer;
        std::uint32_t count;
        int slot;
        bool hit;
    } cases[] = {
        {14, 5, 29, false}, {14, 5, 30, true}, {14, 5, 31, true},
        {-20, 1, 0, true},  {-20, 1, 1, false}, {0, 2, 17, true}, {0, 2, 18, false},
    };
    // The band starts at slot layer + 16 and is cut to 0 through 31. Layer 14 with five layers
    // covers slots 30 and 31 rather than 30 to 34, layer 0 with two covers 16 and 17, and layer
    // -20 is raised to slot 0.
    for (const auto& c : cases) {
        centre[c.slot].structureCount = 1;
        EXPECT_EQ(Client::HasStructureInColumn(Cell{stack, c.layer}, c.count, false), c.hit)
            << c.layer << " " << c.slot;
        // The count is cleared again so that the next case sees only its own slot.
        centre[c.slot].structureCount = 0;
    }
    // Slot 16 is layer 0 and so within the band, but the structure stands in the last of the fine
    // columns, not the centre one. Only a true last argument makes the query look there.
    Grid::world[columns.cell[columns.count - 1]][16].structureCount = 1;
    EXPECT_FALSE(Client::HasStructureInColumn(Cell{stack, 0}, 1, false));
    EXPECT_TRUE(Client::HasStructureInColumn(Cell{stack, 0}, 1, true));
}

} // namespace
