// Settings tree: the initial values under their paths, the binding to the values the game
// reads, refused texts, the recorded-text baseline and the focus.
#include <gtest/gtest.h>

#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/objects/components.h"
#include "support/objects/objectStatics.h"
#include "support/server/serverFixture.h"

namespace {

// Checks the settings tree as a whole, working on the one global interpreter. Before each test the
// fixture empties that interpreter and lets Reflection::Setup build the tree again, so a value or
// hook left in one test's tree does not reach the next. The tests look a setting up by its
// absolute path, hand it a text through FromString or the console's SetVariable, and then compare
// its text form with the values in Settings::GetValues and Objects::GetRuleValues. The closing
// death test stands outside the fixture and uses an interpreter of its own.
class SettingsTest : public ServerTest::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // The reset has to come before Setup; the other way round it would throw away the tree
        // just built.
        CLI::ResetInterpreter();
        Reflection::Setup();
    }
    void TearDown() override
    {
        // Undone in reverse order: the tree goes first, while what the server fixture set up still
        // stands.
        CLI::ResetInterpreter();
        ServerFixture::TearDown();
    }
    // A path that finds nothing gives a marker text, so a wrong path shows up as a readable
    // mismatch and not as a null dereference.
    static std::string Text(const char* path)
    {
        auto v = CLI::GetInterpreter().FindVariable(path);
        return v ? std::string(v->ToString().c_str()) : std::string("<missing>");
    }
};

TEST_F(SettingsTest, InitialValuesUnderTheirPaths)
{
    const std::pair<const char*, const char*> expected[] = {
        {"/World/simulateLiquids", "true"},
        {"/World/worldDiscovery", "None"},
        {"/Rules/gameGoal", "None"},
        {"/Rules/supportedFactions", "Spectator, Regular, Kelmite, Hybrid"},
        {"/Rules/closedGame", "false"},
        {"/Rules/roundTimer", "-1"},
        {"/Rules/bombsExplodeWhenDestroyed", "true"},
        {"/Rules/doomsdayWeapons", "Expose"},
        {"/Rules/extraKelmiteRounds", "0"},
        {"/Rules/UnitLimits/Enabled", "true"},
        {"/Rules/Nexus/haveBases", "false"},
        {"/Rules/Nexus/enableAI", "false"},
        {"/Rules/Nexus/threatEstimationFactor", "1"},
        {"/Server/saveEveryNRounds", "10"},
        {"/Server/saveWhenAllQuit", "true"},
    };
    // EXPECT lets the loop run on after a mismatch, and the streamed path tells which row failed.
    for (const auto& [path, text] : expected)
        EXPECT_EQ(Text(path), text) << path;
    EXPECT_EQ(CLI::GetInterpreter().FindVariable("/Rules/Nexus/enableAI")->GetRangeText(), StringTemplate<char>("[false,true]"));
    // FindVariable returns the interpreter's general variable type; GetPath and the recording
    // calls belong to the settings base, hence the cast.
    const auto enableAI = std::dynamic_pointer_cast<Reflection::Variable::Base>(CLI::GetInterpreter().FindVariable("/Rules/Nexus/enableAI"));
    ASSERT_TRUE(enableAI);
    // GetPath gives the path without the leading slash that the lookups here use.
    EXPECT_EQ(enableAI->GetPath(), StringTemplate<char>("Rules/Nexus/enableAI"));
    // Two ways to miss: an unknown name in a folder that exists, and a known name in a folder that
    // does not. Both give null.
    EXPECT_EQ(CLI::GetInterpreter().FindVariable("/Rules/nothing"), nullptr);
    EXPECT_EQ(CLI::GetInterpreter().FindVariable("/Nowhere/roundTimer"), nullptr);
    // Building the folders must not leave the focus inside one of them.
    EXPECT_EQ(CLI::GetInterpreter().GetFocus(), CLI::GetInterpreter().GetRoot());
}

