// factionTerminate_test.cpp - "terminate" run from the console in the folder of a live faction
// other than the Nexus: the faction loses its destructible entities and leaves the list, its
// folder goes with the next folder update, its client hears that its game is over, and the
// other factions keep their folders and units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "include/string/cli/interpreter.h"
#include "include/string/conversion.h"
#include "server/settingsTree/declaration.h"
#include "server/settingsTree/factionFolders.h"
#include "server/settingsTree/settingsTree.h"
#include "server/engine/roundServices.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "tests/server/rules/worldEventsScene.h"

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;

// Runs the console command "terminate" in one faction's folder and checks the world, the faction
// list, the folders, the log and the client's messages afterwards. The fixture builds the settings
// tree in a fresh interpreter and then creates the faction folders, so a command path resolves as
// it does from the console. The test gives ada units, a structure and a seated client, and gives
// bob a unit that has to survive.
class FactionTerminate : public WorldEventsTest::Scene {
protected:
    FactionTerminate() : servicesScope(services)
    {
        // No declaration: the tree keeps its built-in defaults.
        Reflection::DeclarationPath() =
            FileSystemTest::W((std::filesystem::temp_directory_path() / "qv_no_such_folder/declaration.xml").string());
        // The order matters: Setup fills the interpreter that was just reset, and the faction
        // folders are added to the tree that Setup built.
        CLI::ResetInterpreter();
        Reflection::Setup();
        Reflection::UpdateFactionFolders();
    }
    ~FactionTerminate() override
    {
        CLI::ResetInterpreter();
        Reflection::factionsFolder.reset();
        // The path is a global, so it is put back for the tests that run after this one.
        Reflection::DeclarationPath() = u"./config/declaration.xml";
    }

    static Cell Near(std::uint32_t k) { return Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[k], 0}; }
    std::shared_ptr<Objects::Vehicle> Unit(const std::shared_ptr<Objects::Faction>& owner, const Cell& at)
    {
        auto v = std::make_shared<Objects::Vehicle>(owner, at, &Parts().heavyBase, &Parts().terraformer);
        // Full health at the start makes the later check for zero or less a result of the
        // termination.
        v->health = v->GetMaxHealth();
        float t = 0.0f;
        Objects::InsertConstructed(v, t, false, true);
        return v;
    }
    // The folder is named after the faction's ID bytes written as text, not after its display
    // name.
    static std::string FolderOf(const Objects::Faction& f) { return Bin2Str<16>(f.GetID().bytes).c_str(); }
    static bool HasFolder(const Objects::Faction& f)
    {
        return Reflection::factionsFolder->folders.Query(Text(FolderOf(f).c_str())) != nullptr;
    }
    static bool InWorld(const std::shared_ptr<Objects::Vehicle>& v)
    {
        for (const auto& w : Objects::vehicles)
            if (w == v)
                return true;
        return false;
    }

    Game::ServerRoundServices services;
    // Declared after services, so it is constructed later and destroyed earlier than the object it
    // was given.
    Objects::ScopedRoundServices servicesScope;
};

TEST_F(FactionTerminate, ALiveFactionLosesItsUnitsItsPlaceInTheListAndItsFolder)
{
    const auto first = Unit(ada, Near(0));
    const auto second = Unit(ada, Near(1));
    const auto other = Unit(bob, Near(2));
    auto plant = std::static_pointer_cast<Objects::Structure>(
        Objects::VehiclePlant::Prototype()->Instantiate(ada, Cell{site, 0}, 0.0f));
    float t = 0.0f;
    Objects::InsertConstructed(plant, t, true, true);
    const auto client = Seat(ada);
    // Taken while the faction is still in the list; both log checks below compare against this
    // text.
    const std::string described = Objects::DescribeFaction(ada.get()).c_str();
    ASSERT_TRUE(HasFolder(*ada));

    // The reason is quoted and padded on purpose: the log must show it trimmed, as (cheating).
    CLI::GetInterpreter().Execute(("/Factions/" + FolderOf(*ada) + "/terminate \"  cheating \"").c_str());

    EXPECT_EQ(Logged("Terminating " + described + " (cheating)"), 1);
    EXPECT_EQ(LoggedContaining("Faction terminated: "), 1);
    EXPECT_FALSE(Objects::Faction::Find(ada->id));
    EXPECT_FALSE(InWorld(first));
    EXPECT_FALSE(InWorld(second));
    // The test's own pointer keeps the vehicle alive after it has left the world, so its health
    // can still be read.
    EXPECT_LE(first->health, 0.0f);
    EXPECT_EQ(std::count(Objects::structures.begin(), Objects::structures.end(), plant), 0);
    // The test itself asks for no folder update between the command and this check.
    EXPECT_FALSE(HasFolder(*ada));
    // The others are untouched.
    EXPECT_TRUE(InWorld(other));
    EXPECT_TRUE(Objects::Faction::Find(bob->id));
    EXPECT_TRUE(HasFolder(*bob));
    EXPECT_TRUE(HasFolder(*carol));
    EXPECT_TRUE(HasFolder(*Objects::Faction::nexus));
    EXPECT_EQ(LoggedContaining("Error: "), 0);

    // Its client is told that its game is over.
    std::vector<Protocol::GameProgress> progress;
    // The client may have been sent other messages too, so the deliveries are filtered by channel
    // before they are decoded.
    for (const WorldEventsTest::Delivery& d : outlet.To(PeerOf(client)))
        if (d.channel == Protocol::Send::GameProgress::id)
            progress.push_back(WorldEventsTest::Decode<Protocol::GameProgress>(d));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(progress[0].over.value);
    EXPECT_EQ(std::string(progress[0].status.c_str()), "Game Over");

    // Its folder's command run again finds nothing to do.
    CLI::GetInterpreter().Execute(("/Factions/" + FolderOf(*ada) + "/terminate again").c_str());
    // The folder is gone, so the path no longer leads to a command and the second reason is not
    // logged.
    EXPECT_EQ(Logged("Terminating " + described + " (again)"), 0);
}

} // namespace
