// Load of hand-made files: every fault the file alone decides refuses it whole with the running
// world untouched, a file cut at any chunk boundary too; the versions' settings rules; the
// loader's working state at every exit.
#include <gtest/gtest.h>

#include <functional>

#include "server/worldFiles/worldFile.h"
#include "server/sessionState/empZones.h"
#include "shared/objects/assembly.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/describe.h"
#include "tests/server/worldFiles/worldFileScene.h"

namespace WorldFileTest {
namespace {

using namespace RiffTest;
// The chunk builder, not a text alias another file of the same batch may declare.
using RiffTest::Text;
using Kelmites::Kelmite;

// Gives one unit record with its cell taken exactly as passed in. The range cases depend on that:
// stack 43562 and layer 32 have to reach the file unaltered for the loader to find them outside
// the grid. A gone unit differs from a live one only in its gone field.
Kelmite UnitAt(std::uint32_t stack, std::uint32_t layer, bool gone = false)
{
    Kelmite k;
    k.location = Kelmite::Location(Kelmites::CellIdU{stack, layer});
    k.flags = 0x40;
    k.gone = gone ? 1 : 0;
    return k;
}

/// A player faction group with its required chunks (id's first byte idByte).
ChunkList PlayerFaction(unsigned char idByte)
{
    // The bytes not listed are zero, so idByte alone tells the ids and tokens of two player
    // factions apart. Cases with two such factions pass 1 and 2, which keeps a clash of ids from
    // being the fault that is found.
    unsigned char id[16] = {idByte, 0x50};
    unsigned char token[32] = {idByte, 0x54};
    ChunkList out{Raw("ID  ", id), Text("NAME", "pat"), Raw("ACTK", token)};
    // The known-terrain families go in last and have to stay last: the case "40 known families"
    // drops one of them with a plain pop_back on the finished list.
    for (ChunkSpec& c : Families("WTCK", 0))
        out.push_back(std::move(c));
    return out;
}

// Fixture that gives the running world marks of its own, so that a load which clears or overwrites
// anything before it has found the fault shows up. ExpectRefused compares the world hash from
// before and after the load; tests of files that do load use the same start.
class WorldFileRefusal : public WorldFileScene {
protected:
    /// A running world that a refused file must leave as it is.
    void SetUp() override
    {
        // The base has to run first: it clears the running world and resets the world values,
        // which would wipe the marks set below.
        WorldFileScene::SetUp();
        // Round 3 differs from the round 7 that a built file carries, as the last test shows, so a
        // round taken over from a refused file changes the hash.
        RuntimeConfig::round.store(RoundNumber{3, 0});
        keep = Objects::Faction::CreateServerFaction(TUniqueID{}, "keep");
        // The faction has to be in the list, or ExpectRefused could not find it by its id after
        // the load.
        Objects::factions.push_back(keep);
        Grid::world[7][7].content = Grid::Content::Rock;
        Settings::GetValues().gameGoal = Settings::GameGoal::ConquerNexus;
    }

    /// Loads the file and expects it refused with the part logged and the world as it was.
    void ExpectRefused(const WorldFile& file, const std::string& part, const std::string& label)
    {
        // Taken anew on each call, as many cases run against the same world within one test.
        const std::uint64_t before = WorldHash();
        // The log grows over all cases of a test, so only texts added by this load may count. Both
        // "no WCTC" and "WCTC 12" expect the same message; without the cut at this index the
        // second would pass on the text of the first.
        const std::size_t earlier = Texts().size();
        LoadBuilt(file);
        std::vector<std::string> texts = Texts();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(earlier));
        auto has = [&](const std::string& p) {
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(p) != std::string::npos; });
        };
        EXPECT_TRUE(has(part)) << label << ": " << ::testing::PrintToString(texts);
        // Guards the call of back() below, which is undefined on an empty vector. The assertion
        // leaves only this helper, so the loop over the table goes on with the next case.
        ASSERT_FALSE(texts.empty()) << label;
        // The general refusal has to be the last text, after the one that names the fault. The
        // name in it is the default that LoadBuilt writes under.
        EXPECT_EQ(texts.back(), "Unable to restore saved world state from '" + PathOf("built.qrz") + "'.") << label;
        // This text would mean the loader had gone on from checking the file to applying it.
        EXPECT_FALSE(has("Restoring saved world state")) << label;
        EXPECT_EQ(WorldHash(), before) << label;
        EXPECT_TRUE(Objects::Faction::Find(keep->id)) << label;
        EXPECT_FALSE(Objects::GetWorldValues().loading) << label;
        // The loader has to put the data version back on refusal too. Several cases use files of
        // 1034, 1041, 1042 or 1046, and 1045 is expected after each of them.
        EXPECT_EQ(Objects::GetWorldValues().fileDataVersion, 1045u) << label;
    }

    // Held here as well as in the faction list, so its id can still be read if a load drops it
    // from the list.
    std::shared_ptr<Objects::Faction> keep;
};