TEST_F(SettingsTest, SettingsWriteTheValuesTheGameReads)
{
    auto& cli = CLI::GetInterpreter();
    EXPECT_TRUE(cli.FindVariable("/Rules/roundTimer")->FromString("30"));
    EXPECT_EQ(Settings::GetValues().roundTimer, 30);
    EXPECT_TRUE(cli.FindVariable("/Rules/doomsdayWeapons")->FromString("Disallow"));
    // This setting is bound to the object rules, not to Settings::GetValues like its neighbours
    // here.
    EXPECT_EQ(Objects::GetRuleValues().doomsdayWeapons, RuntimeConfig::DoomsdayWeapons::Disallow);
    EXPECT_TRUE(cli.FindVariable("/Rules/Nexus/enableAI")->FromString("on"));
    EXPECT_TRUE(Settings::GetValues().enableAI);
    EXPECT_TRUE(cli.FindVariable("/Rules/supportedFactions")->FromString("Kelmite, Spectator"));
    // 0x500 is 0x100 | 0x400: the set is kept as a bit mask, so the order of the names in the text
    // is lost. That is why the description below lists Spectator first although Kelmite was given
    // first.
    EXPECT_EQ(Settings::GetValues().supportedFactions, 0x500u);
    EXPECT_EQ(Reflection::DescribeSupportedFactions(), StringTemplate<char>("Spectator, Kelmite"));
}

TEST_F(SettingsTest, RefusedTextsChangeNothing)
{
    auto& cli = CLI::GetInterpreter();
    // Each row breaks a rule of its type: no fraction or letters in an integer, exact case for an
    // enumeration name, whole words for a switch, a digit before the decimal point.
    const std::pair<const char*, const char*> refused[] = {
        {"/Rules/roundTimer", "1.5"},          {"/Rules/roundTimer", "abc"},
        {"/Server/saveEveryNRounds", ""},      {"/Rules/doomsdayWeapons", "expose"},
        {"/Rules/closedGame", "maybe"},        {"/Rules/Nexus/enableAI", "y"},
        {"/Rules/Nexus/threatEstimationFactor", ".5"},
    };
    for (const auto& [path, text] : refused) {
        // Read afresh for each row, so the check does not depend on what the initial value happens
        // to be.
        const std::string before = Text(path);
        EXPECT_FALSE(cli.FindVariable(path)->FromString(text)) << path << " " << text;
        EXPECT_EQ(Text(path), before) << path;
    }
}

TEST_F(SettingsTest, ChangesAreMeasuredAgainstTheSetUpBaseline)
{
    int changes = 0;
    // Adds one for each setting whose present text differs from its recorded one; straight after
    // Setup there must be none.
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { changes += !(s.ToString() == s.GetRecordedText()); });
    EXPECT_EQ(changes, 0);
    auto timer = std::dynamic_pointer_cast<Reflection::Variable::Base>(CLI::GetInterpreter().FindVariable("/Rules/roundTimer"));
    int callbacks = 0;
    timer->onChange = [&](Reflection::Variable::Base&) { ++callbacks; };
    // FromString records the new text and runs the hook by itself. The explicit RecordIfChanged
    // further down then finds "45" already recorded and must not run the hook again.
    timer->FromString("45");
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(timer->GetRecordedText(), StringTemplate<char>("45"));
    timer->RecordIfChanged();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(timer->GetRecordedText(), StringTemplate<char>("45"));
}

