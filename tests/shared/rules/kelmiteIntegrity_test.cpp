// The consistency checks of the Kelmite world: the grid check's clearing, ghost count and sight
// rebuild with its bound, the faction check's reports and patches (with the families of a
// changed record sent whole), and the fatal cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "shared/kelmite/kelmiteFaction.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "support/objects/kelmiteWorld.h"
#include "support/objects/logCapture.h"

namespace {

using namespace KelmiteTest;
using Kelmites::Kelmite;
using KFaction = Kelmites::Faction;
using Texts = std::vector<std::string>;

std::string Describe(const KFaction& f)
{
    return Objects::DescribeFaction(&f).c_str();
}

class KelmiteIntegrity : public KelmiteFixture {
protected:
    static constexpr std::uint32_t farStack = 30000; ///< far from faceStack and edgeStack

    KelmiteIntegrity()
    {
        for (std::uint32_t s : {faceStack, edgeStack, farStack})
            Ground(s, 9);
    }

    /// A faction with one unit on top of the ground of the stack, its known world synced.
    std::shared_ptr<KFaction> WithUnitOn(std::uint32_t stack)
    {
        const auto f = KFaction::CreateInFreeSlot();
        EXPECT_TRUE(f->CreateSingleKelmite({stack, 10}, 0.0f));
        SyncKnownWorld(*f);
        return f;
    }

