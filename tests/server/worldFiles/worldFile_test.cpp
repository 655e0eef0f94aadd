// Save and Load of whole worlds: a generated world with resources and Kelmite factions comes
// back byte for byte, the faction rules (what is saved, the discovery map's two forms, names
// that are missing), the session around a load, and how the file is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/worldFiles/worldFile.h"
#include "server/sessionState/networkState.h"
#include "shared/objects/marker.h"
#include "shared/protocol/family_delta.h"
#include "tests/server/worldFiles/worldFileScene.h"

namespace WorldFileTest {
namespace {

namespace fs = std::filesystem;
using FileSystemTest::ReadFile;

/// The faction groups of a written file, each as its LIST, in file order.
std::vector<Riff::Chunk*> FactionGroups(Riff::Chunk& root)
{
    // The pointers lead to chunks of root, so callers keep root alive and unchanged for as long as
    // they use the result.
    std::vector<Riff::Chunk*> out;
    for (const FileIO::Group& g : FileIO::Groups(root)) {
        std::uint16_t tag = 0;
        FileIO::Fault fault;
        // The tag counts only when GroupTag succeeds. A group without a readable tag is passed
        // over here and is not a test failure.
        if (FileIO::GroupTag(g, tag, fault) && tag == RID::factionGroup)
            out.push_back(g.list);
    }
    return out;
}

// Tests that load a file must first copy what they want to compare out of the factions held here,
// then release the handles, because a held faction would outlive the world it belonged to.
class WorldFileRoundTrip : public WorldFileScene {
protected:
    /// The rich world: generated terrain with one Unknown voxel, resources, two Kelmite
    /// factions with units, one without, a player faction owning something, one owning nothing,
    /// known terrain partly Unknown, markers and discovered resources in both map forms.
    void BuildRichWorld()
    {
        // This has to come first: the lines below edit the generated terrain and copy it into the
        // factions' known worlds.
        UseGeneratedWorld();
        Grid::world[100][31].content = Grid::Content::Unknown;
        Objects::WorldValues& values = Objects::GetWorldValues();
        TUniqueID::Generate(values.worldID);
        values.maxFactionCount = 5;
        RuntimeConfig::round.store(RoundNumber{12, 1});
        Grid::planet.shared.atmosphereDensity = 0.25f;
        Settings::GetValues().roundTimer = 90;

        ants = KelmitesAt(20000, 5, "ants");
        bees = KelmitesAt(30000, 3, "bees");
        // It takes a slot but has no units, so Save leaves it out and only two Kelmite factions
        // come back.
        unitless = Kelmites::Faction::CreateInFreeSlot();
        ada = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
        // Listed after the Kelmite factions, which makes ada's group the last of the four in the
        // file.
        Objects::factions.push_back(ada);
        idle = Objects::Faction::CreateServerFaction(TUniqueID{}, "idle");
        Objects::factions.push_back(idle);

        // Only the factions that will be saved get known terrain. The cast gives the braced list
        // one element type, without which the loop does not compile.
        for (Objects::Faction* f : {static_cast<Objects::Faction*>(ants.get()), static_cast<Objects::Faction*>(bees.get()),
                                    ada.get()}) {
            f->sight->knownWorld.CopyFrom(Grid::world);
            // Columns 0 to 99 are blanked after the copy, which would otherwise overwrite them.
            // Column 50 is therefore Unknown after a load, while the Unknown voxel in column 100
            // comes from the world itself.
            for (std::uint32_t s = 0; s < 100; ++s)
                for (auto& v : f->sight->knownWorld[s].voxels)
                    v.content = Grid::Content::Unknown;
        }
        Objects::Marker& m = ada->CreateMarker(TUniqueID{{0x4D, 1}}, false, Objects::Marker::Visited, {}, {});
        m.location = Grid::LCellIdI{321, 2};
        m.round = RoundNumber{3, 0};
        // Two known resources give the compact map and ada's 5000 below the full one. The bees get
        // none, which covers the case where neither map is written.
        ants->sight->visibility.resourceKnown[5] = true;
        ants->sight->visibility.resourceKnown[77] = true;
        for (std::uint32_t i = 0; i < 5000; ++i)
            ada->sight->visibility.resourceKnown[i] = true;

        // Ownership decides whether a player faction is saved: ada is named here and idle is not,
        // so idle must be gone after a load.
        records.ownerIDs = {Objects::Faction::nexus->id, ada->id};
        // Only the address is handed over, so the records are a member of the fixture and outlive
        // this method.
        FileIO::InstallObjectRecords(&records);
    }

