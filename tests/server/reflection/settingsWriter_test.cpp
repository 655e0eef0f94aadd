// The settings file writer: the comment blocks, the sections, what never reaches a file, the
// round trip through the reader, and the shipped base files regenerated from a fresh tree.
#include <gtest/gtest.h>

#include <cstdlib>

#include "include/string/string_file.h"
#include "server/commands.h"
#include "server/components/reflection/settingsFile.h"
#include "server/components/reflection/settingsTree.h"
#include "support/objects/objectStatics.h"
#include "tests/server/reflection/settingsFileScene.h"

namespace {

using namespace SettingsFileTest;

/// A setting without range and default texts.
class BareSetting : public IntSetting {
public:
    using IntSetting::IntSetting;
    // With this text and the default text both empty, the writer's type line shrinks to ";Int32.",
    // without the "; range=" and "; default=" parts that the saveEveryNRounds example shows.
    Text GetRangeText() const override { return {}; }
    Text GetDefaultText() const override { return {}; }
};

// Turns the writer's output into a string that the tests can search or compare. The settings tree
// belongs to the process-wide interpreter, so each test builds the folders it needs before it asks
// for text.
class SettingsWriter : public Scene {
protected:
    /// What WriteTree writes for folder at depth.
    std::string Written(const CLI::Folder& folder, std::int32_t depth)
    {
        // The same file is used for each call. Its content is returned as a string, so an earlier
        // result stays valid after the next call overwrites the file.
        const fs::path path = root / "written.ini";
        {
            // The inner block ends the file object's life, after an explicit Close, before
            // ReadFile opens the path. Reading while it was still open could miss text that had
            // not reached the disk.
            StringFile file;
            EXPECT_TRUE(file.Create(FileSystemTest::W(path.string())));
            Reflection::WriteTree(file, folder, depth);
            file.Close();
        }
        return FileSystemTest::ReadFile(path);
    }
    // Callers dereference the result straight away, so path has to name a folder that the test has
    // already created.
    std::shared_ptr<CLI::Folder> Folder(const char* path) { return CLI::GetInterpreter().FindFolder(path); }
};

TEST_F(SettingsWriter, TheSaveEveryNRoundsExampleAtDepthOne)
{
    BuildTestTree();
    // The folder handed to WriteTree gets no "[Server]" line of its own; just its content is
    // written, indented by one tab per depth. A setting without a description has its name and a
    // colon alone on the first comment line.
    EXPECT_EQ(Written(*Folder("/Server"), 1),
              "\t;saveEveryNRounds:\r\n"
              "\t;Loaded from configuration each time the server is restarted. Not written to\r\n"
              "\t;savegames.\r\n"
              "\t;Int32; range=[-1,100]; default=10.\r\n"
              "\tsaveEveryNRounds=10\r\n");
}

TEST_F(SettingsWriter, FolderDescriptionsLongTextsAndBareTypeLines)
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    // CreateFolder moves the focus to the new folder, and the attachment, the description and
    // AddVariable all act on that focus. The setting therefore has to be added before "/Top/Quiet"
    // is created, or it would land in the wrong folder.
    ASSERT_TRUE(cli.CreateFolder("/Top"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    // The value 4 comes out as "bare=4". The numbers 0 and 9 leave no trace in the file because
    // BareSetting returns no range or default text. SavedWins selects the two savegame lines
    // expected below.
    const auto bare = std::make_shared<BareSetting>("bare", Reflection::Persistence::SavedWins, 4, 0, 9);
    bare->SetDescription("A setting whose description runs on well beyond the eighty characters of one comment line, "
                         "so it is spread over several.");
    cli.AddVariable(bare);
    ASSERT_TRUE(cli.CreateFolder("/Top/Quiet"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    ASSERT_TRUE(cli.CreateFolder("/Top/Told"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    cli.GetFocus()->SetDescription("Described folder.");
    cli.SetFocus(cli.GetRoot());

    // The first line holds 75 characters after its semicolon; the next word, "of", would make 78,
    // so the text breaks there. Settings come before subfolders, and a folder's description stands
    // above its bracketed name. "[Quiet]" has no description and so gets no comment line.
    EXPECT_EQ(Written(*Folder("/Top"), 0),
              ";bare: A setting whose description runs on well beyond the eighty characters\r\n"
              ";of one comment line, so it is spread over several.\r\n"
              ";Written to savegames and restored from there, overriding any settings found\r\n"
              ";in configuration files. May be changed by the server during runtime.\r\n"
              ";Int32.\r\n"
              "bare=4\r\n"
              "[Quiet]\r\n"
              ";Described folder.\r\n"
              "[Told]\r\n");
}

TEST_F(SettingsWriter, ServerFileAndPlanetFileOfTheTestTree)
{
    BuildTestTree();
    const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
    // These names belong to the tree but must stay out of the server file. The planet's Config
    // folder is among them because it is written to a file of its own, checked further down.
    EXPECT_EQ(server.find("Factions"), std::string::npos);
    EXPECT_EQ(server.find("junk"), std::string::npos);
    EXPECT_EQ(server.find("Config"), std::string::npos);
    EXPECT_EQ(server.find("atmosphereDensity"), std::string::npos);
    EXPECT_NE(server.find("[World]\r\n"), std::string::npos);
    // The leading line break pins the depth: "\n\t[Planet]" cannot match a header indented by two
    // tabs. Settings of a folder stand one tab deeper than its header, hence the two tabs before
    // Type.
    EXPECT_NE(server.find("\n\t[Planet]\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t\tType=LushGreen\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t[Nexus]\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t\tfactor=1\r\n"), std::string::npos);

    // Written from its own folder at depth 0, the planet's settings start at the left margin,
    // although the folder lies three levels down in the tree.
    const std::string planet = Written(*Folder("/World/Planet/Config"), 0);
    EXPECT_NE(planet.find("\natmosphereDensity=50\r\n"), std::string::npos) << planet;
    EXPECT_NE(planet.find("\n[Resources]\r\n\t[Fuel]\r\n"), std::string::npos) << planet;
    EXPECT_NE(planet.find("\n\t\tmax=12\r\n"), std::string::npos) << planet;
    EXPECT_EQ(planet.find("roundTimer"), std::string::npos);
    // Writing the same tree again gives the same bytes.
    EXPECT_EQ(Written(*CLI::GetInterpreter().GetRoot(), 0), server);
}

TEST_F(SettingsWriter, WhatIsWrittenReadsBackCompletely)
{
    BuildTestTree();
    // The text is taken while the settings hold 30, 7 and -1. They are then all set to 1, so the
    // final checks can pass only if the feed really brings the written values back. The -1 is also
    // the lower end of that setting's range.
    roundTimer->value = 30;
    limit->value = 7;
    saveEvery->value = -1;
    const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
    Write(root / "server.ini", server);
    roundTimer->value = 1;
    limit->value = 1;
    saveEvery->value = 1;
    Config::Container container;
    ASSERT_TRUE(container.LoadFromFile(FileSystemTest::W((root / "server.ini").string()))) << container.errorText.c_str();
    // The planet folder reads its own file, which the user folder gets written.
    EXPECT_TRUE(Reflection::InnerFeed(*CLI::GetInterpreter().GetRoot(), &container, {}));
    EXPECT_EQ(roundTimer->value, 30);
    EXPECT_EQ(limit->value, 7);
    EXPECT_EQ(saveEvery->value, -1);
}

/// The program's own tree (Reflection::Setup and the start-up's commands).
class ProgramTreeWriter : public SettingsWriter {
protected:
    void SetUp() override
    {
        // The order matters: the scene prepares its folders first, the declaration must be on disk
        // before Setup applies it, and the commands join the tree that Setup has built.
        SettingsWriter::SetUp();
        ObjectsTest::EnsureObjectStatics();
        // The tree as an installation runs it: with the shipped declaration applied.
        shippedDeclaration = Read(fs::path(QV_DATA_SOURCE_PATH) / "server/config/declaration.xml");
        Write(base / "config/declaration.xml", shippedDeclaration);
        Reflection::Setup();
        Commands::Register();
    }
    // The text as shipped, kept so that a test can tell whether Setup rewrote the installed copy.
    std::string shippedDeclaration;
};

TEST_F(ProgramTreeWriter, TheShippedDeclarationFitsTheTree)
{
    // A mismatch would have rewritten the file.
    EXPECT_EQ(Read(base / "config/declaration.xml"), shippedDeclaration);
    // The turret list shows that the declaration was applied as well as left unchanged on disk.
    EXPECT_EQ(CLI::GetInterpreter().FindVariable("/Rules/Nexus/vehicleTurrets")->ToString(), "Cannon,Artillery,Radar");
}

TEST_F(ProgramTreeWriter, StartUpFoldersNeverAppearAndTheFileReadsBack)
{
    const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
    for (const char* absent : {"[Factions]", "[Online]", "[IO]", "[Config]", "udpBroadcast", "atmosphereDensity"})
        EXPECT_EQ(server.find(absent), std::string::npos) << absent;
    for (const char* present : {"[World]\r\n", "\n\t[Planet]\r\n", "\n\t\tType=LushGreen\r\n", "\n[Rules]\r\n",
                                "\n\t[Nexus]\r\n", "\n[Server]\r\n", "\n\tsaveEveryNRounds=10\r\n"})
        EXPECT_NE(server.find(present), std::string::npos) << present;
    Write(root / "server.ini", server);
    Config::Container container;
    ASSERT_TRUE(container.LoadFromFile(FileSystemTest::W((root / "server.ini").string())));
    // Maps each setting's path to its value as text. Comparing whole maps also catches a setting
    // that appears or disappears during the feed, not just a changed value.
    std::map<std::string, std::string> before;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { before[s.GetPath().c_str()] = s.ToString().c_str(); });
    // The planet file has to be in place before the feed, which reads it from the installation's
    // config folder under the name given by the planet's Type.
    Write(base / "config/planets/LushGreen.ini", Written(*Folder("/World/Planet/Config"), 0));
    EXPECT_TRUE(Reflection::InnerFeed(*CLI::GetInterpreter().GetRoot(), &container, {}));
    std::map<std::string, std::string> after;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { after[s.GetPath().c_str()] = s.ToString().c_str(); });
    EXPECT_EQ(after, before);
}

/// The shipped base files are the writer's output for a fresh tree, so a new setting cannot leave
/// them incomplete. With QV_REGENERATE_SETTINGS_FILES=1 the test writes them instead.
TEST_F(ProgramTreeWriter, ShippedBaseFilesMatchAFreshTree)
{
    const fs::path data = fs::path(QV_DATA_SOURCE_PATH) / "server";
    // Both texts are produced before the loop writes anything, so a regenerating run takes them
    // from the same untouched tree as a comparing run.
    const std::pair<fs::path, std::string> files[] = {
        {data / "config/server.ini", Written(*CLI::GetInterpreter().GetRoot(), 0)},
        {data / "config/planets/LushGreen.ini", Written(*Folder("/World/Planet/Config"), 0)},
    };
    const char* regenerate = std::getenv("QV_REGENERATE_SETTINGS_FILES");
    for (const auto& [path, content] : files) {
        // The variable may be unset, so the null test comes first; values other than exactly "1"
        // leave the files alone. After a regenerating write the comparison still runs and reads
        // the new file back.
        if (regenerate && std::string(regenerate) == "1")
            Write(path, content);
        EXPECT_EQ(Read(path), content) << path << " is not what the writer gives for a fresh tree; run this test with "
                                                  "QV_REGENERATE_SETTINGS_FILES=1 to regenerate it";
    }
}

} // namespace
