// Settings files: the start-up read of base and user files (restoring, defaulting, rewriting), the
// re-read after a world load, the planet reload, faulty base files, failed rewrites and the
// refused planet names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "server/settingsTree/settingsFile.h"
#include "server/settingsTree/settingsTree.h"
#include "tests/server/settingsTree/settingsFileScene.h"

namespace {

using namespace SettingsFileTest;

// Loads a small settings tree from a data folder and a per-user folder and checks the values, log
// records and files that result. A table covers the start-up read, with a second read per row that
// must change nothing; the tests after it cover unreadable files, the re-read after a world load,
// the planet reload and failed rewrites. Files have to be written and the tree built before Load,
// which fills the tree in the interpreter. Line endings tell who wrote a file: the tests write LF,
// the settings writer CR LF. The working directory is the data folder, so ./config names the base
// files.
const char* const userServer = "config/server.ini";
const char* const userPlanet = "config/planets/LushGreen.ini";
const char* const userNowhere = "config/planets/Nowhere.ini";
const std::string defaultLoaded = "Default configuration loaded";

/// One start-up read: the files below the test's root before it, and what it must give.
struct LoadCase {
    // Becomes part of the test's name, so it must be unique in the table and hold letters and
    // digits only.
    const char* name;
    std::map<std::string, std::string> files;                 ///< "base/..." or "user/..." -> content
    std::vector<std::pair<std::string, std::size_t>> logged; ///< exact record text, how often
    std::map<std::string, std::string> values;               ///< setting path -> value text afterwards
    // Paths here are relative to user/, unlike the keys of files. A file copied from base does not
    // belong here, since the copy keeps its LF endings.
    std::vector<std::string> rewritten;                      ///< user files the writer wrote
};

// Most rows start from complete files and change one thing, so the outcome can be put down to that
// change. A count of 0 in logged states that the record must be absent.
std::vector<LoadCase> LoadCases()
{
    const std::string server = CompleteServerIni();
    const std::string planet = CompletePlanetIni();
    const std::string baseServer = "base/config/server.ini";
    const std::string basePlanet = "base/config/planets/LushGreen.ini";
    // The keys of files start at the test's root, so the user paths need this prefix.
    const std::string userServerPath = std::string("user/") + userServer;
    const std::string userPlanetPath = std::string("user/") + userPlanet;
    // MissingAttribute shows the pattern: without its roundTimer line the setting falls back to
    // -1, one record says so, limit keeps its 5 and the user file is rewritten. A missing section
    // is rewritten as well, but without a record for the attribute in it. In UnknownPlanetType the
    // LushGreen density of 20 is not used, because the type now names Nowhere.ini, which exists in
    // neither folder, so the default 50 is written there. A refused planet name stays as the value
    // of Type; just the planet settings fall back, and no file is written.
    return {
        {"NoUserServerIni",
         {{baseServer, server}, {basePlanet, planet}, {userPlanetPath, planet}},
         {{"Restoring missing configuration file 'config/server.ini' from base data", 1}, {defaultLoaded, 0}},
         {{"/Rules/roundTimer", "-1"}},
         {}},
        {"UserValueWins",
         {{baseServer, server}, {basePlanet, planet}, {userServerPath, Replaced(server, "roundTimer = -1", "roundTimer = 30")},
          {userPlanetPath, planet}},
         {{defaultLoaded, 0}},
         {{"/Rules/roundTimer", "30"}},
         {}},
        {"MissingAttribute",
         {{baseServer, server}, {basePlanet, planet}, {userServerPath, Replaced(server, "    roundTimer = -1\n", "")},
          {userPlanetPath, planet}},
         {{"Attribute missing in configuration: Rules/roundTimer. Defaulting to -1", 1}},
         {{"/Rules/roundTimer", "-1"}, {"/Rules/limit", "5"}},
         {userServer}},
        {"MissingSection",
         {{baseServer, server}, {basePlanet, planet},
          {userServerPath, Replaced(server, "    [Nexus]\n        factor = 1\n", "")}, {userPlanetPath, planet}},
         {{"Attribute missing in configuration: Rules/Nexus/factor. Defaulting to 1", 0}},
         {{"/Rules/Nexus/factor", "1"}},
         {userServer}},
        {"RefusedValue",
         {{baseServer, server}, {basePlanet, planet}, {userServerPath, Replaced(server, "roundTimer = -1", "roundTimer = abc")},
          {userPlanetPath, planet}},
         {{"Unable to set configuration Rules/roundTimer to 'abc'. Supported values are [-1,2147483647]. Defaulting to -1",
           1}},
         {{"/Rules/roundTimer", "-1"}},
         {userServer}},
        {"GarbageUserFile",
         {{baseServer, server}, {basePlanet, planet}, {userServerPath, "this is not a setting\n"}, {userPlanetPath, planet}},
         {{defaultLoaded, 1}},
         {{"/Rules/roundTimer", "-1"}, {"/Server/saveEveryNRounds", "10"}},
         {userServer}},
        {"BaseAndUserMissing",
         {},
         // Both reads of server.ini feed the planet file: 2 + 2 for the first pass, then the base
         // planet file once more (the user's copy exists by then).
         {{defaultLoaded, 5}},
         {{"/Rules/roundTimer", "-1"}, {"/World/Planet/Config/atmosphereDensity", "50"},
          {"/World/Planet/Config/Resources/Fuel/max", "12"}},
         {userServer, userPlanet}},
        {"UnknownPlanetType",
         {{baseServer, server}, {basePlanet, planet}, {userServerPath, Replaced(server, "Type = LushGreen", "Type = Nowhere")},
          {userPlanetPath, CompletePlanetIni(20)}},
         {{defaultLoaded, 2}},
         {{"/World/Planet/Type", "Nowhere"}, {"/World/Planet/Config/atmosphereDensity", "50"}},
         {userNowhere}},
        {"UserPlanetFileKept",
         {{baseServer, server}, {basePlanet, CompletePlanetIni(80)}, {userServerPath, server},
          {userPlanetPath, CompletePlanetIni(20)}},
         {{defaultLoaded, 0}, {"Restored default planet type 'LushGreen'", 0}},
         {{"/World/Planet/Config/atmosphereDensity", "20"}},
         {}},
        {"PlanetTypeRestoredOnFirstStart",
         {{baseServer, server}, {basePlanet, CompletePlanetIni(80)}, {userServerPath, server}},
         {{"Restored default planet type 'LushGreen'", 1}},
         {{"/World/Planet/Config/atmosphereDensity", "80"}},
         {}},
        {"RefusedPlanetName",
         {{baseServer, server}, {basePlanet, planet},
          {userServerPath, Replaced(server, "Type = LushGreen", "Type = ../../escape")}},
         {{"Refusing the settings file name '../../escape' for World/Planet/Config: not a plain file name. Defaulting", 1}},
         {{"/World/Planet/Type", "../../escape"}, {"/World/Planet/Config/atmosphereDensity", "50"}},
         {}},
    };
}

// Joins the scene to the table, so each row gets its own folders and interpreter.
class SettingsFileLoad : public Scene, public ::testing::WithParamInterface<LoadCase> {};

/// The user files the test tree may have: content, "<missing>" when absent.
std::map<std::string, std::string> UserFiles(const fs::path& user)
{
    std::map<std::string, std::string> out;
    // Nowhere.ini is in the list because the UnknownPlanetType row makes the writer create it.
    for (const char* name : {userServer, userPlanet, userNowhere})
        out[name] = FileSystemTest::ReadFile(user / name);
    return out;
}

TEST_P(SettingsFileLoad, LogsValuesAndRewrites)
{
    const LoadCase& c = GetParam();
    for (const auto& [relative, content] : c.files)
        Write(root / relative, content);
    // Load has nowhere to put a value until these settings exist, and their built-in defaults are
    // what it falls back to.
    BuildTestTree();
    Reflection::Load();

    for (const auto& [text, count] : c.logged)
        EXPECT_EQ(Count(text), count) << text;
    for (const auto& [path, value] : c.values) {
        const auto variable = CLI::GetInterpreter().FindVariable(path.c_str());
        // Stops here when the path is unknown, since the next line dereferences the result.
        ASSERT_TRUE(variable) << path;
        EXPECT_EQ(std::string(variable->ToString().c_str()), value) << path;
    }
    // Only the writer writes CR LF; the test's files and the base copies have LF alone.
    for (const char* name : {userServer, userPlanet, userNowhere}) {
        // An absent file reads as "<missing>", which holds no CR LF, so it counts as not
        // rewritten.
        const bool expected = std::find(c.rewritten.begin(), c.rewritten.end(), name) != c.rewritten.end();
        EXPECT_EQ(Read(user / name).find("\r\n") != std::string::npos, expected) << name;
    }
    for (const auto& [relative, content] : c.files) {
        const bool userFile = relative.rfind("user/", 0) == 0;
        // Cutting five characters turns "user/config/server.ini" into "config/server.ini", the
        // form used in rewritten. User files that are not listed there must still hold exactly the
        // text the test gave them.
        if (userFile && std::find(c.rewritten.begin(), c.rewritten.end(), relative.substr(5)) == c.rewritten.end()) {
            EXPECT_EQ(Read(root / relative), content) << relative << " was changed";
        }
    }
    EXPECT_FALSE(fs::exists(root / "escape.ini"));
    // From user/config/planets, ../../escape leads to this path, so a file here would mean that
    // the refused name had been used.
    EXPECT_FALSE(fs::exists(user / "escape.ini"));

    // A second start reads what the first left and writes nothing.
    const auto files = UserFiles(user);
    const auto isWrite = [](const std::string& t) { return t.rfind("Writing '", 0) == 0; };
    // Kept in a local, so that begin and end below belong to the same list.
    const auto firstTexts = Texts();
    // The records pile up over both loads, so an unchanged number after the second one means that
    // it wrote nothing.
    const auto writes = std::count_if(firstTexts.begin(), firstTexts.end(), isWrite);
    std::map<std::string, std::string> values;
    // Taken after the first load and keyed by path; the second load must give the same map,
    // defaulted values included.
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { values[s.GetPath().c_str()] = s.ToString().c_str(); });
    Reflection::Load();
    EXPECT_EQ(UserFiles(user), files);
    const auto texts = Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), isWrite), writes);
    std::map<std::string, std::string> again;
    Reflection::ForEachSetting([&](Reflection::Variable::Base& s) { again[s.GetPath().c_str()] = s.ToString().c_str(); });
    EXPECT_EQ(again, values);
}

