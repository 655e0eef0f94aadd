// settingsTree_test.cpp - the settings tree as set-up builds it from a declaration in a temporary
// data folder: every path's type, value, default and class; the planet settings and the
// appearance colour; the declaration's mismatches and write-back; the faction folders and
// commands; the journal of console changes and of the round commit's walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "include/string/cli/interpreter.h"
#include "include/string/conversion.h"
#include "server/settingsTree/declaration.h"
#include "server/settingsTree/factionFolders.h"
#include "server/settingsTree/settingsTree.h"
#include "server/journal/events.h"
#include "server/journal/round.h"
#include "server/program/mainLoop.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "support/objects/objectStatics.h"
#include "support/server/serverFixture.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using Text = StringTemplate<char>;

using ServerTest::S;

using FileSystemTest::UnprivilegedFileAccess;

// A well-formed declaration without entries: set-up describes nothing from it and takes no default
// from it, so tests that use it see the values built into the program. It also causes no mismatch,
// so the file must keep exactly these bytes.
const char* const rootOnly = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<declaration/>\n";

class SettingsTree : public ServerTest::ServerFixture {
protected:
    // Order matters here: the base set-up comes first because the paths below are built on root,
    // and the declaration path is redirected before a test can call Reflection::Setup, which would
    // otherwise read the default location. The planet settings, the journal round and the
    // interpreter are global, so they are cleared to keep an earlier test's state out.
    void SetUp() override
    {
        ServerFixture::SetUp();
        ObjectsTest::EnsureObjectStatics();
        fs::create_directories(root / "config");
        declaration = root / "config" / "declaration.xml";
        Reflection::DeclarationPath() = FileSystemTest::W(declaration.string());
        Grid::planet = Grid::TPlanetSettings{};
        Journal::Round::ClearRound();
        CLI::ResetInterpreter();
    }
    // Puts back the global state that the tests change, including the declaration path. The base
    // tear-down runs last, mirroring SetUp.
    void TearDown() override
    {
        CLI::ResetInterpreter();
        Reflection::factionsFolder.reset();
        Reflection::DeclarationPath() = u"./config/declaration.xml";
        Grid::planet = Grid::TPlanetSettings{};
        Journal::Round::ClearRound();
        Objects::Faction::nexus.reset();
        // An empty hook replaces whatever a test installed, so that no later output reaches a
        // lambda whose captured locals are gone.
        CLI::OutputHook() = [](const Text&) {};
        ServerFixture::TearDown();
    }