// One fault: change turns a well-formed file of the given version into a faulty one, and logged is
// a part of the text the loader must write, matched anywhere within it. A case should break one
// thing only, or another check may refuse the file first.
struct RefusalCase {
    const char* label;
    std::uint32_t version;
    std::function<void(WorldFile&)> change;
    const char* logged;
};

/// The faults: frame and versions, then the world group, groups, voxel stores, resources,
/// factions and the index ranges.
const RefusalCase refusalCases[] = {
    {"1034", 1034, [](WorldFile&) {}, "Version not supported anymore. Expected >= 1035, found 1034"},
    {"1046", 1046, [](WorldFile&) {}, "Unsupported version: 1046. Versions are supported up to 1045"},
    {"no VERS", 1045, [](WorldFile& f) { Erase(f.lead, "VERS"); }, "Unable to read version number"},
    {"3-byte VERS", 1045, [](WorldFile& f) { f.lead[0].data.resize(3); }, "Version size mismatch"},
    {"no WCTC", 1045, [](WorldFile& f) { Erase(f.lead, "WCTC"); },
     "Grid content type count extracted from file is 12. Local count is 13"},
    {"WCTC 12", 1045, [](WorldFile& f) { Put(f.lead, Raw("WCTC", std::uint32_t{12})); },
     "Grid content type count extracted from file is 12. Local count is 13"},
    {"WCTC of 2 bytes", 1045, [](WorldFile& f) { Put(f.lead, Raw("WCTC", std::uint16_t{13})); },
     "chunk 'WCTC': expected 4 bytes, found 2"},
    {"no RNDN", 1045, [](WorldFile& f) { Erase(f.world, "RNDN"); }, "chunk 'RNDN': required chunk missing"},
    {"WCFG of 51 bytes", 1045, [](WorldFile& f) { Find(f.world, "WCFG")->data.resize(51); },
     "chunk 'WCFG': expected 52 bytes, found 51"},
    {"no VARC above 1041", 1042, [](WorldFile& f) { Erase(f.world, "VARC"); }, "chunk 'VARC': required chunk missing"},
    {"VARC line without tab", 1045, [](WorldFile& f) { Put(f.world, Text("VARC", "Rules/closedGame true\n")); },
     "chunk 'VARC': line 1 has no tab"},
    {"no GOAL in 1041", 1041, [](WorldFile& f) { Erase(f.world, "GOAL"); }, "chunk 'GOAL': required chunk missing"},
    {"EXTR of 1 byte", 1045, [](WorldFile& f) { f.world.push_back(Raw("EXTR", std::uint8_t{1})); },
     "chunk 'EXTR': expected 4 bytes, found 1"},
    {"NAME of 3 bytes", 1045,
     [](WorldFile& f) {
         // Name and list are added by hand here, since the fault lies in the size of the name
         // chunk itself: three bytes where the loader wants two.
         f.extra.push_back(Text("NAME", "abc"));
         f.extra.push_back(List({}));
     },
     "chunk 'NAME': expected 2 bytes, found 3"},
    {"unknown tag", 1045, [](WorldFile& f) { Group(f.extra, 0x0002, {}); }, "Unsupported object group encountered: 2"},
    {"second world group", 1045, [](WorldFile& f) { Group(f.extra, 0x0001, WorldGroup(1045)); }, "a second world group"},
    {"no world group", 1045, [](WorldFile& f) { f.worldGroup = false; }, "no world group"},
    {"40 family chunks", 1045,
     [](WorldFile& f) {
         ChunkList families = Families(" WTC", 1);
         families.pop_back();
         Group(f.extra, 0x0801, families);
     },
     "40 family chunks, expected 41"},
    {"runs short of the family", 1045,
     [](WorldFile& f) {
         ChunkList families = Families(" WTC", 1);
         // One run that ends a single voxel early: the family's stacks times 32 layers, less one.
         // The content code 1 is valid and the other families stay whole, so only the coverage of
         // family 3 can be at fault.
         const Grid::TypeDeltaBlock shorter{Grid::Setup<6>::FamilyCellCount(3) * 32 - 1, {1}};
         families[3] = Raw(" WTC", shorter);
         Group(f.extra, 0x0C01, families);
     },
     "family 3: runs do not cover the family"},
    {"content code 13", 1045,
     [](WorldFile& f) {
         // The local count is 13, so codes run from 0 to 12 and 13 is the first one outside. Every
         // family carries it, and the text names family 0, the first.
         ChunkList families = Families(" WTC", 13);
         Group(f.extra, 0x0801, families);
     },
     "family 0: content code out of range"},
    {"a run cut in half", 1045,
     [](WorldFile& f) {
         ChunkList families = Families(" WTC", 1);
         families[0].data.resize(3);
         Group(f.extra, 0x0801, families);
     },
     "family 0 does not read as runs"},
    {"foreign chunk in a voxel group", 1045,
     [](WorldFile& f) {
         ChunkList families = Families(" WTC", 1);
         // Replaces a family rather than adding a chunk, so the number of chunks stays right and
         // the refusal has to come from the foreign id.
         families[5] = Text("JUNK", "x");
         Group(f.extra, 0x0801, families);
     },
     "Unexpected chunk id JUNK"},
    {"unregistered resource", 1045,
     [](WorldFile& f) {
         // The coverage has its full 10892 bytes, which leaves the unknown name as the only fault.
         // The next case turns this round, with a known name and ten bytes.
         Group(f.extra, 0x1001, {Text("RSNM", "Gold"), ChunkSpec{Riff::MakeId("RSCV"), std::vector<std::uint8_t>(10892), {}}});
     },
     "no resource is named 'Gold'"},
    {"short coverage", 1045,
     [](WorldFile& f) {
         Group(f.extra, 0x1001, {Text("RSNM", "minerals"), ChunkSpec{Riff::MakeId("RSCV"), std::vector<std::uint8_t>(10), {}}});
     },
     "chunk 'RSCV': expected 10892 bytes, found 10"},
    {"second Nexus faction", 1045,
     [](WorldFile& f) {
         ChunkList a = PlayerFaction(1), b = PlayerFaction(2);
         a.push_back(Empty("NEXU"));
         b.push_back(Empty("NEXU"));
         f.factions = {a, b};
     },
     "a second Nexus faction"},
    {"faction without id", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         Erase(f.factions[0], "ID  ");
     },
     "chunk 'ID  ': required chunk missing"},
    {"faction name of 33 characters", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         Put(f.factions[0], Text("NAME", std::string(33, 'p')));
     },
     "the faction name is no net text of at most 32 characters"},
    {"faction name with a carriage return", 1045,
     [](WorldFile& f) {
         // Three characters are well within the limit of 32, so the carriage return alone makes
         // the name unfit. The case also shows that Kelmite factions have their names checked as
         // player factions do.
         f.factions = {KelmiteFaction(1, {UnitAt(20000, 3)}, 1)};
         Put(f.factions[0], Text("NAME", "k\rl"));
     },
     "the faction name is no net text of at most 32 characters"},
    {"faction without token", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         Erase(f.factions[0], "ACTK");
     },
     "chunk 'ACTK': required chunk missing"},
    {"40 known families", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         f.factions[0].pop_back();
     },
     "chunk 'WTCK': 40 family chunks, expected 41"},
    {"unreadable markers", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         f.factions[0].push_back(Raw("MARK", std::uint8_t{1}));
     },
     "chunk 'MARK': the marker list does not read"},
    {"grid id 255", 1045, [](WorldFile& f) { f.factions = {KelmiteFaction(255, {UnitAt(20000, 3)}, 1)}; },
     "chunk 'TFGI': grid id 255 names no slot"},
    {"grid id twice", 1045,
     [](WorldFile& f) { f.factions = {KelmiteFaction(4, {UnitAt(20000, 3)}, 1), KelmiteFaction(4, {UnitAt(20001, 3)}, 2)}; },
     "chunk 'TFGI': grid id 4 used twice"},
    {"unit stack 43562", 1045, [](WorldFile& f) { f.factions = {KelmiteFaction(1, {UnitAt(43562, 0)}, 1)}; },
     "chunk 'TECH': unit 0 at 43562[0] lies outside the grid"},
    {"unit layer 32", 1045, [](WorldFile& f) { f.factions = {KelmiteFaction(1, {UnitAt(5, 3), UnitAt(6, 32)}, 1)}; },
     "chunk 'TECH': unit 1 at 6[32] lies outside the grid"},
    {"TECH of 13 bytes", 1045,
     [](WorldFile& f) {
         f.factions = {KelmiteFaction(1, {UnitAt(5, 3)}, 1)};
         // A unit takes 12 bytes in this chunk, so one unit and one stray byte make 13.
         Find(f.factions[0], "TECH")->data.push_back(0);
     },
     "chunk 'TECH': size 13 is no multiple of 12"},
    {"TFGI without TECH", 1045,
     [](WorldFile& f) {
         f.factions = {KelmiteFaction(1, {}, 1)};
         Erase(f.factions[0], "TECH");
     },
     "chunk 'TECH': required chunk missing"},
    {"two units of one faction in a voxel", 1045,
     [](WorldFile& f) { f.factions = {KelmiteFaction(1, {UnitAt(5, 3), UnitAt(5, 3, true)}, 1)}; }, "two units in voxel 5[3]"},
    {"two live units of two factions in a voxel", 1045,
     [](WorldFile& f) { f.factions = {KelmiteFaction(1, {UnitAt(5, 3)}, 1), KelmiteFaction(2, {UnitAt(5, 3)}, 2)}; },
     "two units in voxel 5[3]"},
    {"discovery index 10892", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         // Valid indices run from 0 to 10891. The first entry is good and the second is one past
         // the end, so a check of the first entry alone would miss it.
         const std::uint32_t indices[2] = {3, 10892};
         f.factions[0].push_back(Raw("RSDC", indices));
     },
     "chunk 'RSDC': index 10892 outside the map of 10892"},
    {"full discovery map of 100 bytes", 1045,
     [](WorldFile& f) {
         f.factions = {PlayerFaction(1)};
         f.factions[0].push_back(ChunkSpec{Riff::MakeId("RSDF"), std::vector<std::uint8_t>(100), {}});
     },
     "chunk 'RSDF': expected 10892 bytes, found 100"},
    {"object records without a reader", 1045, [](WorldFile& f) { Group(f.extra, 0x0401, {List({})}); },
     "object records cannot be read by this server"},
};