// The row's name replaces the index in the test name, so a failure shows which row it was.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFileLoad, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Fixture for the tests that go on after a start, or that need their own arrangement of files.
class SettingsFile : public Scene {
protected:
    /// Complete base and user files, read once.
    void StartComplete(const std::string& userServerText)
    {
        Write(base / "config/server.ini", CompleteServerIni());
        Write(base / "config/planets/LushGreen.ini", CompletePlanetIni());
        // No planet file is written for the user, so this first Load copies it from the base
        // folder.
        Write(user / userServer, userServerText);
        BuildTestTree();
        Reflection::Load();
    }
};

// Each case damages one user file and expects three things: the damaged text kept whole beside it,
// the copy readable by its owner alone, and the file itself written anew from the tree.
TEST_F(SettingsFile, AnUnreadableUserFileIsKeptPrivatelyBesideItsRewrite)
{
    const struct {
        const char* name;     ///< the user file, below user/
        std::string readable; ///< its complete text
        const char* line;     ///< a line of it that the hand-written fault replaces
    } cases[] = {
        {userServer, CompleteServerIni(), "    limit = 5\n"},
        {userPlanet, CompletePlanetIni(20), "atmosphereDensity = 20\n"},
    };
    // The four files are written again for each case, because the case before left one of them
    // rewritten.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(base / "config/server.ini", CompleteServerIni());
        Write(base / "config/planets/LushGreen.ini", CompletePlanetIni());
        Write(user / userServer, CompleteServerIni());
        Write(user / userPlanet, CompletePlanetIni(20));
        const fs::path file = user / c.name;
        const fs::path copy = user / (std::string(c.name) + ".unreadable");
        // An older copy, readable by everyone, is replaced whole.
        Write(copy, "an older copy that runs on longer than the new one will\n");
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        // The line is kept and a faulty one put after it: "    limit = 5\n" becomes "    limit =
        // 5\nx=\n". The fault thus sits in the middle of otherwise valid text.
        const std::string faulty = Replaced(c.readable, c.line, std::string(c.line) + "x=\n");
        Write(file, faulty);
        // A fresh interpreter gives the second case built-in defaults instead of the values the
        // first one loaded.
        CLI::ResetInterpreter();
        BuildTestTree();
        Reflection::Load();

        EXPECT_EQ(Read(copy), faulty);
        // Masking with all compares the permission bits exactly, so one left over from the older,
        // wider copy would fail here.
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_NE(Read(file).find("\r\n"), std::string::npos) << "the file is rewritten from the tree";
        EXPECT_TRUE(LoggedPart("Unable to parse " + file.string() + " (its text is kept in '" + copy.string() + "'):"))
            << "the log line of the parse failure names the copy";
        // No temporary file may be left beside the finished copy.
        EXPECT_FALSE(fs::exists(copy.string() + ".new"));
        fs::remove(copy);
    }
}