TEST_F(SettingsTest, VehicleTurretsKeepTheirOrderAndRefuseTheWholeListForOneBadName)
{
    // The tool names come from the catalogue: set up with it, as start-up is.
    ObjectsTest::EnsureObjectStatics();
    // SetUp has already built a tree, perhaps without the catalogue, so it is dropped and built
    // once more.
    CLI::ResetInterpreter();
    Reflection::Setup();
    const auto& parts = Objects::Component::GetCatalogue();
    auto& cli = CLI::GetInterpreter();
    const auto turrets = cli.FindVariable("/Rules/Nexus/vehicleTurrets");
    ASSERT_TRUE(turrets);
    using List = std::vector<const Objects::Component::Turret*>;
    // A reference to the live list, so the later comparisons see each new value without fetching
    // it again.
    std::vector<const Objects::Component::Turret*>& value = Settings::GetValues().vehicleTurrets;
    // Empty until a file or the declaration sets it; the built-in default is the class's.
    EXPECT_EQ(Text("/Rules/Nexus/vehicleTurrets"), "");
    // The default text separates names with a comma and a blank, while ToString writes the comma
    // alone. The default must still be accepted as input, which the next line relies on.
    EXPECT_EQ(turrets->GetDefaultText(), StringTemplate<char>("Cannon, Artillery, Radar"));
    EXPECT_TRUE(turrets->FromString(turrets->GetDefaultText()));
    EXPECT_EQ(Text("/Rules/Nexus/vehicleTurrets"), "Cannon,Artillery,Radar");
    // The list holds pointers into the catalogue, so this compares identity and order, not names.
    EXPECT_EQ(value, (List{&parts.cannon, &parts.artillery, &parts.radar}));
    EXPECT_EQ(turrets->GetTypeText(), StringTemplate<char>("Turretset"));
    EXPECT_EQ(turrets->GetRangeText(), StringTemplate<char>("{Radar,Cannon,Artillery,EMP,Bomb,Terraformer,Surveyor,Mechanic}*"));
    int changes = 0;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { changes += !(s.ToString() == s.GetRecordedText()); });
    EXPECT_EQ(changes, 0);

    EXPECT_TRUE(turrets->FromString(" Cannon ,\tRadar "));
    EXPECT_EQ(Text("/Rules/Nexus/vehicleTurrets"), "Cannon,Radar");
    // A list, not a set: the repeated Radar stays, and so does the order.
    EXPECT_TRUE(turrets->FromString("Radar,Radar,Cannon"));
    EXPECT_EQ(value, (List{&parts.radar, &parts.radar, &parts.cannon}));
    // In the first row Cannon is valid, yet it must not be stored before the second name is
    // refused. A name in the wrong case or a gap between two commas also refuses the whole list.
    for (const char* refused : {"Cannon,Missile Launcher", "cannon", "Cannon,,Radar", "Tank"}) {
        EXPECT_FALSE(turrets->FromString(refused)) << refused;
        EXPECT_EQ(value, (List{&parts.radar, &parts.radar, &parts.cannon})) << refused;
    }
    EXPECT_TRUE(turrets->FromString(""));
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(Text("/Rules/Nexus/vehicleTurrets"), "");
}

TEST_F(SettingsTest, TheConsoleCannotUnsetASettingNorAssignAFixedOne)
{
    auto& cli = CLI::GetInterpreter();
    EXPECT_FALSE(cli.UnsetVariable("/Rules/roundTimer"));
    EXPECT_EQ(cli.GetErrorText(), StringTemplate<char>("Variable '/Rules/roundTimer' is protected"));
    // Oceans is a valid name for this setting, so the refusal comes from the write protection and
    // not from the text.
    EXPECT_FALSE(cli.SetVariable("/World/worldDiscovery", "Oceans"));
    EXPECT_EQ(cli.GetErrorText(), StringTemplate<char>("Variable '/World/worldDiscovery' is write-protected"));
    EXPECT_EQ(Settings::GetValues().worldDiscovery, Settings::WorldDiscovery::None);
    EXPECT_TRUE(cli.SetVariable("/Rules/roundTimer", "30"));
    EXPECT_EQ(Settings::GetValues().roundTimer, 30);
    // Here the variable may be written but the text does not parse, which gives a different error
    // from the protected cases above.
    EXPECT_FALSE(cli.SetVariable("/Rules/roundTimer", "2.5"));
    EXPECT_EQ(cli.GetErrorText(), StringTemplate<char>("Assigment failed"));
    EXPECT_EQ(Settings::GetValues().roundTimer, 30);
}

TEST_F(SettingsTest, ASettingWhoseFolderIsGoneIsNamedByItsName)
{
    auto& cli = CLI::GetInterpreter();
    const auto timer = std::dynamic_pointer_cast<Reflection::Variable::Base>(cli.FindVariable("/Rules/roundTimer"));
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->GetPath(), StringTemplate<char>("Rules/roundTimer"));
    // The shared pointer in timer keeps the setting alive after its folder is removed; with no
    // folder left, the path shrinks to the bare name.
    cli.RemoveFolder(cli.FindFolder("/Rules"));
    EXPECT_EQ(timer->GetPath(), StringTemplate<char>("roundTimer"));
}

TEST(SettingsInterpreterDeathTest, PopOnAnEmptyFocusStackIsFatal)
{
    CLI::Interpreter interpreter;
    // The pattern is a regular expression matched against the dying process's error output, so the
    // dot and parentheses are escaped, and each backslash is doubled for the C++ literal.
    EXPECT_DEATH(interpreter.PopFocus(), "focusStack\\.IsNotEmpty\\(\\)");
}

} // namespace