    /// Set-up with the given declaration text.
    void SetUpWith(const std::string& text)
    {
        // The file has to exist before Setup runs, because Setup reads it through
        // DeclarationPath().
        FileSystemTest::WriteFile(declaration, text);
        Reflection::Setup();
    }
    // Gives null both when the path does not exist and when the variable there is not a setting,
    // so a caller that isn't sure of the path asserts the result before using it.
    static std::shared_ptr<Reflection::Variable::Base> Setting(const char* path)
    {
        return std::dynamic_pointer_cast<Reflection::Variable::Base>(CLI::GetInterpreter().FindVariable(path));
    }
    // Works for any variable, not just settings, which is why the faction folders' variables can
    // be read with it as well. The marker keeps a missing path apart from a variable whose text is
    // empty.
    static std::string Value(const char* path)
    {
        const auto v = CLI::GetInterpreter().FindVariable(path);
        return v ? S(v->ToString()) : "<missing>";
    }
    // Picks the variable updates out of the current round's global events, in journal order, as
    // "key=value". Events of other types are skipped by the cast, so they don't disturb the
    // comparisons.
    static std::vector<std::string> Journaled()
    {
        std::vector<std::string> out;
        const auto& events = Journal::Round::current().globalEvents;
        for (std::uint64_t i = 0; i < events.Count(); ++i)
            if (const auto* update = dynamic_cast<const Journal::Round::UpdateVariable*>(events[i].get()))
                out.push_back(S(update->key) + "=" + S(update->value));
        return out;
    }
    /// The lines the interpreter's output hook receives while line runs.
    static std::vector<std::string> Run(const char* line)
    {
        std::vector<std::string> out;
        // The hook refers to the local vector, so it must be replaced before this function
        // returns. Lines are caught only while Execute is running.
        CLI::OutputHook() = [&out](const Text& text) { out.push_back(S(text)); };
        CLI::GetInterpreter().Execute(line);
        CLI::OutputHook() = [](const Text&) {};
        return out;
    }
    // Searches all the texts Texts() holds at the time of the call, not just those of the latest
    // step. A test that must tell its own lines from earlier ones notes the size first, as the
    // no-entry test does.
    bool Logged(const std::string& part) const
    {
        for (const std::string& text : Texts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Lies under the temporary root and is the same path that DeclarationPath() is given, so tests
    // can both plant the file and read back what set-up made of it.
    fs::path declaration;
};

TEST_F(SettingsTree, ADeclarationThatYieldsNoEntrySaysSo)
{
    std::string randomBytes;
    // A fixed seed makes the "random" bytes the same in each run, so a failure can be repeated.
    std::uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The first step
        // gives 0xD3DC167E, and the shift keeps its top byte, 0xD3; the high bits are used because
        // the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        randomBytes += static_cast<char>(x >> 24);
    }
    const struct {
        const char* name;
        std::string text;
        // True where set-up must log that the declaration yielded nothing. A description alone
        // counts as an entry, which the third case shows: it declares no default and still expects
        // no message.
        bool noEntry;
    } cases[] = {
        {"random bytes", randomBytes, true},
        {"the root alone", rootOnly, true},
        {"one entry", "<declaration><context name=\"Server\">The server.</context></declaration>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLI::ResetInterpreter();
        // Texts from earlier cases stay in the list, so the search below starts at this index;
        // otherwise the message of the first case would also be found in the third.
        const std::size_t before = Texts().size();
        SetUpWith(c.text);
        const auto texts = Texts();
        bool said = false;
        for (std::size_t i = before; i < texts.size(); ++i)
            said = said || texts[i].find("' yielded no entry: no setting has a description or a declared default") !=
                               std::string::npos;
        EXPECT_EQ(said, c.noEntry);
    }
}

TEST_F(SettingsTree, ARootOnlyDeclarationLeavesTheBuiltInDefaults)
{
    // Set-up must bring all limits to 0. Starting from 7 makes that visible, since limits that
    // happened to be 0 beforehand would pass the check without being touched.
    Objects::GetRuleValues().unitLimits.fill(7);
    SetUpWith(rootOnly);
    EXPECT_EQ(FileSystemTest::ReadFile(declaration), rootOnly); // not rewritten
    // The running value and the default text are separate columns because they can differ:
    // innerCoreType runs with Granite but has the default Unknown, enableAI is false against true,
    // and vehicleTurrets is empty against a list of three. The type texts "Bool" and "bool" are
    // distinct too, so their case matters.
    struct Row {
        const char* path;
        const char* type;
        const char* value;
        const char* defaultText;
        Reflection::Persistence persistence;
    } rows[] = {
        {"/World/simulateLiquids", "Bool", "true", "true", Reflection::Persistence::SavedWins},
        {"/World/worldDiscovery", "WorldDiscovery", "None", "None", Reflection::Persistence::SavedFixed},
        {"/World/Planet/Type", "String", "LushGreen", "LushGreen", Reflection::Persistence::SavedFixed},
        {"/World/Planet/Config/innerCoreType", "Content", "Granite", "Unknown", Reflection::Persistence::SavedFixed},
        {"/World/Planet/Config/Resources/Energy/max", "UInt8", "0", "0", Reflection::Persistence::SavedFixed},
        {"/Rules/gameGoal", "GameGoal", "None", "None", Reflection::Persistence::SavedWins},
        {"/Rules/supportedFactions", "Flagset", "Spectator, Regular, Kelmite, Hybrid",
         "Spectator, Regular, Kelmite, Hybrid", Reflection::Persistence::SavedWins},
        {"/Rules/roundTimer", "Int32", "-1", "-1", Reflection::Persistence::SavedConfigWins},
        {"/Rules/doomsdayWeapons", "DoomsdayWeapons", "Expose", "Expose", Reflection::Persistence::SavedConfigWins},
        {"/Rules/UnitLimits/Enabled", "bool", "true", "true", Reflection::Persistence::SavedWins},
        {"/Rules/UnitLimits/Structures/Vehicle_Store", "Count16", "0", "0", Reflection::Persistence::SavedWins},
        {"/Rules/UnitLimits/MobileTurrets/Missile_Launcher", "Count16", "0", "0", Reflection::Persistence::SavedWins},
        {"/Rules/Nexus/enableAI", "bool", "false", "true", Reflection::Persistence::SavedWins},
        {"/Rules/Nexus/vehicleTurrets", "Turretset", "", "Cannon, Artillery, Radar", Reflection::Persistence::SavedWins},
        {"/Server/saveEveryNRounds", "Int32", "10", "10", Reflection::Persistence::ConfigOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto setting = Setting(row.path);
        // Stops the test here, because the checks below dereference the pointer.
        ASSERT_TRUE(setting);
        EXPECT_EQ(S(setting->GetTypeText()), row.type);
        EXPECT_EQ(S(setting->ToString()), row.value);
        EXPECT_EQ(S(setting->GetDefaultText()), row.defaultText);
        EXPECT_EQ(setting->GetPersistence(), row.persistence);
    }
    EXPECT_EQ(Run("typeof /Rules/Nexus/enableAI").back().find("[false,true]") != std::string::npos, true);
    // The counterpart of the fill with 7 above: each element is checked, including those for which
    // the table has no row.
    for (std::size_t i = 0; i < Objects::GetRuleValues().unitLimits.size(); ++i)
        EXPECT_EQ(Objects::GetRuleValues().unitLimits[i], 0) << i;

    // The comparison depends on order as well as on names: the folder must hold its variables in
    // exactly this sequence.
    std::vector<std::string> mountains;
    const auto folder = CLI::GetInterpreter().FindFolder("/World/Planet/Config/Mountains");
    ASSERT_TRUE(folder);
    for (std::uint64_t i = 0; i < folder->variables.Count(); ++i)
        mountains.push_back(S(folder->variables[i]->GetName()));
    EXPECT_EQ(mountains, (std::vector<std::string>{"top", "type", "snowHeight", "baseHeight", "noiseHeightScale",
                                                   "frequency", "dampening"}));

    CLI::Interpreter& cli = CLI::GetInterpreter();
    // SetVariable refuses a setting such as worldDiscovery, whose class is SavedFixed, yet accepts
    // the ConfigOnly saveEveryNRounds. Calling FromString on the setting itself is a different
    // route: the colour test changes the SavedFixed innerCoreType that way.
    EXPECT_FALSE(cli.SetVariable("/World/worldDiscovery", "Oceans"));
    EXPECT_FALSE(cli.SetVariable("/World/Planet/Config/Mountains/snowHeight", "3"));
    EXPECT_TRUE(cli.SetVariable("/Server/saveEveryNRounds", "5"));
    // Building the tree must leave the focus on the root, where console lines start from.
    EXPECT_EQ(cli.GetFocus(), cli.GetRoot());
    // The planet type also names a file under config/planets, so a text that climbs out of the
    // folder has to be refused. The refusal must leave the former value in place, which the next
    // line checks.
    EXPECT_FALSE(Setting("/World/Planet/Type")->FromString("../../x"));
    EXPECT_EQ(Value("/World/Planet/Type"), "LushGreen");
}

TEST_F(SettingsTree, TheAppearanceColourFollowsTheLiquidTheCoreAndTheMountainTop)
{
    SetUpWith(rootOnly);
    // Reads the global planet settings anew at each call. The vectors compare floats exactly, so
    // the expected literals must be the very values the program assigns, not approximations.
    const auto Colour = [] {
        return std::vector<float>{Grid::planet.shared.colour[0], Grid::planet.shared.colour[1],
                                  Grid::planet.shared.colour[2]};
    };
    // Going through Lava first makes the step to Water a real change, whatever liquid the tree
    // started with.
    ASSERT_TRUE(Setting("/World/Planet/Config/Liquid/type")->FromString("Lava"));
    ASSERT_TRUE(Setting("/World/Planet/Config/Liquid/type")->FromString("Water"));
    EXPECT_EQ(Colour(), (std::vector<float>{0.7f, 0.8f, 1.0f}));
    // The core's colour is checked once the liquid is Clear, so the tint of Water no longer
    // applies. In the same way the core is made Clear below before the snowy mountain top is
    // expected to give 1.2 in all three channels.
    ASSERT_TRUE(Setting("/World/Planet/Config/innerCoreType")->FromString("Lava"));
    ASSERT_TRUE(Setting("/World/Planet/Config/Liquid/type")->FromString("Clear"));
    EXPECT_EQ(Colour(), (std::vector<float>{3.0f, 1.5f, 1.25f}));
    ASSERT_TRUE(Setting("/World/Planet/Config/innerCoreType")->FromString("Clear"));
    ASSERT_TRUE(Setting("/World/Planet/Config/Mountains/top")->FromString("Snow"));
    EXPECT_EQ(Colour(), (std::vector<float>{1.2f, 1.2f, 1.2f}));
}

TEST_F(SettingsTree, TheDeclarationDescribesAndSetsDefaultsAndIsRewrittenOnAMismatch)
{
    // Each body goes inside the root element. A case states whether set-up must rewrite the file
    // and which text must be logged; a null text means that no message is checked. Being logged
    // and being rewritten are independent: the unexpected element is reported, but the file stays
    // as it is.
    struct Case {
        const char* name;
        std::string body;
        bool rewritten;
        const char* logged;
    } cases[] = {
        {"empty default", "<context name=\"Rules\"><variable name=\"roundTimer\" default=\"\"/></context>", false, nullptr},
        {"unknown context", "<context name=\"Nowhere\"/>", true, "Addressed context 'Nowhere' does not exist in "},
        {"nameless", "<context name=\"Rules\"><variable default=\"5\"/><variable name=\"roundTimer\" default=\"30\"/></context>",
         true, "Unable to retrieve name attribute of XML variable node in Rules"},
        {"other element", "<setting name=\"x\"/>", false, "Unexpected XML node type 'setting' found in "},
        {"refused default", "<context name=\"Rules\"><variable name=\"roundTimer\" default=\"ten\"/></context>", true,
         "Failed to set 'roundTimer' to 'ten' in Rules"},
        {"malformed", "<context name=\"Rules\">", false, "Unable to read the settings declaration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings' values live outside the interpreter, so both are put back for each case.
        // Otherwise the 30 that "nameless" declares for roundTimer could reach "refused default",
        // which expects -1.
        CLI::ResetInterpreter();
        Settings::GetValues() = Settings::Values{};
        // This case leaves its context open and gets no closing root tag either, so the text as a
        // whole can't be parsed. Set-up must log that and leave the file alone instead of
        // replacing it with a generated one.
        const bool malformed = std::string(c.name) == "malformed";
        const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<declaration>") + c.body +
            (malformed ? "" : "</declaration>\n");
        SetUpWith(text);
        // A rewrite is recognised by changed bytes, so a file written again with the same content
        // would count as not rewritten.
        EXPECT_EQ(FileSystemTest::ReadFile(declaration) != text, c.rewritten);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.logged;
        }
        // One faulty entry must not stop the rest of its context: the nameless variable is
        // reported, while the entry after it sets both the value and the default text to 30.
        if (std::string(c.name) == "nameless") {
            EXPECT_EQ(Value("/Rules/roundTimer"), "30"); // the sibling still applied
            EXPECT_EQ(S(Setting("/Rules/roundTimer")->GetDefaultText()), "30");
        }
        // An empty default acts like no default and passes silently, whereas "ten" is not a
        // number, is logged and leads to a rewrite. In both cases roundTimer keeps its built-in
        // -1.
        if (std::string(c.name) == "refused default" || std::string(c.name) == "empty default") {
            EXPECT_EQ(Value("/Rules/roundTimer"), "-1");
        }
        if (c.rewritten) {
            // The whole tree, with the defaults it runs with.
            const std::string written = FileSystemTest::ReadFile(declaration);
            // These parts occur in none of the case bodies, so finding them proves that the file
            // was generated from the tree and not patched. Commands are written as well as
            // variables.
            EXPECT_NE(written.find("<context name=\"Factions\">"), std::string::npos);
            EXPECT_NE(written.find("name=\"vehicleTurrets\" default=\"Cannon, Artillery, Radar\""), std::string::npos);
            EXPECT_NE(written.find("<command name=\"find\""), std::string::npos);
            // A second set-up over the written file writes nothing.
            CLI::ResetInterpreter();
            // What set-up writes must fit the tree it came from. If the writer and the reader
            // disagreed on a single entry, the file could be rewritten at each start.
            Reflection::Setup();
            EXPECT_EQ(FileSystemTest::ReadFile(declaration), written);
        }
    }
}

TEST_F(SettingsTree, AReadOnlyDataFolderStartsWithTheWriteBackFaultLogged)
{
    // A mismatch asks for the write-back, which the read-only folder refuses.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<declaration><context name=\"Nowhere\"/>"
                             "<context name=\"Rules\"><variable name=\"roundTimer\" default=\"30\"/></context>"
                             "</declaration>\n";
    FileSystemTest::WriteFile(declaration, text);
    // Group and others need read and execute permission on the root, or a process without the
    // owner's rights could not reach the declaration below it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Execute permission stays set because opening a file inside a folder requires it; taking away
    // write permission is what prevents files from being created or replaced there.
    const fs::perms readOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const fs::perms readOnlyFile = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(declaration, readOnlyFile);
    fs::permissions(declaration.parent_path(), readOnlyFolder);
    {
        // Permission bits do not hold back the superuser, so the guard is needed for the refusal
        // to happen under such an account too. Its scope covers Setup alone and ends before the
        // permissions are restored.
        UnprivilegedFileAccess unprivileged;
        Reflection::Setup();
    }
    // Write permission comes back before any check runs, so that the temporary folder can still be
    // removed if one of them fails.
    fs::permissions(declaration.parent_path(), fs::perms::owner_all);
    fs::permissions(declaration, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(FileSystemTest::ReadFile(declaration), text);
    bool reported = false;
    // Comparing with 0 demands that the error text begins with this phrase; a mention further
    // inside a line would not count.
    for (const std::string& t : TextsOf("NonFatalError"))
        reported = reported || t.find("Unable to write the settings declaration: ") == 0;
    EXPECT_TRUE(reported) << ::testing::PrintToString(Texts());
    // Set-up went on: what the file could apply is applied, and the whole tree is there.
    EXPECT_EQ(Value("/Rules/roundTimer"), "30");
    // A setting the declaration does not mention, and below it a command, show that the failed
    // write did not cut the building of the tree short.
    EXPECT_EQ(Value("/Server/saveEveryNRounds"), "10");
    EXPECT_TRUE(CLI::GetInterpreter().FindCommand("/Factions/names"));
}

TEST_F(SettingsTree, DescriptionLinesAreTrimmedAndJoined)
{
    // The text "   first line\r\n\r\nsecond line   " becomes "first line\nsecond line": blanks at
    // the ends go, the empty line is dropped and the line break is a single newline. The context's
    // own description is the text before its child element, trimmed to "rules".
    SetUpWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<declaration><context name=\"Rules\">  rules  "
              "<variable name=\"closedGame\">   first line\r\n\r\nsecond line   </variable>"
              "</context></declaration>\n");
    const auto description = Setting("/Rules/closedGame")->GetDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ(S(*description), "first line\nsecond line");
    ASSERT_TRUE(CLI::GetInterpreter().FindFolder("/Rules")->GetDescription());
    EXPECT_EQ(S(*CLI::GetInterpreter().FindFolder("/Rules")->GetDescription()), "rules");
}

TEST_F(SettingsTree, FactionFoldersFollowTheFactions)
{
    SetUpWith(rootOnly);
    // Creating the faction does not by itself promise a folder; UpdateFactionFolders brings the
    // folders in line with the factions that exist.
    Objects::Faction::CreateNexus();
    Reflection::UpdateFactionFolders();
    // A reference to the live list, so the later counts see what each update and each terminate
    // command did to it.
    const auto& folders = Reflection::factionsFolder->folders;
    ASSERT_EQ(folders.Count(), 1u);
    // The folder is named after the text form of the faction's ID, 32 characters long, not after
    // its display name. The paths below are built from it.
    const std::string id = Bin2Str<16>(Objects::Faction::nexus->GetID().bytes).c_str();
    EXPECT_EQ(S(folders[0]->GetName()), id);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(folders[0]->commands.Query("terminate"));
    const std::string path = "/Factions/" + id;
    EXPECT_EQ(Value((path + "/name").c_str()), S(Objects::Faction::nexus->GetName()));
    EXPECT_EQ(Value((path + "/client").c_str()), "offline");
    // The faction's variables show its state but can't be changed through the tree.
    EXPECT_FALSE(CLI::GetInterpreter().FindVariable((path + "/name").c_str())->FromString("x"));
    // Comparing the pointers shows that a second update keeps the existing folder. A rebuilt one
    // would have the same name and count, but would cut off anybody still holding the old folder.
    const auto first = folders[0];
    Reflection::UpdateFactionFolders();
    EXPECT_EQ(folders.Count(), 1u);
    EXPECT_EQ(folders[0], first);

    // A folder that was not made for a faction has no attachment. The update logs it and removes
    // it, so the count returns to 1.
    Reflection::factionsFolder->GetOrCreateFolder("handmade");
    Reflection::UpdateFactionFolders();
    EXPECT_EQ(folders.Count(), 1u);
    EXPECT_TRUE(Logged("Found faction folder 'handmade' without attachment"));

    EXPECT_EQ(Run("/Factions/names").size(), 1u);
    EXPECT_EQ(Run("/Factions/find NEX").size(), 1u);
    // An empty search text finds nothing rather than matching every faction.
    EXPECT_TRUE(Run("/Factions/find \"\"").empty());
    EXPECT_TRUE(Run("/Factions/find zzz").empty());

    // Adding a command at a path that is taken returns the command already there, so the empty
    // lambda does not replace it.
    const auto names = CLI::GetInterpreter().FindCommand("/Factions/names");
    EXPECT_EQ(CLI::GetInterpreter().AddCommand("/Factions/names", [](const Text&) {}), names);

    // Terminate finds its faction through the folder it runs in, so a direct call from elsewhere
    // must end in an error. A reason made of blanks counts as none.
    Reflection::FactionCommands::Terminate("because"); // run outside any faction folder
    EXPECT_TRUE(Logged("Error: This folder is not a faction folder"));
    Run((path + "/terminate \"  \"").c_str());
    EXPECT_TRUE(Logged("Error: No reason given"));

    // A folder whose faction is gone: its variables read <null>, terminate removes it.
    const auto name = first->variables.Query("name");
    // The folder does not keep its faction alive. Once the owner lets go, the folder remains in
    // the list until something removes it, and its variables must cope with the missing object.
    Objects::Faction::nexus.reset(); // its only owner
    EXPECT_EQ(S(name->ToString()), "<null>");
    EXPECT_EQ(S(first->variables.Query("client")->ToString()), "<null>");
    // The command reports the error and still removes the folder, which takes the count from 1 to
    // 0. The pointer in first keeps the folder object itself alive until the test ends.
    Run((path + "/terminate gone").c_str());
    EXPECT_TRUE(Logged("Error: Faction no longer exists"));
    EXPECT_EQ(folders.Count(), 0u);
}

TEST_F(SettingsTree, ConsoleChangesAreJournaledOnceAndTheCommitWalkAddsOnlyProgramWrites)
{
    SetUpWith(rootOnly);
    // Clears the round after set-up, so the journal holds nothing but what the steps below cause.
    Journal::Round::ClearRound();
    // A console change is journaled at once, without waiting for the walk. The key is the path
    // without its leading slash.
    CLI::GetInterpreter().Execute("set /Rules/closedGame true");
    EXPECT_EQ(Journaled(), (std::vector<std::string>{"Rules/closedGame=true"}));
    // The comparison relies on the order of the Persistence values: those above ConfigOnly take
    // part, while ConfigOnly and anything below it stay out of the journal.
    const auto Walk = [] {
        Reflection::ForEachSetting([](Reflection::Variable::Base& s) {
            if (s.GetPersistence() > Reflection::Persistence::ConfigOnly)
                s.RecordIfChanged();
        });
    };
    // The console change has already been recorded, so the walk finds no difference and must not
    // add a second event for it.
    Walk();
    EXPECT_EQ(Journaled().size(), 1u);
    // Writing to the value directly bypasses the setting, so no event arises until RecordIfChanged
    // compares. The first walk below records 60 and the second finds nothing new, which leaves two
    // events in all.
    Settings::GetValues().roundTimer = 60; // a program write
    Walk();
    Walk();
    EXPECT_EQ(Journaled(), (std::vector<std::string>{"Rules/closedGame=true", "Rules/roundTimer=60"}));
}

} // namespace