    /// The SendDirtyFamilies calls for f.
    int SentTo(const std::shared_ptr<KFaction>& f) const
    {
        int n = 0;
        for (const auto& r : services.records)
            if (r.service == "SendDirtyFamilies" && r.faction.lock() == f)
                ++n;
        return n;
    }
};

TEST_F(KelmiteIntegrity, AFactionLoadedFromRawRecordsPassesBothChecksSilently)
{
    FillWorld(Content::Unknown); // a world nobody knows anything of yet
    const std::vector<Kelmite> records = {Unit({faceStack, 10}), Unit({Around(faceStack).cell[0], 10}),
                                          Unit({edgeStack, 0}), Unit({farStack, 31})};
    std::vector<std::uint8_t> raw(records.size() * sizeof(Kelmite));
    std::memcpy(raw.data(), records.data(), raw.size());

    ObjectsTest::LogCapture log;
    std::vector<Kelmite> read(raw.size() / sizeof(Kelmite));
    std::memcpy(read.data(), raw.data(), raw.size());
    StringTemplate<char> error;
    ASSERT_TRUE(KFaction::CheckStoredFaction(3, read.data(), read.size(), error)) << error.c_str();
    const auto f = KFaction::CreateFromFile("stored", 3);
    f->RestoreUnits(read.data(), read.size());
    Kelmites::VerifyGrid();
    f->VerifyIntegrity();
    EXPECT_EQ(log.Texts(), Texts{});
    EXPECT_EQ(SentTo(f), 0);
    EXPECT_EQ(WorldAt({faceStack, 10}).content, Content::Kelmite);
}

TEST_F(KelmiteIntegrity, KelmiteVoxelsThatNoLiveUnitOwnsAreClearedAndCounted)
{
    const auto f = WithUnitOn(faceStack);
    const CellIdU emptySlot{farStack, 12};   // names slot 9, which nobody holds
    const CellIdU noSlot{farStack, 14};      // names 255
    const CellIdU goneUnit{farStack, 16};    // the faction's, but its unit is gone
    Grid::world[farStack][12] = Grid::CellStack::CompactCell{9, Content::Kelmite, 0};
    Grid::world[farStack][14] = Grid::CellStack::CompactCell{255, Content::Kelmite, 0};
    Grid::world[farStack][16] = Grid::CellStack::CompactCell{f->gridID, Content::Kelmite, 0};
    Kelmite gone = Unit(goneUnit, true);
    f->kelmites.Append(gone);
    f->kelmiteMap.Set(goneUnit, 1);
    for (Grid::TFamilyState& fam : Grid::Setup<6>::families)
        fam.deltaPending = 0;

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    // The gone unit's voxel went with the others, so it is a ghost now.
    EXPECT_EQ(log.Texts(), (Texts{"Encountered 1 kelmite ghost(s). Ignoring",
                                  "Cleared 3/4 abandoned kelmite cell(s), 2 kelmite(s) left"}));
    for (const auto& r : log.records) {
        EXPECT_EQ(r.type.severity, Logging::Severity::NonFatalError);
        EXPECT_EQ(r.type.kind, 6);
    }
    for (const CellIdU& c : {emptySlot, noSlot, goneUnit})
        EXPECT_EQ(WorldAt(c).content, Content::Clear);
    EXPECT_EQ(WorldAt({faceStack, 10}).content, Content::Kelmite);
    EXPECT_EQ(Grid::Setup<6>::families[GridSetup<6>::FamilyOf(farStack)].deltaPending, 1);
    EXPECT_EQ(Grid::Setup<6>::families[GridSetup<6>::FamilyOf(faceStack)].deltaPending, 0);
    EXPECT_EQ(SentTo(f), 1);
}

TEST_F(KelmiteIntegrity, AnAbandonedKelmiteVoxelIsFoundOnEveryLayerAndOnlyItsContentByteNamesKelmite)
{
    // The passes skip a column by a test of its content bytes as words: each layer's place in
    // them, and the code in the other two bytes of a voxel, which is no Kelmite.
    const auto f = WithUnitOn(faceStack);
    for (int layer = 0; layer < Grid::CellStack::Range; ++layer) {
        SCOPED_TRACE(layer);
        const Grid::CellStack::CompactCell before = Grid::world[farStack][layer];
        Grid::world[farStack][layer] = Grid::CellStack::CompactCell{Content::Kelmite, Content::Clear, Content::Kelmite};
        ObjectsTest::LogCapture quiet;
        Kelmites::VerifyGrid();
        EXPECT_EQ(quiet.Texts(), Texts{});
        EXPECT_EQ(Grid::world[farStack][layer].content, Content::Clear);
        Grid::world[farStack][layer] = Grid::CellStack::CompactCell{9, Content::Kelmite, 0}; // slot 9: nobody's
        ObjectsTest::LogCapture log;
        Kelmites::VerifyGrid();
        EXPECT_EQ(log.Texts(), Texts{"Cleared 1/2 abandoned kelmite cell(s), 1 kelmite(s) left"});
        EXPECT_EQ(Grid::world[farStack][layer].content, Content::Clear);
        Grid::world[farStack][layer] = before;
    }
}

TEST_F(KelmiteIntegrity, AUnitEatenAfterItsFactionsTurnIsOneGhost)
{
    const auto eaten = WithUnitOn(faceStack);
    const auto eater = WithUnitOn(farStack);
    ASSERT_TRUE(eater->CreateSingleKelmite({faceStack, 10}, 0.0f)); // takes the voxel over
    eaten->kelmites[0].gone = 1;
    SyncKnownWorld(*eater);
    SyncKnownWorld(*eaten);

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    for (const auto& f : Kelmites::factions)
        f->VerifyIntegrity();
    EXPECT_EQ(log.Texts(), Texts{"Encountered 1 kelmite ghost(s). Ignoring"});
    EXPECT_EQ(WorldAt({faceStack, 10}).kelmiteFaction, eater->gridID);
}

TEST_F(KelmiteIntegrity, TheFactionCheckReportsAndPatchesWhatPlayMakesDiffer)
{
    const auto f = WithUnitOn(faceStack);
    const auto other = WithUnitOn(farStack);
    const CellIdU at{faceStack, 10};
    const std::string cell = Kelmites::CellText(at).c_str();
    Grid::CellStack::CompactCell& known = f->sight->knownWorld[faceStack][10];
    // A mend that changes what a client's copy holds sends the voxel's family of the record whole.
    const std::string whole = "SendKnownFamilies faction=" + std::string(f->id.ToString().c_str()) +
                              " families=" + std::to_string(GridSetup<6>::FamilyOf(faceStack));
    struct Case {
        const char* what;
        Grid::CellStack::CompactCell world, known;
        Texts lines;
        Texts sent;
    };
    const Grid::CellStack::CompactCell mine{f->gridID, Content::Kelmite, 0};
    const Case cases[] = {
        {"in agreement", mine, mine, {}, {}},
        {"local cell Clear", mine, {0, Content::Clear, 0},
         {Describe(*f) + ": Expected kelmite content type in local cell " + cell + ", but got Clear"}, {whole}},
        {"local cell of another faction", mine, {other->gridID, Content::Kelmite, 0},
         {Describe(*f) + ": Expected kelmite faction " + std::to_string(f->gridID) + " in cell " + cell +
          ", but got " + std::to_string(other->gridID)},
         {whole}},
        {"world voxel no longer Kelmite", {f->gridID, Content::Rock, 0}, {f->gridID, Content::Rock, 0},
         {Describe(*f) + ": Expected kelmite content type in cell " + cell + ", but got Rock",
          Describe(*f) + ": Expected kelmite content type in local cell " + cell + ", but got Rock"},
         {}},
    };
    for (const Case& c : cases) {
        Grid::world[faceStack][10] = c.world;
        known = c.known;
        services.records.clear();
        ObjectsTest::LogCapture log;
        f->VerifyIntegrity();
        EXPECT_EQ(log.Texts(), c.lines) << c.what;
        EXPECT_EQ(known.content, c.world.content) << c.what;
        EXPECT_EQ(known.kelmiteFaction, c.world.kelmiteFaction) << c.what;
        EXPECT_EQ(services.Texts(), c.sent) << c.what;
    }
    f->kelmites[0].gone = 1; // gone units are not checked
    Grid::world[faceStack][10].content = Content::Clear;
    ObjectsTest::LogCapture log;
    f->VerifyIntegrity();
    EXPECT_EQ(log.Texts(), Texts{});
}

TEST_F(KelmiteIntegrity, ANeighbourhoodOneFactionCannotSeeRebuildsTheSightOfBothAndChecksOnceMore)
{
    const auto blind = WithUnitOn(faceStack);
    const auto other = WithUnitOn(farStack);
    const CellIdU beside{Around(faceStack).cell[3], 11};
    const std::int16_t before = CounterAt(*blind, beside);
    ASSERT_EQ(before, 1);
    blind->sight->visibility.stacks[beside.stackID].entries[beside.layer].count = 0;
    other->sight->visibility.stacks[edgeStack].entries[3].count = 5; // only a rebuild drops it

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    EXPECT_EQ(log.Texts(), Texts{"Detected 1 visibility error(s). Rebuilding visibility grid"});
    EXPECT_EQ(CounterAt(*blind, beside), before);
    EXPECT_EQ(CounterAt(*other, {edgeStack, 3}), 0);
    EXPECT_EQ(CounterAt(*other, {farStack, 10}), 1);
    EXPECT_EQ(blind->sight->visibility.lockLevel, 0u);
    EXPECT_EQ(blind->sight->visibility.stacks[beside.stackID].entries[beside.layer].visible, 1);
    EXPECT_EQ(SentTo(blind), 1);
    EXPECT_EQ(SentTo(other), 1);
}

TEST_F(KelmiteIntegrity, TheVisibilityErrorsOfEveryFactionAndEveryUnitAreCountedTogether)
{
    // Two factions, one with two units whose neighbourhoods share a missed voxel (counted once
    // for each unit), the other missing a voxel it does not know as the world holds it.
    const auto first = WithUnitOn(faceStack);
    const CellIdU second{Around(faceStack).cell[2], 10};
    Ground(second.stackID, 9);
    ASSERT_TRUE(first->CreateSingleKelmite(second, 0.0f));
    SyncKnownWorld(*first);
    const auto other = WithUnitOn(farStack);
    const CellIdU shared{faceStack, 11};
    first->sight->visibility.stacks[shared.stackID].entries[shared.layer].count = 0;
    const CellIdU unknown{Around(farStack).cell[1], 9};
    other->sight->knownWorld[unknown.stackID][static_cast<int>(unknown.layer)].content = Content::Granite;

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().front(), "Detected 3 visibility error(s). Rebuilding visibility grid");
}