    std::shared_ptr<Kelmites::Faction> ants, bees, unitless;
    std::shared_ptr<Objects::Faction> ada, idle;
    OwningRecords records;
};

// Equal bytes alone would not show a value that Save leaves out, since it would be absent from
// both files. The fields are therefore also compared with what was set before the first save.
TEST_F(WorldFileRoundTrip, SaveLoadSaveGivesTheSameBytesAndTheSameWorld)
{
    BuildRichWorld();
    const TUniqueID worldID = Objects::GetWorldValues().worldID;
    const TUniqueID adaID = ada->id, idleID = idle->id, antsID = ants->id;
    const CryptographicID adaToken = ada->accessToken;
    // The units are copied by value because the array they come from goes away with the faction.
    const std::vector<Kelmites::Kelmite> antUnits(ants->kelmites.pointer(), ants->kelmites.pointer() + ants->kelmites.Count());
    ASSERT_EQ(antUnits.size(), 5u);
    ASSERT_EQ(bees->kelmites.Count(), 3u);

    FileIO::Save(WideOf("a.qrz"));
    // All handles are dropped before the world is cleared, so whatever the second file contains
    // must have come through the load.
    ants.reset(), bees.reset(), unitless.reset(), ada.reset(), idle.reset();
    FileIO::ClearRunningWorld();
    FileIO::Load(WideOf("a.qrz"));
    ASSERT_TRUE(Logged("Restored world '")) << ::testing::PrintToString(Texts());
    EXPECT_FALSE(Logged("error")) << ::testing::PrintToString(Texts()); // the integrity checks found nothing
    EXPECT_TRUE(Logged("Loading kelmite faction with 5 units"));
    EXPECT_TRUE(Logged("Loading kelmite faction with 3 units"));
    FileIO::Save(WideOf("b.qrz"));

    const std::string a = ReadFile(PathOf("a.qrz"));
    // The lower bound keeps two empty or nearly empty files from passing the comparison below.
    ASSERT_GT(a.size(), 100000u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files into the test
    // output.
    EXPECT_TRUE(a == ReadFile(PathOf("b.qrz")));

    // The world the file describes: id, round, planet, terrain and coverage as saved.
    EXPECT_TRUE(Objects::GetWorldValues().worldID == worldID);
    EXPECT_EQ(RuntimeConfig::round.load().round, 12u);
    EXPECT_EQ(RuntimeConfig::round.load().subRound, 1u);
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 5u);
    // 0.25 is exact in binary, so a plain equality is enough here.
    EXPECT_EQ(Grid::planet.shared.atmosphereDensity, 0.25f);
    EXPECT_EQ(Settings::GetValues().roundTimer, 90);
    EXPECT_EQ(Grid::world[100][31].content, Grid::Content::Unknown);
    const Generated& g = GeneratedWorld();
    // The reference is the generator's own copy, which BuildRichWorld does not edit, and not a
    // snapshot of the running world.
    EXPECT_EQ(std::memcmp(Grid::discovery.pointer(), g.discovery.pointer(), g.discovery.GetContentSize()), 0);
    EXPECT_EQ(std::memcmp(Grid::resources[1].coverage, g.coverage[1].data(), Grid::Resource::cellCount), 0);

    // The saved factions: Nexus, the owner, the Kelmite factions with units; nobody else.
    const auto adaAgain = Objects::Faction::Find(adaID);
    ASSERT_TRUE(adaAgain);
    EXPECT_EQ(std::string(adaAgain->name.c_str()), "ada");
    EXPECT_TRUE(adaAgain->accessToken == adaToken);
    ASSERT_EQ(adaAgain->markers.Count(), 1u);
    EXPECT_TRUE(adaAgain->markers[0].location == (Grid::LCellIdI{321, 2}));
    EXPECT_FALSE(Objects::Faction::Find(idleID));
    EXPECT_EQ(Kelmites::factions.size(), 2u);
    // Find returns the base type; the cast succeeds only if the load rebuilt a Kelmite faction and
    // not a plain one.
    const auto antsAgain = std::dynamic_pointer_cast<Kelmites::Faction>(Objects::Faction::Find(antsID));
    ASSERT_TRUE(antsAgain);
    EXPECT_EQ(std::string(antsAgain->name.c_str()), "ants");
    ASSERT_EQ(antsAgain->kelmites.Count(), antUnits.size());
    // The count was asserted just before, so the byte comparison stays within both arrays.
    EXPECT_EQ(std::memcmp(antsAgain->kelmites.pointer(), antUnits.data(), antUnits.size() * sizeof(Kelmites::Kelmite)), 0);
    EXPECT_EQ(antsAgain->sight->knownWorld[50][3].content, Grid::Content::Unknown);
    EXPECT_TRUE(antsAgain->sight->visibility.resourceKnown[77]);
    EXPECT_FALSE(antsAgain->sight->visibility.resourceKnown[78]);
    EXPECT_TRUE(adaAgain->sight->visibility.resourceKnown[4999]);
    EXPECT_FALSE(adaAgain->sight->visibility.resourceKnown[5000]);
    EXPECT_TRUE(Network::factionByToken().Contains(adaToken));

    // The groups: Nexus first, then the list; compact map for 2 entries, the full one for 5000.
    Riff::Chunk root;
    ASSERT_TRUE(root.FromFile(WideOf("a.qrz")));
    const std::vector<Riff::Chunk*> groups = FactionGroups(root);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_TRUE(groups[0]->FindChild(RID::nexusFaction));
    // Two known resources in 8 bytes make 4 bytes per entry, whereas the full map below takes one
    // byte per cell however many are known.
    EXPECT_EQ(groups[1]->FindChild(RID::discoveredCompact)->Size(), 8u);
    EXPECT_FALSE(groups[1]->FindChild(RID::discoveredFull));
    EXPECT_FALSE(groups[2]->FindChild(RID::discoveredCompact) || groups[2]->FindChild(RID::discoveredFull));
    EXPECT_EQ(groups[3]->FindChild(RID::discoveredFull)->Size(), Grid::Resource::cellCount);
    EXPECT_FALSE(groups[3]->FindChild(RID::discoveredCompact));
}

/// The family chunks with this id under list, in order.
std::vector<const Riff::Chunk*> FamilyChunksOf(const Riff::Chunk& list, Riff::TId id)
{
    std::vector<const Riff::Chunk*> out;
    // Only direct children are visited, and their order is kept because callers match the chunk at
    // index f with family f.
    for (const Riff::Chunk* c = list.FirstChild(); c; c = c->NextSibling())
        if (c->Id() == id)
            out.push_back(c);
    return out;
}

/// Each of the 41 chunks holds the content runs of the family delta that describes the store.
void ExpectFamiliesOf(Grid::WorldData& store, const std::vector<const Riff::Chunk*>& chunks, const char* what)
{
    // This guards the indexing below. A failed ASSERT leaves only this helper, and the calling
    // test goes on with its next store.
    ASSERT_EQ(chunks.size(), BaseGrid::NumFamilies) << what;
    // Static keeps the large array off the stack. All calls share it, so the helper must not run
    // on two threads at once.
    static Protocol::WorldDelta deltas[BaseGrid::NumFamilies];
    // The expected runs are built from the store in memory, so it must not change between the save
    // and this call.
    Protocol::BuildEveryFamilyDelta(nullptr, store, deltas, true, Protocol::DeltaMode::Mirror);
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        const Grid::TypeDeltaBlocks& runs = deltas[f].types;
        // The sizes must agree first, since the comparison below reads the chunk's length from
        // both sides.
        ASSERT_EQ(chunks[f]->Size(), runs.Count() * sizeof(Grid::TypeDeltaBlock)) << what << " family " << f;
        EXPECT_EQ(std::memcmp(chunks[f]->Data(), runs.pointer(), chunks[f]->Size()), 0) << what << " family " << f;
    }
}

TEST_F(WorldFileRoundTrip, TheFamilyChunksAreTheRunsOfTheDeltasThatDescribeEachStore)
{
    BuildRichWorld();
    // Every seventh column gets one Sand voxel at a layer that moves with the column: column 7 at
    // layer 7, column 35 at layer 3.
    for (std::uint32_t s = 0; s < Grid::fineCellCount; s += 7) // runs that end inside a family
        Grid::discovery[s][s % 32].content = Grid::Content::Sand;
    FileIO::Save(WideOf("a.qrz"));
    Riff::Chunk root;
    ASSERT_TRUE(root.FromFile(WideOf("a.qrz")));
    std::vector<Riff::Chunk*> stores;
    for (const FileIO::Group& g : FileIO::Groups(root)) {
        std::uint16_t tag = 0;
        FileIO::Fault fault;
        if (FileIO::GroupTag(g, tag, fault) && (tag == RID::worldStoreGroup || tag == RID::discoveryStoreGroup))
            stores.push_back(g.list);
    }
    // The tags are not kept, so the checks below rely on the world group standing before the
    // discovery group in the file.
    ASSERT_EQ(stores.size(), 2u);
    ExpectFamiliesOf(Grid::world, FamilyChunksOf(*stores[0], RID::worldFamily), "world");
    ExpectFamiliesOf(Grid::discovery, FamilyChunksOf(*stores[1], RID::worldFamily), "discovery");
    const std::vector<Riff::Chunk*> groups = FactionGroups(root);
    ASSERT_EQ(groups.size(), 4u); // Nexus, ants, bees, ada
    // The order must match the file's group order, because group k is compared with entry k.
    const Objects::Faction* saved[] = {Objects::Faction::nexus.get(), ants.get(), bees.get(), ada.get()};
    for (std::size_t k = 0; k < groups.size(); ++k)
        ExpectFamiliesOf(saved[k]->sight->knownWorld, FamilyChunksOf(*groups[k], RID::knownFamily),
                         saved[k]->name.c_str());
}

TEST_F(WorldFileScene, AWrittenFileIsPrivateAndAFailedWriteLeavesTheOldFile)
{
    RuntimeConfig::round.store(RoundNumber{4, 0});
    FileIO::Save(WideOf("w.qrz"));
    const fs::perms mode = fs::status(PathOf("w.qrz")).permissions();
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(PathOf("w.qrz.tmp")));
    const std::string old = ReadFile(PathOf("w.qrz"));