TEST_F(WorldFileRefusal, EveryFaultOfTheFileRefusesItWholeAndLeavesTheWorld)
{
    for (const RefusalCase& c : refusalCases) {
        // A fresh file per case, so that no fault carries over into the next one.
        WorldFile file(c.version);
        c.change(file);
        ExpectRefused(file, c.logged, c.label);
    }
}

TEST_F(WorldFileRefusal, AFileCutAtAnyChunkBoundaryIsRefused)
{
    WorldFile file;
    // A player faction and a Kelmite faction with a live and a gone unit, so that the cuts also
    // fall between the chunks of both kinds of faction group.
    file.factions = {PlayerFaction(9), KelmiteFaction(3, {UnitAt(20000, 20), UnitAt(20001, 20, true)}, 1)};
    file.factions[0].push_back(Raw("RSDC", std::uint32_t{17}));
    const std::vector<std::uint8_t> bytes = RiffTest::Bytes(file.Root(), PathOf("whole.qrz"));
    const std::vector<std::size_t> cuts = ChunkBoundaries(bytes);
    // With few or no boundaries the loop below would prove next to nothing and still pass.
    ASSERT_GT(cuts.size(), 180u);

    const std::uint64_t before = WorldHash();
    for (const std::size_t cut : cuts) {
        // The end of the file counts as a boundary too, but a cut there leaves the file whole, and
        // it would load.
        if (cut == bytes.size())
            continue;
        WriteBytes(PathOf("cut.qrz"), bytes, cut);
        FileIO::Load(WideOf("cut.qrz"));
        ASSERT_FALSE(Objects::GetWorldValues().loading) << cut;
    }
    EXPECT_EQ(WorldHash(), before);
    const auto texts = Texts();
    const auto refusals = std::count(texts.begin(), texts.end(),
                                     "Unable to restore saved world state from '" + PathOf("cut.qrz") + "'.");
    // One refusal for each cut. The one boundary taken off is the end of the file, which the loop
    // skips.
    EXPECT_EQ(static_cast<std::size_t>(refusals), cuts.size() - 1);
    // Logged searches all texts so far, so this check has to stand before the whole file is
    // loaded.
    EXPECT_FALSE(Logged("Restoring saved world state"));

    // Whole, it loads.
    FileIO::Load(WideOf("whole.qrz"));
    // Shows that the file itself is sound, so the refusals above came from the cuts and from
    // nothing else in it.
    EXPECT_TRUE(Logged("Restored world '"));
    EXPECT_EQ(Kelmites::factions.size(), 1u);
    EXPECT_EQ(Grid::world[20000][20].content, Grid::Content::Kelmite);
}