/// The grid check's count of visibility errors by its rule, voxel by voxel: for every Kelmite
/// voxel of a faction with sight, each voxel of its stack and its neighbours' from one layer
/// below to one above (those in the column) that the faction does not see, or knows otherwise
/// than the world holds it.
std::uint64_t ErrorsByTheRule()
{
    std::uint64_t errors = 0;
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            const Grid::CellStack::CompactCell& voxel = Grid::world[s][static_cast<int>(i)];
            if (voxel.content != Content::Kelmite)
                continue;
            const std::shared_ptr<KFaction> f = KFaction::FromGridID(voxel.kelmiteFaction);
            if (!f || !f->sight)
                continue;
            std::vector<std::uint32_t> stacks{s};
            stacks.insert(stacks.end(), Around(s).cell, Around(s).cell + Around(s).count);
            for (std::uint32_t j = i > 0 ? i - 1 : 0; j <= std::min(i + 1, 31u); ++j)
                for (const std::uint32_t t : stacks)
                    if (!(CounterAt(*f, {t, j}) > 0 && f->sight->knownWorld[t][static_cast<int>(j)].content ==
                                                            Grid::world[t][static_cast<int>(j)].content))
                        ++errors;
        }
    }
    return errors;
}

TEST_F(KelmiteIntegrity, ErrorsAroundColumnsOfKelmiteAreCountedOnceForEveryVoxelTheyNeighbour)
{
    // Columns of units, touching the bottom and the top of the column, beside each other and on
    // a corner's stack; misses in them, beside them and where two factions' neighbourhoods meet.
    const std::uint32_t beside = Around(faceStack).cell[0];
    const auto units = [](std::uint32_t stack, std::initializer_list<std::uint32_t> layers) {
        std::vector<Kelmite> out;
        for (const std::uint32_t l : layers)
            out.push_back(Unit({stack, l}));
        return out;
    };
    std::vector<Kelmite> first = units(faceStack, {0, 1, 2, 5, 6, 7, 8, 30, 31});
    for (const Kelmite& u : units(beside, {1, 15, 16, 31}))
        first.push_back(u);
    for (const Kelmite& u : units(0, {0, 2, 31})) // a corner: five neighbours
        first.push_back(u);
    const std::vector<Kelmite> second = units(Around(beside).cell[2], {3, 4, 14});
    const auto a = KFaction::CreateFromFile("columns", 3);
    a->RestoreUnits(first.data(), first.size());
    const auto b = KFaction::CreateFromFile("beside", 4);
    b->RestoreUnits(second.data(), second.size());
    SyncKnownWorld(*a);
    SyncKnownWorld(*b);
    ASSERT_EQ(ErrorsByTheRule(), 0u);

    const CellIdU unseen[] = {{faceStack, 0}, {faceStack, 3}, {faceStack, 31}, {beside, 2}, {beside, 16},
                              {Around(faceStack).cell[4], 6}, {Around(0).cell[1], 1}, {0, 30}};
    for (const CellIdU& c : unseen)
        a->sight->visibility.stacks[c.stackID].entries[c.layer].count = 0;
    const CellIdU misknown[] = {{faceStack, 7}, {faceStack, 30}, {beside, 0}, {Around(beside).cell[2], 4},
                                {Around(faceStack).cell[3], 1}, {Around(0).cell[4], 31}};
    for (const CellIdU& c : misknown) {
        a->sight->knownWorld[c.stackID][static_cast<int>(c.layer)].content = Content::Granite;
        b->sight->knownWorld[c.stackID][static_cast<int>(c.layer)].content = Content::Granite;
    }
    const std::uint64_t expected = ErrorsByTheRule();
    ASSERT_GT(expected, 20u);

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().front(),
              "Detected " + std::to_string(expected) + " visibility error(s). Rebuilding visibility grid");
}