TEST_F(SettingsFile, AnUnreadableUserFileWhoseCopyCannotBeMadeIsLeftAsItIs)
{
    Write(base / "config/server.ini", CompleteServerIni());
    Write(base / "config/planets/LushGreen.ini", CompletePlanetIni());
    Write(user / userPlanet, CompletePlanetIni(20));
    const std::string faulty = CompleteServerIni() + "x=\n";
    Write(user / userServer, faulty);
    // A folder where the copy would go: it cannot be replaced by a file.
    fs::create_directories(user / "config/server.ini.unreadable/inside");
    BuildTestTree();
    Reflection::Load();
    EXPECT_EQ(Read(user / userServer), faulty);
    EXPECT_TRUE(LoggedPart("failed: the file is left as it is):"));
    // Rewriting would destroy the one place where the user's text still exists, so without a copy
    // the writer must not even begin.
    EXPECT_FALSE(LoggedPart("Writing '" + (user / userServer).string()));
}

TEST_F(SettingsFile, AfterAWorldLoadOnlyClassTwoComesBackFromTheUserFile)
{
    // Both changed settings are SavedConfigWins, the class for which the user file beats the world
    // file.
    StartComplete(Replaced(Replaced(CompleteServerIni(), "roundTimer = -1", "roundTimer = 30"), "factor = 1", "factor = 7"));
    const std::string before = Read(user / userServer);
    // What a world file restores.
    for (const auto& setting : {roundTimer, limit, factor, saveEvery, density})
        setting->value = 4;
    // The value 4 set above differs from what the files hold for these settings, so each result
    // shows its source: 30 and 7 come from the user file, while a remaining 4 is the world's
    // value.
    Reflection::ReapplyConfiguration();
    EXPECT_EQ(roundTimer->value, 30);
    EXPECT_EQ(factor->value, 7);
    EXPECT_EQ(limit->value, 4);
    EXPECT_EQ(saveEvery->value, 4);
    EXPECT_EQ(density->value, 4);
    // The user file is complete, so the re-read has no reason to rewrite it.
    EXPECT_EQ(Read(user / userServer), before);
}