// The counterpart of two refusals in the table. Two live units of different factions may not share
// a voxel, nor may two units of one faction even if one is gone; a live and a gone unit of
// different factions may.
TEST_F(WorldFileRefusal, UnitsOfTwoFactionsInAVoxelLoadWhenOneOfThemIsGone)
{
    // The one voxel the two factions share is looked at closely; the others are each one unit's.
    WorldFile file;
    // The gone unit belongs to the faction that comes later in the file, so a loader that let the
    // last unit written win would hand voxel 20000[20] to faction 2.
    file.factions = {KelmiteFaction(1, {UnitAt(20000, 20), UnitAt(20002, 20)}, 1),
                     KelmiteFaction(2, {UnitAt(20001, 20), UnitAt(20000, 20, true)}, 2)};
    LoadBuilt(file);
    EXPECT_TRUE(Logged("Restored world '")) << ::testing::PrintToString(Texts());
    ASSERT_EQ(Kelmites::factions.size(), 2u);
    EXPECT_EQ(Grid::world[20000][20].kelmiteFaction, 1); // the live unit keeps its voxel
    EXPECT_EQ(Grid::world[20001][20].kelmiteFaction, 2);
    // The gone unit is still found through its own faction's map. The answer 1 matches its place
    // in that faction's list, after the unit at 20001.
    EXPECT_EQ(Kelmites::factions[1]->kelmiteMap.Query(Kelmites::CellIdU{20000, 20}), 1u);
}