TEST_F(KelmiteIntegrity, ARebuildKeepsThePhasesScansInSightUntilTheNextPhaseTakesThemAway)
{
    const auto f = WithUnitOn(faceStack);
    // A scan over the far stack, as a phase's scan order adds it.
    const Math::TVec4<float>& d = Grid::high.cells[farStack].direction;
    const float radius = 40.0f + 0.7f * (10.0f - 16.0f);
    const Objects::Sphere scan{d.x * radius, d.y * radius, d.z * radius, 2.0f};
    f->scanSpheres.Append(scan);
    float t = 0.0f;
    f->AddVisibilitySphere(scan, t, false, nullptr);
    const CellIdU scanned{farStack, 10};
    const std::int16_t seen = CounterAt(*f, scanned);
    ASSERT_GT(seen, 0);
    const CellIdU beside{Around(faceStack).cell[3], 11};
    f->sight->visibility.stacks[beside.stackID].entries[beside.layer].count = 0;

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    EXPECT_EQ(log.Texts(), Texts{"Detected 1 visibility error(s). Rebuilding visibility grid"});
    EXPECT_EQ(CounterAt(*f, scanned), seen);
    EXPECT_EQ(CounterAt(*f, beside), 1);
}

TEST_F(KelmiteIntegrity, AMismatchThatNeverHealsStopsAfterThreeRepeats)
{
    const auto f = WithUnitOn(faceStack);
    const CellIdU beside{Around(faceStack).cell[0], 9};
    f->sight->knownWorld[beside.stackID][static_cast<int>(beside.layer)].content = Content::Granite; // the world holds air

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    const std::string detected = "Detected 1 visibility error(s). Rebuilding visibility grid";
    EXPECT_EQ(log.Texts(), (Texts{detected, detected, detected, detected,
                                  "Visibility errors remain after 3 repeated grid checks. Continuing"}));
    EXPECT_EQ(SentTo(f), 4);
}

