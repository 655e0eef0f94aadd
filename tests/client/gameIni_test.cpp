// gameIni_test.cpp - the client's game.ini: the user's file seeded from the data folder's,
// missing keys falling back to the base file or the built-in defaults (which count from the
// next start), a complete file left alone, the logic link's port, and paths that name no
// program.
#include "client/gameIni.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/components/network/logProfile.h"
#include "support/client/clientFixture.h"

namespace {

namespace fs = std::filesystem;
using FileSystemTest::ReadFile;
using FileSystemTest::WriteFile;

// Holds all four keys the reader looks up, so nothing needs to be added to it. Three values differ
// from the built-in defaults: true against false, 31000 against 30000, Logic/Program against '.'.
// A test can therefore tell which source a setting came from. The value of fixedServerPort is true
// in both and tells nothing.
const char* const completeFile = "[kelmites]\n"
                                 "\tautoStartClient = true\n"
                                 "\tfixedServerPort = true\n"
                                 "\tfixedServerPortNumber = 31000\n"
                                 "\tautoStartClientPath = \"Logic/Program\"\n";

/// The data folder (the current folder) and the per-user folder inside the test's folder.
class GameIniTest : public ClientTest::ClientFixture {
protected:
    // The base class goes first, since root is used straight after. The environment variable and
    // the current folder belong to the whole process, so the old values are kept before they are
    // replaced.
    void SetUp() override
    {
        ClientFixture::SetUp();
        // Copied into a string at once, because the setenv call below may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("XDG_DOCUMENTS_DIR"))
            savedDocuments = old;
        fs::create_directories(root / "documents");
        ::setenv("XDG_DOCUMENTS_DIR", (root / "documents").string().c_str(), 1);
        Network::SelectLogProfile(false);
        savedFolder = fs::current_path();
        fs::create_directories(root / "data");
        fs::current_path(root / "data");
        // Only the path is set here, the folders are not created. The seeding test relies on that;
        // the other tests create the parent folder before they write the file.
        userFile = root / "documents" / "My Games" / "Quorvane" / "client" / "player" / "game.ini";
    }
    // Undoes SetUp in reverse order and leaves the test's folder before the base class tears down.
    void TearDown() override
    {
        fs::current_path(savedFolder);
        if (savedDocuments.empty())
            ::unsetenv("XDG_DOCUMENTS_DIR");
        else
            ::setenv("XDG_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
        ClientFixture::TearDown();
    }
    // Keeps the order in which the errors were logged, which the ElementsAre checks depend on.
    std::vector<std::string> ConfigErrors() const
    {
        std::vector<std::string> out;
        // With a start position of 0, rfind can match only at the beginning of the text, so this
        // is a prefix test.
        for (const std::string& text : TextsOf("NonFatalError"))
            if (text.rfind("Config error: ", 0) == 0)
                out.push_back(text);
        return out;
    }

    fs::path savedFolder;
    // Empty when the variable was unset; TearDown then removes the variable instead of setting it
    // to an empty text.
    std::string savedDocuments;
    fs::path userFile;
};

// The user's file and its folders do not exist yet. The copy must match the data folder's file
// byte for byte, and its values count in this same run, unlike the values filled in for single
// missing keys.
TEST_F(GameIniTest, AMissingUserFileIsSeededFromTheDataFolder)
{
    WriteFile(root / "data" / "game.ini", completeFile);
    Client::ReadClientSettings();
    EXPECT_EQ(ReadFile(userFile), completeFile);
    const Client::ClientSettings& s = Client::Settings();
    EXPECT_TRUE(s.autoStartClient);
    EXPECT_EQ(s.logicLinkPort, 31000);
    // The path is a pointer with a length, so the string is built from both and does not depend on
    // a terminator.
    EXPECT_EQ(std::u16string(s.logicProgramPath.data, s.logicProgramPath.length), u"Logic/Program");
    EXPECT_TRUE(s.launchLogicProgram);
    EXPECT_TRUE(ConfigErrors().empty());
}

// The base file says autoStartClient is false and lacks the other three keys, while the user's
// file says true. If the base took part in any way, either the setting or the file's text would
// show it.
TEST_F(GameIniTest, ACompleteFileIsNotRewritten)
{
    WriteFile(root / "data" / "game.ini", "[kelmites]\n\tautoStartClient = false\n");
    fs::create_directories(userFile.parent_path());
    WriteFile(userFile, completeFile);
    Client::ReadClientSettings();
    EXPECT_EQ(ReadFile(userFile), completeFile);
    // Comparing the file alone would miss a rewrite that produces the same bytes, so the log is
    // searched too.
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find("Rewriting"), std::string::npos) << text;
    EXPECT_TRUE(Client::Settings().autoStartClient);
}

// The user's file has only a foreign section, so all four keys are missing. The log and the
// rewritten file take the base values, such as port 31000, but the running settings stay at the
// built-in ones, such as port 30000.
TEST_F(GameIniTest, MissingKeysUseTheDefaultsNowAndTheBaseValuesFromTheNextStart)
{
    WriteFile(root / "data" / "game.ini", completeFile);
    fs::create_directories(userFile.parent_path());
    WriteFile(userFile, "[other]\n\tkeep = 1\n");
    Client::ReadClientSettings();
    EXPECT_THAT(ConfigErrors(),
                testing::ElementsAre("Config error: 'kelmites/autoStartClientPath' not found. Defaulting to 'Logic/Program'",
                                     "Config error: 'kelmites/autoStartClient' not found. Defaulting to 'true'",
                                     "Config error: 'kelmites/fixedServerPort' not found. Defaulting to 'true'",
                                     "Config error: 'kelmites/fixedServerPortNumber' not found. Defaulting to '31000'"));
    const Client::ClientSettings& now = Client::Settings();
    EXPECT_FALSE(now.autoStartClient);
    EXPECT_EQ(now.logicLinkPort, 30000);
    EXPECT_EQ(std::u16string(now.logicProgramPath.data, now.logicProgramPath.length), u".");
    EXPECT_THAT(Texts(), testing::Contains("Rewriting configuration (" + userFile.string() + ")"));

    // The rewritten file is parsed, not compared as text, so its layout does not matter here. The
    // key other/keep shows that settings the client does not look up survive the rewrite.
    Config::Container rewritten;
    ASSERT_TRUE(rewritten.LoadFromFile(FileSystemTest::W(userFile.string()))) << rewritten.errorText.c_str();
    EXPECT_STREQ(rewritten.FindAttribute("other/keep")->value.c_str(), "1");
    EXPECT_STREQ(rewritten.FindAttribute("kelmites/fixedServerPortNumber")->value.c_str(), "31000");

    // The next start reads the rewritten file and rewrites nothing.
    const std::string before = ReadFile(userFile);
    // Plays the part of a restart: the settings are read anew from the file on disk, and only now
    // does port 31000 apply.
    ResetState();
    Client::ReadClientSettings();
    EXPECT_TRUE(Client::Settings().autoStartClient);
    EXPECT_EQ(Client::Settings().logicLinkPort, 31000);
    EXPECT_EQ(ReadFile(userFile), before);
}

// The data folder has no game.ini here. A value that cannot be used is reported in the same words
// as a missing key: "maybe" is no boolean, and 70000 lies above 65535, the highest port.
TEST_F(GameIniTest, WithoutABaseFileTheBuiltInDefaultsAreLoggedAsSuch)
{
    fs::create_directories(userFile.parent_path());
    WriteFile(userFile, "[kelmites]\n\tautoStartClient = maybe\n\tfixedServerPortNumber = 70000\n");
    Client::ReadClientSettings();
    EXPECT_THAT(ConfigErrors(),
                testing::ElementsAre(
                    "Config error: 'kelmites/autoStartClientPath' not found in actual or base configuration. Defaulting to '.'",
                    "Config error: 'kelmites/autoStartClient' not found in actual or base configuration. Defaulting to 'false'",
                    "Config error: 'kelmites/fixedServerPort' not found in actual or base configuration. Defaulting to 'true'",
                    "Config error: 'kelmites/fixedServerPortNumber' not found in actual or base configuration. Defaulting to "
                    "'30000'"));
    EXPECT_EQ(Client::Settings().logicLinkPort, 30000);
    Config::Container rewritten;
    // The unusable values are replaced in the file as well, so "maybe" becomes false and 70000
    // becomes 30000.
    ASSERT_TRUE(rewritten.LoadFromFile(FileSystemTest::W(userFile.string())));
    EXPECT_STREQ(rewritten.FindAttribute("kelmites/autoStartClient")->value.c_str(), "false");
    EXPECT_STREQ(rewritten.FindAttribute("kelmites/fixedServerPortNumber")->value.c_str(), "30000");
}

// The question mark where an equals sign belongs makes the load of the whole file fail. The base
// file then supplies the settings for this very run, so autoStartClient is true at once and no key
// counts as missing.
TEST_F(GameIniTest, AnUnreadableUserFileGivesWayToTheBase)
{
    WriteFile(root / "data" / "game.ini", completeFile);
    fs::create_directories(userFile.parent_path());
    WriteFile(userFile, "[kelmites]\n\tautoStartClient ? true\n");
    Client::ReadClientSettings();
    EXPECT_THAT(TextsOf("Common"), testing::Contains(testing::StartsWith("Unable to load user configuration from '" +
                                                                         userFile.string() + "': '")));
    EXPECT_TRUE(Client::Settings().autoStartClient);
    EXPECT_TRUE(ConfigErrors().empty());
}

// Port 0 stands for any free port. The number 31000 is present and valid, yet it has no effect
// while fixedServerPort is false.
TEST_F(GameIniTest, AFixedServerPortSwitchedOffServesAnyPort)
{
    fs::create_directories(userFile.parent_path());
    WriteFile(userFile, "[kelmites]\n\tautoStartClient = false\n\tfixedServerPort = false\n"
                        "\tfixedServerPortNumber = 31000\n\tautoStartClientPath = \"x\"\n");
    Client::ReadClientSettings();
    EXPECT_EQ(Client::Settings().logicLinkPort, 0);
}

// Tries an empty path, the current folder and an existing subfolder; the last two exist but are
// folders. Since autoStartClient is true in each pass, the path alone keeps launchLogicProgram
// false.
TEST_F(GameIniTest, APathThatNamesNoProgramIsSaidOnceAndNothingIsLaunched)
{
    fs::create_directories(root / "data" / "Logic");
    for (const char* path : {"", ".", "Logic"}) {
        ResetState();
        // Each pass gets a new log, so the comparison with exactly one error cannot pick up the
        // message of an earlier path.
        fs::remove(logPath);
        ASSERT_TRUE(Logging::OpenLogFile(FileSystemTest::W(logPath.string())));
        fs::create_directories(userFile.parent_path());
        WriteFile(userFile, std::string("[kelmites]\n\tautoStartClient = true\n\tfixedServerPort = true\n"
                                        "\tfixedServerPortNumber = 31000\n\tautoStartClientPath = \"") +
                                path + "\"\n");
        Client::ReadClientSettings();
        EXPECT_FALSE(Client::Settings().launchLogicProgram) << path;
        EXPECT_EQ(ConfigErrors(), std::vector<std::string>{"Config error: 'kelmites/autoStartClientPath' ('" +
                                                           std::string(path) +
                                                           "') names no program. The Kelmite logic program will not be "
                                                           "launched"})
            << path;
    }
}

} // namespace