TEST_F(WorldFileRefusal, AFileCutShortSaysWhereItEnds)
{
    const std::vector<std::uint8_t> bytes = RiffTest::Bytes(WorldFile().Root(), PathOf("whole.qrz"));
    const std::pair<std::size_t, const char*> cases[] = {
        {8 + 8 + 2, "Unable to read version number"}, // inside "VERS"
        {bytes.size() / 2, "RIFF size violation"},
        {bytes.size() - 1, "RIFF size violation"},
    };
    for (const auto& [cut, logged] : cases) {
        SCOPED_TRACE(cut);
        // Two of the cuts expect the same text, so the last one must not be satisfied by what the
        // cut before it logged.
        const std::size_t earlier = Texts().size();
        WriteBytes(PathOf("cut.qrz"), bytes, cut);
        FileIO::Load(WideOf("cut.qrz"));
        std::vector<std::string> texts = Texts();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(earlier));
        ASSERT_FALSE(texts.empty());
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(logged) != std::string::npos; }))
            << ::testing::PrintToString(texts);
        EXPECT_EQ(texts.back(), "Unable to restore saved world state from '" + PathOf("cut.qrz") + "'.");
        for (const std::string& t : texts)
            EXPECT_EQ(t.find("Incomplete world file"), std::string::npos) << t;
    }
}