/// What a grid check leaves and says: its log lines, the world, every faction's sight and known
/// world, the families marked changed and the round services called.
struct CheckResult {
    Texts lines;
    std::vector<std::uint8_t> world;
    std::vector<std::vector<std::uint8_t>> sights;
    std::vector<std::uint8_t> pending;
    Texts services;

    static std::vector<std::uint8_t> Bytes(const void* from, std::size_t n)
    {
        const auto* p = static_cast<const std::uint8_t*>(from);
        return {p, p + n};
    }
    bool operator==(const CheckResult&) const = default;
};

TEST_F(KelmiteIntegrity, TheCheckOverTheColumnsThatHoldKelmiteDoesAndSaysWhatTheWholeCheckDoes)
{
    // Each world is built twice: once for the whole check, once for the check over the columns
    // that hold Kelmite (found by a scan), which must leave every byte and line the same.
    struct Case {
        const char* what;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"abandoned voxels and a ghost, in two families",
         [this] {
             const auto f = WithUnitOn(faceStack);
             Grid::world[farStack][12] = Grid::CellStack::CompactCell{9, Content::Kelmite, 0};
             Grid::world[edgeStack][14] = Grid::CellStack::CompactCell{255, Content::Kelmite, 0};
             Grid::world[farStack][16] = Grid::CellStack::CompactCell{f->gridID, Content::Kelmite, 0};
             Kelmite gone = Unit({farStack, 16}, true);
             f->kelmites.Append(gone);
             f->kelmiteMap.Set({farStack, 16}, 1);
         }},
        {"misses around units of two factions, a corner's stack among them",
         [this] {
             const auto a = WithUnitOn(faceStack);
             Ground(0, 30);
             ASSERT_TRUE(a->CreateSingleKelmite({0, 31}, 0.0f));
             ASSERT_TRUE(a->CreateSingleKelmite({Grid::fineCellCount - 1, 0}, 0.0f)); // the last stack
             SyncKnownWorld(*a);
             const auto b = WithUnitOn(farStack);
             a->sight->visibility.stacks[Around(faceStack).cell[1]].entries[10].count = 0;
             a->sight->knownWorld[Around(0).cell[2]][30].content = Content::Granite;
             b->sight->visibility.stacks[edgeStack].entries[3].count = 5; // only a rebuild drops it
         }},
        {"a mismatch that never heals",
         [this] {
             const auto f = WithUnitOn(faceStack);
             f->sight->knownWorld[Around(faceStack).cell[0]][9].content = Content::Granite;
         }},
    };
    const auto run = [this](const Case& c, bool limited) {
        EmptyRegistry();
        FillWorld(Content::Clear);
        for (std::uint32_t s : {faceStack, edgeStack, farStack})
            Ground(s, 9);
        c.build();
        for (Grid::TFamilyState& fam : Grid::Setup<6>::families)
            fam.deltaPending = 0;
        services.records.clear();
        std::vector<std::uint32_t> columns;
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
            for (const Grid::CellStack::CompactCell& v : Grid::world[s].voxels)
                if (v.content == Content::Kelmite) {
                    columns.push_back(s);
                    break;
                }
        CheckResult r;
        {
            ObjectsTest::LogCapture log;
            if (limited)
                Kelmites::VerifyGrid(columns);
            else
                Kelmites::VerifyGrid();
            r.lines = log.Texts();
        }
        r.world = CheckResult::Bytes(Grid::world.pointer(), Grid::world.Count() * sizeof(Grid::CellStack));
        for (const auto& f : Kelmites::factions) {
            const Grid::VisibilityState& v = f->sight->visibility;
            r.sights.push_back(CheckResult::Bytes(v.stacks.pointer(), v.stacks.GetContentSize()));
            r.sights.push_back(CheckResult::Bytes(f->sight->knownWorld.pointer(),
                                                  f->sight->knownWorld.Count() * sizeof(Grid::CellStack)));
        }
        for (const Grid::TFamilyState& fam : Grid::Setup<6>::families)
            r.pending.push_back(fam.deltaPending);
        for (const auto& record : services.records)
            r.services.push_back(record.service);
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckResult whole = run(c, false);
        EXPECT_FALSE(whole.lines.empty()); // each world gives the check something to say
        EXPECT_TRUE(run(c, true) == whole);
    }
}