TEST_F(SettingsFile, AClassTwoSettingMissingAfterAWorldLoadRewritesWithTheRestoredValues)
{
    StartComplete(Replaced(CompleteServerIni(), "    roundTimer = -1\n", ""));
    // The first start wrote the whole file; take roundTimer out again.
    Write(user / userServer, Replaced(CompleteServerIni(), "    roundTimer = -1\n", ""));
    // The user file still says 5, so the written text will show whether it came from the tree or
    // from the old file.
    limit->value = 7; // restored by the world file
    Reflection::ReapplyConfiguration();
    const std::string written = Read(user / userServer);
    // The writer indents with tabs and puts no blanks around the equals sign, so this text cannot
    // come from the test's own file.
    EXPECT_NE(written.find("\tlimit=7\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\troundTimer=-1\r\n"), std::string::npos) << written;
    EXPECT_EQ(limit->value, 7);
}

TEST_F(SettingsFile, AnIncompleteBaseMetByAWorldLoadIsLoggedAndKeepsTheRunningValues)
{
    StartComplete(CompleteServerIni());
    // The base file is damaged after a good start, so the fault is first met by the re-read.
    Write(base / "config/server.ini", Replaced(CompleteServerIni(), "    roundTimer = -1\n", ""));
    Write(user / userServer, Replaced(CompleteServerIni(), "roundTimer = -1", "roundTimer = 30"));
    const std::string userBefore = Read(user / userServer);
    roundTimer->value = 12; // restored by the world file
    factor->value = 9;
    Reflection::ReapplyConfiguration();
    // The user file is complete and asks for 30, yet 12 stays: with a faulty base, the re-read
    // applies nothing from the user file either.
    EXPECT_EQ(roundTimer->value, 12);
    EXPECT_EQ(factor->value, 9);
    EXPECT_EQ(Read(user / userServer), userBefore);
    const auto errors = TextsOf("NonFatalError");
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& t) {
        return t.rfind("There were errors while trying to parse original configuration file ./config/server.ini. Fix the "
                       "errors and restart the application.",
                       0) == 0;
    }));
}