TEST_F(WorldFileRefusal, AFilesSettingHidesTheActionPointsFromHostileViews)
{
    for (const std::uint32_t version : {1041u, 1045u}) {
        SCOPED_TRACE(version);
        WorldFile file(version);
        // The same setting is stored in two ways: files up to 1041 have a chunk of its own for it,
        // later ones a line in "VARC".
        if (version > 1041)
            Put(file.world, Text("VARC", "Rules/exposeActionLeftToHostileFactions\tfalse\n"));
        else
            file.world.push_back(Raw("EAHF", std::uint8_t{0}));
        LoadBuilt(file);
        ASSERT_TRUE(Logged("Restored world '"));
        const auto unit = Objects::AssembleVehicle(Objects::Faction::nexus, TUniqueID{{0x5A}},
                                                   GridSetup<5>::CellIdI{100, 0}, "Heavy Base", "Radar");
        ASSERT_TRUE(unit);
        // Both values differ from zero and are exact in binary, so a zero in the hostile view
        // means hidden and the comparisons can be for equality.
        unit->attackActionLeft = 0.5f;
        unit->movementActionLeft = 0.75f;
        Protocol::MobileState hostile;
        Game::DescribeMobileEntity(hostile, *unit, false, Protocol::Timestamp{}, 0);
        EXPECT_EQ(hostile.attackActionLeft.value, 0.0f);
        EXPECT_EQ(hostile.movementActionLeft.value, 0.0f);
        Protocol::MobileState own;
        Game::DescribeMobileEntity(own, *unit, true, Protocol::Timestamp{}, 0);
        // The unit keeps its points; only the hostile description leaves them out.
        EXPECT_EQ(own.attackActionLeft.value, 0.5f);
        // Put back so that the second version starts from true and its own file has to switch the
        // setting off.
        Objects::GetRuleValues().exposeActionLeftToHostileFactions = true;
    }
}

TEST_F(WorldFileRefusal, OldFilesTakeTheirGoalFromTheGoalChunk)
{
    const struct {
        std::uint16_t goal;
        Settings::GameGoal loaded;
        bool empZones;
        bool unexpected;
    } cases[] = {{0, Settings::GameGoal::None, false, false},
                 {1, Settings::GameGoal::ConquerNexus, false, false},
                 {2, Settings::GameGoal::ConquerNexus, true, false},
                 {3, Settings::GameGoal::None, false, true}};
    for (const auto& c : cases) {
        // Set to true before every load, so the cases that expect false show that the goal chunk
        // also clears the zones. Goal 2 is the one that stands for conquest with zones.
        Settings::GetValues().empZones = true;
        WorldFile file(1041);
        Put(file.world, Raw("GOAL", c.goal));
        LoadBuilt(file);
        EXPECT_EQ(Settings::GetValues().gameGoal, c.loaded) << c.goal;
        EXPECT_EQ(Settings::GetValues().empZones, c.empZones) << c.goal;
        // The search covers the texts of all earlier loads, so the unexpected goal has to be the
        // last case; placed earlier, it would make the following ones fail. An unexpected goal is
        // logged and taken as None, and the file still loads.
        EXPECT_EQ(Logged("Loaded unexpected goal index 3"), c.unexpected) << c.goal;
        EXPECT_EQ(Objects::GetWorldValues().fileDataVersion, 1045u);
    }
}