class KelmiteIntegrityDeathTest : public KelmiteIntegrity {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(KelmiteIntegrityDeathTest, ALiveUnitOnAnUnmappedVoxelIsAMapInconsistency)
{
    const auto f = WithUnitOn(faceStack);
    f->kelmiteMap.Unset({faceStack, 10});
    EXPECT_DEATH(Kelmites::VerifyGrid(), "Map inconsistency found with kelmite at location 20000\\[10\\]");
}

TEST_F(KelmiteIntegrityDeathTest, MoreKelmiteVoxelsThanUnitsIsFatal)
{
    const auto f = WithUnitOn(faceStack);
    Grid::world[farStack][12] = Grid::CellStack::CompactCell{f->gridID, Content::Kelmite, 0};
    f->kelmiteMap.Set({farStack, 12}, 0); // a second voxel claims unit 0
    EXPECT_DEATH(Kelmites::VerifyGrid(), "\\(gridKelmiteCount\\)==\\(shouldBeKelmiteCount\\)");
}

TEST_F(KelmiteIntegrityDeathTest, TheFactionCheckAssertsWhatOnlyCorruptionProduces)
{
    const auto f = WithUnitOn(faceStack);
    f->kelmiteMap.Set({faceStack, 10}, 5);
    EXPECT_DEATH(f->VerifyIntegrity(), "\\(test\\)==\\(at\\)");
    f->kelmiteMap.Unset({faceStack, 10});
    EXPECT_DEATH(f->VerifyIntegrity(), "\\[success\\] evaluates to false");
    f->kelmiteMap.Set({faceStack, 10}, 0);
    Grid::world[faceStack][10].kelmiteFaction = 77;
    EXPECT_DEATH(f->VerifyIntegrity(), "\\(vcell.kelmiteFaction\\)==\\(this->gridID\\)");
}

} // namespace