TEST_F(SettingsFile, ReloadPlanetFeedsTheFileOfTheCurrentTypeAndSurvivesAFaultyBase)
{
    StartComplete(CompleteServerIni());
    Write(base / "config/planets/Desert.ini", CompletePlanetIni(33));
    // Changes the type alone; the planet's values follow with ReloadPlanet.
    ASSERT_TRUE(type->FromString("Desert"));
    Reflection::ReloadPlanet();
    EXPECT_EQ(density->value, 33);
    EXPECT_EQ(Count("Restoring missing configuration file 'config/planets/Desert.ini' from base data"), 1u);
    // The restored file is a plain copy with its LF endings intact, not the writer's output.
    EXPECT_EQ(Read(user / "config/planets/Desert.ini"), CompletePlanetIni(33));

    // A faulty base planet file is logged; the running planet values stay.
    Write(base / "config/planets/Desert.ini", "atmosphereDensity = 999\n[Resources]\n    [Fuel]\n        max = 12\n");
    // Differs from the 33 in the user's file and from the default 50, so keeping it shows that
    // neither was applied.
    density->value = 21;
    Reflection::ReloadPlanet();
    EXPECT_EQ(density->value, 21);
    EXPECT_TRUE(LoggedPart("There were errors while trying to parse original configuration file ./config/planets/Desert.ini"));
    EXPECT_EQ(roundTimer->value, -1);
}

TEST_F(SettingsFile, AFailedRewriteLeavesTheOldUserFileWhole)
{
    Write(base / "config/server.ini", CompleteServerIni());
    Write(base / "config/planets/LushGreen.ini", CompletePlanetIni());
    // A refused value is what makes the start want to rewrite the file, as in the RefusedValue
    // row.
    const std::string old = Replaced(CompleteServerIni(), "roundTimer = -1", "roundTimer = abc");
    Write(user / userServer, old);
    // The temporary file cannot be created: a folder stands in its place.
    fs::create_directories(user / "config/server.ini.new");
    BuildTestTree();
    Reflection::Load();
    // The new text goes to server.ini.new first, so a failure there comes before the old file is
    // touched.
    EXPECT_EQ(Read(user / userServer), old);
    EXPECT_EQ(Count("Unable to overwrite '" + (user / userServer).string() + "'"), 1u);
    // The failed write does not hold back the default: the running value is set, although the file
    // still says abc.
    EXPECT_EQ(roundTimer->value, -1);
}

TEST(SettingsFileNames, OnlyOnePlainNameIsAFileName)
{
    // Blanks, dashes and dots inside a name are accepted.
    for (const char* good : {"LushGreen", "Red Planet", "a-b_c", "x.y"})
        EXPECT_TRUE(Reflection::IsPlainFileName(good)) << good;
    // Refused are the empty name, a leading dot, both kinds of slash, a colon and a control
    // character such as the tab in the last entry.
    for (const char* bad : {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "c:x", "tab\there"})
        EXPECT_FALSE(Reflection::IsPlainFileName(bad)) << bad;
}

} // namespace