TEST_F(WorldFileRefusal, OldFilesWithoutTheOptionalChunksTakeTheDefaults)
{
    // The values that a missing chunk resets are first set to something other than their default,
    // so each expectation below needs the load to have written it.
    Settings::Values& s = Settings::GetValues();
    s.newVehiclesHaveFullAmmo = false;
    Objects::GetRuleValues().exposeActionLeftToHostileFactions = false;
    s.supportedFactions = 0x100;
    s.enableAI = true;
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Disallow;
    LoadBuilt(WorldFile(1041));
    ASSERT_TRUE(Logged("Restored world '"));
    EXPECT_TRUE(s.newVehiclesHaveFullAmmo);
    EXPECT_TRUE(Objects::GetRuleValues().exposeActionLeftToHostileFactions);
    EXPECT_EQ(s.supportedFactions, 0xF00u);
    EXPECT_EQ(Objects::GetRuleValues().doomsdayWeapons, RuntimeConfig::DoomsdayWeapons::Expose);
    EXPECT_TRUE(s.enableAI); // no "NEXA": the AI switch is left alone

    // "DODW" 3 keeps the value; "NEXA" switches the AI on; "EXTR" sets the extra rounds.
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Conceal;
    s.enableAI = false;
    WorldFile file(1041);
    file.world.push_back(Raw("DODW", std::uint8_t{3}));
    file.world.push_back(Empty("NEXA"));
    file.world.push_back(Raw("EXTR", std::uint32_t{2}));
    LoadBuilt(file);
    EXPECT_EQ(Objects::GetRuleValues().doomsdayWeapons, RuntimeConfig::DoomsdayWeapons::Conceal);
    EXPECT_TRUE(s.enableAI);
    EXPECT_EQ(s.extraKelmiteRounds, 2u);
}

TEST_F(WorldFileRefusal, NewerFilesTakeTheirSettingsFromTheirLines)
{
    WorldFile file(1042);
    // Four kinds of line: a value the variable does not support, an unknown name, an empty line
    // and a good one. None of them refuses the file, unlike a line with text but no tab, and the
    // good line at the end is still applied after the others.
    Put(file.world, Text("VARC", "Rules/gameGoal\tEMPConquerNexus\nRules/nothing\t1\n\nRules/closedGame\ttrue\n"));
    Settings::GetValues().gameGoal = Settings::GameGoal::None;
    LoadBuilt(file);
    ASSERT_TRUE(Logged("Restored world '"));
    EXPECT_TRUE(Logged("State::Load(): Unable to update variable '/Rules/gameGoal' to 'EMPConquerNexus'. Supported "
                       "values are None, ConquerNexus"));
    EXPECT_TRUE(Logged("State::Load(): Unable to find variable '/Rules/nothing' for update"));
    // The old combined value is logged as unsupported and then split in two: the goal becomes
    // ConquerNexus and the zones are switched on, the same result as goal 2 in a 1041 file.
    EXPECT_EQ(Settings::GetValues().gameGoal, Settings::GameGoal::ConquerNexus);
    EXPECT_EQ(static_cast<int>(Settings::GetValues().gameGoal), 1);
    EXPECT_TRUE(Settings::GetValues().empZones);
    // The tree reads the same values: the next save writes them under their own names.
    EXPECT_EQ(std::string(CLI::GetInterpreter().FindVariable("/Rules/gameGoal")->ToString().c_str()), "ConquerNexus");
    EXPECT_EQ(std::string(CLI::GetInterpreter().FindVariable("/Rules/empZones")->ToString().c_str()), "true");
    EXPECT_TRUE(Settings::GetValues().closedGame);
}

TEST_F(WorldFileRefusal, TheEmpZoneMaskOfALoadStopsAtTheLastPole)
{
    WorldFile file;
    Put(file.world, Text("VARC", "Rules/empZones\ttrue\n"));
    file.world.push_back(Raw(" MFA", std::uint32_t{100}));
    LoadBuilt(file);
    ASSERT_TRUE(Logged("Restored world '"));
    // Twelve bits set, 0 to 11, and none above them, although the file gives 100. The complement
    // is zero to match.
    EXPECT_EQ(Game::empZoneMask32, 0xFFFu);
    EXPECT_EQ(Game::empZoneComplement, 0u);
}

TEST_F(WorldFileRefusal, AfterAnOldFileTheDataVersionIsCurrentAgain)
{
    // 1035 is the oldest version accepted; the table has 1034 refused.
    LoadBuilt(WorldFile(1035));
    ASSERT_TRUE(Logged("Restored world '"));
    EXPECT_EQ(Objects::GetWorldValues().fileDataVersion, 1045u);
    EXPECT_FALSE(Objects::GetWorldValues().loading);
    // SetUp left round 3, so 7 can only have come from the file.
    EXPECT_EQ(RuntimeConfig::round.load().round, 7u);
}

} // namespace
} // namespace WorldFileTest
