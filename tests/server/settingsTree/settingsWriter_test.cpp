// The settings file writer: the comment blocks, the sections, what never reaches a file, the
// round trip through the reader, and the shipped base files regenerated from a fresh tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "include/string/string_file.h"
#include "server/program/consoleCommands.h"
#include "server/settingsTree/settingsFile.h"
#include "server/settingsTree/settingsTree.h"
#include "support/objects/objectStatics.h"
#include "tests/server/settingsTree/settingsFileScene.h"

namespace {

using namespace SettingsFileTest;

// The restart test counts this text in the log and expects none, since a complete file must not
// make the loader fall back on defaults.
const char* const defaultLoadedText = "Default configuration loaded";

/// A setting without range and default texts.
class BareSetting : public IntSetting {
public:
    using IntSetting::IntSetting;
    // With both texts empty, the type line shrinks to the bare type: "Int32." in place of a form
    // like "Int32; range=[-1,100]; default=10.".
    Text GetRangeText() const override { return {}; }
    Text GetDefaultText() const override { return {}; }
};

class SettingsWriter : public Scene {
protected:
    /// What WriteTree writes for folder at depth.
    std::string Written(const CLI::Folder& folder, std::int32_t depth)
    {
        // Each call uses the same file name, so the result has to be taken from the returned text
        // and not from the file afterwards.
        const fs::path path = root / "written.ini";
        {
            // The inner scope makes sure the file is closed and its object gone before the content
            // is read back.
            StringFile file;
            EXPECT_TRUE(file.Create(FileSystemTest::W(path.string())));
            Reflection::WriteTree(file, folder, depth);
            file.Close();
        }
        return FileSystemTest::ReadFile(path);
    }
    // Null when the path does not exist. The callers dereference the result directly, so they must
    // name folders that their tree contains.
    std::shared_ptr<CLI::Folder> Folder(const char* path) { return CLI::GetInterpreter().FindFolder(path); }
};

TEST_F(SettingsWriter, TheSaveEveryNRoundsExampleAtDepthOne)
{
    BuildTestTree();
    // The folder passed in gets no header of its own; only its contents are written. Depth sets
    // the number of tabs before each line, comments included, so depth 1 gives one tab.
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
    // CreateFolder moves the focus to the new folder. That is why GetFocus() reaches it for the
    // attachment, and why AddVariable puts the setting into it.
    ASSERT_TRUE(cli.CreateFolder("/Top"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    // The value is 4, which is the figure expected after "bare=". The long description forces a
    // line break: the first comment line holds 75 characters after the semicolon, and the next
    // word, which would make it 78, moves down.
    const auto bare = std::make_shared<BareSetting>("bare", Reflection::Persistence::SavedWins, 4, 0, 9);
    bare->SetDescription("A setting whose description runs on well beyond the eighty characters of one comment line, "
                         "so it is spread over several.");
    cli.AddVariable(bare);
    ASSERT_TRUE(cli.CreateFolder("/Top/Quiet"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    ASSERT_TRUE(cli.CreateFolder("/Top/Told"));
    cli.GetFocus()->attachment = std::make_shared<Reflection::Variable::PersistenceAttachment>();
    cli.GetFocus()->SetDescription("Described folder.");
    // Returns the focus to the root, so it does not stay in the last folder created.
    cli.SetFocus(cli.GetRoot());

    // Name and description share one paragraph, then the persistence text and the type line
    // follow, each starting on a new line. A folder's description stands above its header, and
    // Quiet, having none, gets just the header.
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
    // The planet's Config folder is missing from the server file because its settings go to a file
    // of their own, so atmosphereDensity must not appear here either.
    EXPECT_EQ(server.find("Factions"), std::string::npos);
    EXPECT_EQ(server.find("junk"), std::string::npos);
    EXPECT_EQ(server.find("Config"), std::string::npos);
    EXPECT_EQ(server.find("atmosphereDensity"), std::string::npos);
    EXPECT_NE(server.find("[World]\r\n"), std::string::npos);
    // The leading newline pins the depth: "\n\t[Planet]" matches one tab exactly, while a header
    // indented by two would not be found.
    EXPECT_NE(server.find("\n\t[Planet]\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t\tType=LushGreen\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t[Nexus]\r\n"), std::string::npos);
    EXPECT_NE(server.find("\n\t\tfactor=1\r\n"), std::string::npos);

    // Written as the top of its own file, the folder starts again at depth 0, though it lies three
    // levels down in the tree. Fuel follows Resources directly, as nothing else is written between
    // the two headers.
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
    // The values to be saved are 30, 7 and -1. After writing, all three settings are changed to 1,
    // so the final checks can pass only if the reader really restored them from the file.
    roundTimer->value = 30;
    limit->value = 7;
    saveEvery->value = -1;
    const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
    Write(root / "server.ini", server);
    roundTimer->value = 1;
    limit->value = 1;
    saveEvery->value = 1;
    Config::Container container;
    // A file that can't be parsed ends the test here with the parser's own message, instead of
    // leading to puzzling differences in the values.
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
    // The declaration must be in place before Setup reads it. The start-up commands are registered
    // after it, so that the writer meets the same folders as in a running server.
    void SetUp() override
    {
        SettingsWriter::SetUp();
        ObjectsTest::EnsureObjectStatics();
        // The tree as an installation runs it: with the shipped declaration applied.
        shippedDeclaration = Read(fs::path(QV_DATA_SOURCE_PATH) / "server/config/declaration.xml");
        Write(base / "config/declaration.xml", shippedDeclaration);
        Reflection::Setup();
        Commands::Register();
    }
    // Kept as read from the source tree, so a test can tell whether set-up rewrote the copy in the
    // base folder.
    std::string shippedDeclaration;
};

TEST_F(ProgramTreeWriter, TheShippedDeclarationFitsTheTree)
{
    // A mismatch would have rewritten the file.
    EXPECT_EQ(Read(base / "config/declaration.xml"), shippedDeclaration);
    // The declared default has become the running value; without declared defaults this setting is
    // empty. The value is joined with plain commas, unlike the default text, which has a blank
    // after each.
    EXPECT_EQ(CLI::GetInterpreter().FindVariable("/Rules/Nexus/vehicleTurrets")->ToString(), "Cannon,Artillery,Radar");
}

TEST_F(ProgramTreeWriter, StartUpFoldersNeverAppearAndTheFileReadsBack)
{
    const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
    // Folders that exist for commands or factions have no place in a settings file, and the
    // planet's settings belong to the other file. Names in brackets look for headers, so the same
    // word inside a comment does no harm.
    for (const char* absent : {"[Factions]", "[Online]", "[IO]", "[Config]", "udpBroadcast", "atmosphereDensity"})
        EXPECT_EQ(server.find(absent), std::string::npos) << absent;
    for (const char* present : {"[World]\r\n", "\n\t[Planet]\r\n", "\n\t\tType=LushGreen\r\n", "\n[Rules]\r\n",
                                "\n\t[Nexus]\r\n", "\n[Server]\r\n", "\n\tsaveEveryNRounds=10\r\n"})
        EXPECT_NE(server.find(present), std::string::npos) << present;
    Write(root / "server.ini", server);
    Config::Container container;
    ASSERT_TRUE(container.LoadFromFile(FileSystemTest::W((root / "server.ini").string())));
    // Keyed by path, the two snapshots are compared as a whole, so a setting that vanished or
    // appeared would show up as well as a changed value. The texts are copied into std::string
    // because the temporaries they come from end with the statement.
    std::map<std::string, std::string> before;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { before[s.GetPath().c_str()] = s.ToString().c_str(); });
    // Feeding the tree makes the planet folder read its own file, named after the planet type, so
    // that file has to be written before InnerFeed is called.
    Write(base / "config/planets/LushGreen.ini", Written(*Folder("/World/Planet/Config"), 0));
    EXPECT_TRUE(Reflection::InnerFeed(*CLI::GetInterpreter().GetRoot(), &container, {}));
    std::map<std::string, std::string> after;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { after[s.GetPath().c_str()] = s.ToString().c_str(); });
    EXPECT_EQ(after, before);
}

/// The values at the edges a setting's type allows: the bounds of a number (and -1 when the range
/// holds it), every name of an enumeration, both words of a switch, the empty text and the empty
/// list, a long text and a text with blanks at its ends.
std::vector<std::string> EdgeValues(const Reflection::Variable::Base& setting)
{
    const std::string type = setting.GetTypeText().c_str();
    const std::string range = setting.GetRangeText().c_str();
    if (type == "Bool" || type == "bool")
        return {"true", "false"};
    if (type == "Int32" || type == "UInt32" || type == "Float32" || type == "UInt8" || type == "Count16") {
        // Takes the range text apart at the comma. For "[-1,100]", 8 characters long, the comma is
        // at 3: low is the 2 characters from position 1, "-1", and high is the 8 - 3 - 2 = 3
        // characters from position 4, "100".
        const std::size_t comma = range.find(',');
        const std::string low = range.substr(1, comma - 1);
        const std::string high = range.substr(comma + 1, range.size() - comma - 2);
        std::vector<std::string> values{low, high};
        // A negative lower bound means the range reaches below zero, so -1 is tried as well. When
        // the bound is itself -1, it is already in the list and is not added twice.
        if (low[0] == '-' && low != "-1")
            values.push_back("-1");
        return values;
    }
    if (type == "String") {
        std::string longText;
        // Grows past 200 characters with blanks, an underscore and digits in it. "end" is appended
        // on return, so the long text does not finish with a blank; blanks at the ends have a
        // candidate of their own.
        while (longText.size() < 200)
            longText += "Long planet type_name-" + std::to_string(longText.size()) + " ";
        return {"", longText + "end", " blank at both ends ", "LushGreen"};
    }
    if (type == "Flagset")
        return {"", "Spectator, Regular, Kelmite, Hybrid", "Regular"};
    // Besides the empty list, this tries a long list and one that names the same turret twice,
    // which must not be merged on the way through the file.
    if (type == "Turretset")
        return {"", "Radar,Cannon,Artillery,EMP,Bomb,Terraformer,Surveyor,Mechanic", "Cannon,Cannon"};
    // An enumeration: its range text lists every name.
    std::vector<std::string> names;
    // For a range text "A, B" of 4 characters, the first pass finds the separator at 1, takes "A"
    // and goes on at 3. The second finds none, so std::min turns npos into 4; it takes "B" and
    // moves to 6, which ends the loop.
    for (std::size_t at = 0; at <= range.size();) {
        const std::size_t end = std::min(range.find(", ", at), range.size());
        names.push_back(range.substr(at, end - at));
        at = end + 2;
    }
    return names;
}

TEST_F(ProgramTreeWriter, EveryEdgeValueOfEverySettingReadsBackAfterARestart)
{
    std::vector<std::shared_ptr<Reflection::Variable::Base>> settings;
    // Settings of class None are left out of the round trip. The others are held by shared
    // pointers, so the list stays valid while files are loaded.
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) {
        if (s.GetPersistence() != Reflection::Persistence::None)
            settings.push_back(std::dynamic_pointer_cast<Reflection::Variable::Base>(s.shared_from_this()));
    });
    // Guards against an almost empty tree, with which the loops below would pass without testing
    // much.
    ASSERT_GT(settings.size(), 50u);
    // The values each setting takes: those of its edges that it accepts.
    std::vector<std::vector<std::string>> values;
    std::size_t rounds = 0;
    for (const auto& s : settings) {
        std::vector<std::string> accepted;
        // The candidates are chosen by type alone, so a setting may refuse some of them; those are
        // dropped. Trying them changes the setting, which does no harm because each round assigns
        // all values afresh.
        for (const std::string& v : EdgeValues(*s))
            if (s->FromString(v.c_str()))
                accepted.push_back(v);
        // Two values are the minimum, because each round needs one to write and a different one to
        // hold before reading.
        ASSERT_GE(accepted.size(), 2u) << s->GetPath().c_str() << " (" << s->GetTypeText().c_str() << ")";
        rounds = std::max(rounds, accepted.size());
        values.push_back(accepted);
    }
    // There are as many rounds as the longest list has values, and shorter lists start over. With
    // 5 rounds, a switch runs through indices 0, 1, 0, 1, 0, so each accepted value is written at
    // least once.
    for (std::size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::map<std::string, std::string> written;
        for (std::size_t i = 0; i < settings.size(); ++i) {
            ASSERT_TRUE(settings[i]->FromString(values[i][round % values[i].size()].c_str()));
            // Keeps the setting's own text rather than the candidate, since a setting may spell a
            // value differently from the text it was given.
            written[settings[i]->GetPath().c_str()] = settings[i]->ToString().c_str();
        }
        // The files of the restart: base and user copies alike, as the writer writes them.
        const std::string type = CLI::GetInterpreter().FindVariable("/World/Planet/Type")->ToString().c_str();
        const std::string server = Written(*CLI::GetInterpreter().GetRoot(), 0);
        const std::string planet = Written(*Folder("/World/Planet/Config"), 0);
        // The planet type changes between rounds, and with it the planet file's name. Removing the
        // folder keeps a user file from an earlier round out of this one.
        fs::remove_all(user / "config");
        for (const fs::path& folder : {base, user}) {
            Write(folder / "config/server.ini", server);
            Write(folder / "config/planets" / (type + ".ini"), planet);
        }
        // Every setting holds another of its values before the read.
        for (std::size_t i = 0; i < settings.size(); ++i)
            ASSERT_TRUE(settings[i]->FromString(values[i][(round + 1) % values[i].size()].c_str()));
        // A new log for each round, so the checks on logged texts below concern this load alone.
        logPath = root / ("round" + std::to_string(round) + ".log");
        ASSERT_TRUE(Logging::OpenLogFile(FileSystemTest::W(logPath.string())));
        Reflection::Load();
        std::map<std::string, std::string> read;
        for (const auto& s : settings)
            read[s->GetPath().c_str()] = s->ToString().c_str();
        // Before the load each setting held its next value, so one that was skipped by the writer
        // or the reader shows up here with its path.
        EXPECT_EQ(read, written);
        EXPECT_EQ(Count(defaultLoadedText), 0u);
        EXPECT_FALSE(LoggedPart("Unable to parse"));
        EXPECT_EQ(Read(user / "config/server.ini"), server) << "a complete user file is not rewritten";
    }
}

/// The shipped base files are the writer's output for a fresh tree, so a new setting cannot leave
/// them incomplete. With QV_REGENERATE_SETTINGS_FILES=1 the test writes them instead.
TEST_F(ProgramTreeWriter, ShippedBaseFilesMatchAFreshTree)
{
    const fs::path data = fs::path(QV_DATA_SOURCE_PATH) / "server";
    // Both texts are produced from the tree before the loop touches any file, so writing the first
    // can't influence the second.
    const std::pair<fs::path, std::string> files[] = {
        {data / "config/server.ini", Written(*CLI::GetInterpreter().GetRoot(), 0)},
        {data / "config/planets/LushGreen.ini", Written(*Folder("/World/Planet/Config"), 0)},
    };
    // Null when the variable is not set, which is why the loop tests the pointer before building a
    // string from it. Values other than "1" leave the files alone.
    const char* regenerate = std::getenv("QV_REGENERATE_SETTINGS_FILES");
    for (const auto& [path, content] : files) {
        if (regenerate && std::string(regenerate) == "1")
            Write(path, content);
        // When regenerating, this runs after the write and so confirms that the new content
        // arrived on disk. Otherwise it compares the shipped file byte for byte, including tabs
        // and line ends.
        EXPECT_EQ(Read(path), content) << path << " is not what the writer gives for a fresh tree; run this test with "
                                                  "QV_REGENERATE_SETTINGS_FILES=1 to regenerate it";
    }
}

} // namespace