    // The temporary name is taken by a folder: the file cannot be written.
    fs::create_directory(PathOf("w.qrz.tmp"));
    // A new round makes any successful write differ from the old file. Equal bytes then prove that
    // nothing was written, and the later inequality that the last save went through.
    RuntimeConfig::round.store(RoundNumber{5, 0});
    FileIO::Save(WideOf("w.qrz"));
    EXPECT_TRUE(Logged("Unable to write world to " + PathOf("w.qrz")));
    EXPECT_TRUE(ReadFile(PathOf("w.qrz")) == old);

    // A leftover temporary file is replaced, and an existing target too (it becomes private).
    fs::remove(PathOf("w.qrz.tmp"));
    FileSystemTest::WriteFile(PathOf("w.qrz.tmp"), "leftover");
    // Opened to everyone first, so the owner-only mode checked at the end can only come from the
    // save.
    fs::permissions(PathOf("w.qrz"), fs::perms::all);
    FileIO::Save(WideOf("w.qrz"));
    EXPECT_FALSE(ReadFile(PathOf("w.qrz")) == old);
    EXPECT_FALSE(fs::exists(PathOf("w.qrz.tmp")));
    EXPECT_EQ(fs::status(PathOf("w.qrz")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WorldFileScene, ANameWithoutListIsPassedOverAndMissingNamesAreFilledIn)
{
    RiffTest::WorldFile file;
    // A NAME whose next chunk is no LIST comes first; the groups behind it are still found.
    file.lead.push_back(RiffTest::Raw("NAME", std::uint16_t{0x1401}));
    file.lead.push_back(RiffTest::Text("JUNK", "x"));
    const unsigned char playerID[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23};
    const unsigned char token[32] = {0x77};
    RiffTest::ChunkList player{RiffTest::Raw("ID  ", playerID), RiffTest::Raw("ACTK", token)};
    for (auto& c : RiffTest::Families("WTCK", 0))
        player.push_back(c);
    // Copied after the families were added, so Nexus has them too. Neither faction has a NAME
    // chunk.
    RiffTest::ChunkList nexus = player;
    // Index 0 is the ID chunk only until NEXU is inserted in front of it, so the byte is changed
    // first. It gives the two factions different IDs.
    nexus[0].data[0] = 0x11;
    nexus.insert(nexus.begin(), RiffTest::Empty("NEXU"));
    file.factions = {nexus, player};
    LoadBuilt(file);

    ASSERT_TRUE(Logged("Restored world '")) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(Logged("Loading nexus faction"));
    EXPECT_EQ(std::string(Objects::Faction::nexus->name.c_str()), "<Nexus>");
    EXPECT_EQ(Objects::Faction::nexus->id.bytes[0], 0x11);
    TUniqueID id;
    std::memcpy(id.bytes, playerID, 16);
    const auto loaded = Objects::Faction::Find(id);
    ASSERT_TRUE(loaded);
    // The substitute name is the first four ID bytes in hex: AB CD EF 01 becomes "abcdef01", and
    // the fifth byte, 0x23, does not appear.
    EXPECT_EQ(std::string(loaded->name.c_str()), "abcdef01");
    EXPECT_EQ(RuntimeConfig::round.load().round, 7u);
}

TEST_F(WorldFileScene, ARunningSessionRunsAgainAfterALoadAndOnlyThen)
{
    FileIO::Save(WideOf("good.qrz"));
    RiffTest::WorldFile refused(1034);
    RiffTest::Write(refused, PathOf("refused.qrz"));
    // An accepted file closes the session once and restarts it only if it was running. A refused
    // file is turned down before the close, so a running session is left alone.
    const struct {
        const char* file;
        bool running;
        int closes;
        int restarts;
    } cases[] = {{"good.qrz", true, 1, 1}, {"good.qrz", false, 1, 0}, {"refused.qrz", true, 0, 0}};
    for (const auto& c : cases) {
        int closes = 0, restarts = 0;
        const bool running = c.running;
        // The close hook's return value tells the load whether a session was running. The counters
        // last for one pass, so new hooks are installed before each load.
        FileIO::InstallSessionControl({[&, running] { ++closes; return running; }, [&] { ++restarts; }});
        FileIO::Load(WideOf(c.file));
        EXPECT_EQ(closes, c.closes) << c.file << " running " << c.running;
        EXPECT_EQ(restarts, c.restarts) << c.file << " running " << c.running;
        EXPECT_FALSE(Objects::GetWorldValues().loading);
    }
}

TEST_F(WorldFileScene, TheFilesKnownWorldIsWrittenAfterTheUnitsAndTheIntegrityCheckMendsIt)
{
    // The file's known world says Rock where the first unit stands: written over the voxel the
    // restore made Kelmite, the check then finds it and mends it from the world.
    OwningRecords records;
    records.ownerIDs = {Objects::Faction::nexus->id};
    FileIO::InstallObjectRecords(&records);
    auto kel = KelmitesAt(20000, 2, "kel");
    ASSERT_EQ(kel->kelmites.Count(), 2u);
    // Both cells are read now because the faction is released before the load.
    const Kelmites::CellIdU first = kel->kelmites[0].Cell();
    const Kelmites::CellIdU second = kel->kelmites[1].Cell();
    kel->sight->knownWorld.CopyFrom(Grid::world);
    // Only the first unit's voxel is falsified, after the copy that would undo it. The second unit
    // serves as the control and must not appear in the log.
    kel->sight->knownWorld[first.stackID][static_cast<int>(first.layer)].content = Grid::Content::Rock;
    FileIO::Save(WideOf("k.qrz"));
    kel.reset();
    FileIO::Load(WideOf("k.qrz"));

    ASSERT_TRUE(Logged("Restored world '")) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(Logged("Expected kelmite content type in local cell " + std::string(Kelmites::CellText(first).c_str()) + ", but got "))
        << ::testing::PrintToString(Texts());
    EXPECT_FALSE(Logged("in local cell " + std::string(Kelmites::CellText(second).c_str())));
    ASSERT_EQ(Kelmites::factions.size(), 1u);
    const auto& loaded = *Kelmites::factions[0];
    for (const Kelmites::CellIdU& c : {first, second}) {
        const auto& known = loaded.sight->knownWorld[c.stackID][static_cast<int>(c.layer)];
        EXPECT_EQ(known.content, Grid::Content::Kelmite);
        // Compared with the loaded faction's own grid ID, not with one remembered from before the
        // save.
        EXPECT_EQ(known.kelmiteFaction, loaded.gridID);
    }
}

TEST_F(WorldFileScene, AFaultWhileBuildingLeavesAClosedEmptySession)
{
    OwningRecords records;
    records.ownerIDs = {Objects::Faction::nexus->id};
    FileIO::InstallObjectRecords(&records);
    auto kel = KelmitesAt(20000, 2, "kel");
    ASSERT_EQ(kel->kelmites.Count(), 2u);
    FileIO::Save(WideOf("w.qrz"));
    const TUniqueID savedWorld = Objects::GetWorldValues().worldID;
    kel.reset();

    // Set after the save, so the file itself is good and the load fails only while it is building
    // the world.
    records.refuseImport = true;
    int restarts = 0;
    // The hook reports a running session, so a successful load would restart it. The count staying
    // at 0 shows that the failure prevents this.
    FileIO::InstallSessionControl({[] { return true; }, [&] { ++restarts; }});
    FileIO::Load(WideOf("w.qrz"));

    EXPECT_TRUE(Logged("the object model refused an entity"));
    EXPECT_TRUE(Logged("Unable to restore saved world state from '" + PathOf("w.qrz") + "'."));
    EXPECT_FALSE(Logged("Restored world '"));
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(Objects::factions.empty());
    EXPECT_TRUE(Kelmites::factions.empty());
    // Neither the saved world's ID nor its terrain may remain, or a half-built world would pass
    // for the restored one.
    EXPECT_FALSE(Objects::GetWorldValues().worldID == savedWorld);
    EXPECT_EQ(Grid::world[20000][0].content, Grid::Content::Unknown);
    EXPECT_FALSE(Objects::GetWorldValues().loading);
    EXPECT_EQ(Objects::GetWorldValues().fileDataVersion, 1045u);
}

} // namespace
} // namespace WorldFileTest
