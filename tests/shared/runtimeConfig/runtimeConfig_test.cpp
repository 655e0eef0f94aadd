// Per-user folder, names resolved in it, phase names and round texts. Every test points HOME and
// XDG_DOCUMENTS_DIR at its own temporary folder, so the real home is never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "include/filesystem/operations.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "support/temp_folder.h"

namespace {

using FileSystemTest::N;
using FileSystemTest::W;
namespace fs = std::filesystem;

// The environment of one test: HOME below its temporary folder, no documents override.
class RuntimeConfigTest : public FileSystemTest::TempFolderTest {
protected:
    // Both variables are saved before either is changed, so TearDown can put back what the process
    // started with. The home folder exists afterwards but has no Documents folder in it.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        Keep("HOME", savedHome, hadHome);
        Keep("XDG_DOCUMENTS_DIR", savedDocs, hadDocs);
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run after this one.
    void TearDown() override
    {
        Restore("HOME", savedHome, hadHome);
        Restore("XDG_DOCUMENTS_DIR", savedDocs, hadDocs);
        TempFolderTest::TearDown();
    }
    // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. The flag tells an unset variable from one set to an empty text, as both leave
    // value empty.
    static void Keep(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    // A variable that was absent is removed again; setting it to an empty text would leave it
    // present.
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv(name, value.c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string savedHome, savedDocs;
    bool hadHome = false, hadDocs = false;
};

TEST_F(RuntimeConfigTest, PerUserFolderBelowHomeDocumentsIsCreated)
{
    ASSERT_FALSE(fs::exists(root / "home/Documents")); // made on first use
    RuntimeConfig::InitConfigDir("server");
    const fs::path expected = root / "home/Documents/My Games/Quorvane/server";
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(N(RuntimeConfig::base().GetLocation()), (root / "home/Documents").string());
    EXPECT_EQ(N(RuntimeConfig::configDir().GetLocation()), expected.string());
    EXPECT_TRUE(RuntimeConfig::configDir().IsValidLocation());
}

TEST_F(RuntimeConfigTest, ThePerUserFolderAndItsLogFolderArePrivate)
{
    // With this mask a folder made with mode 0777 ends up as 0755, open to others for reading.
    // Finding exactly 0700 below therefore shows that the mask did not decide the permissions.
    const ::mode_t before = ::umask(022);
    RuntimeConfig::InitConfigDir("client/ai");
    ASSERT_NE(FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(u"logs"), true), nullptr);
    ::umask(before);
    const fs::path folder = root / "home/Documents/My Games/Quorvane/client/ai";
    // The nested program name makes two folders, client and client/ai, and the outer one must be
    // private as well.
    for (const fs::path& p : {folder, folder.parent_path(), folder / "logs"})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
}

TEST_F(RuntimeConfigTest, DocumentsOverrideAndNestedProgramName)
{
    // Neither elsewhere nor my docs has been made by the test, and the second name holds a blank.
    const fs::path docs = root / "elsewhere/my docs";
    ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
    RuntimeConfig::InitConfigDir("client/ai");
    EXPECT_TRUE(fs::is_directory(docs / "My Games/Quorvane/client/ai"));
    // The override replaces the folder below HOME, so nothing may appear there.
    EXPECT_FALSE(fs::exists(root / "home/Documents"));
    EXPECT_EQ(N(RuntimeConfig::configDir().GetLocation()), (docs / "My Games/Quorvane/client/ai").string());
}

TEST_F(RuntimeConfigTest, ConfigFileResolvesNestedNamesWithEitherSeparator)
{
    RuntimeConfig::InitConfigDir("server");
    const std::string folder = (root / "home/Documents/My Games/Quorvane/server").string();
    struct Case {
        const char16_t* name;
        std::string path;
    };
    // Names are judged by where they end up. In logs/../config\server.ini the parent step cancels
    // logs and leaves config/server.ini; ../server/saves leaves the folder and comes straight
    // back, so it is accepted. The test has not created logs or config at this point.
    const Case cases[] = {
        {u"logs/server_x.log", folder + "/logs/server_x.log"},
        {u"logs\\server_x.log", folder + "/logs/server_x.log"},
        {u"./config/planets\\earth.ini", folder + "/config/planets/earth.ini"},
        {u"saves//auto/snapshot0.wld", folder + "/saves/auto/snapshot0.wld"},
        {u"logs", folder + "/logs"},
        {u"logs/../config\\server.ini", folder + "/config/server.ini"},
        {u"../server/saves", folder + "/saves"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(N(RuntimeConfig::ConfigFile(StringW(c.name))), c.path) << N(StringW(c.name));

    // As the server starts its log: the folder is created, then the file named inside it.
    ASSERT_NE(FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(u"logs")), nullptr);
    EXPECT_TRUE(fs::is_directory(folder + "/logs"));
    FileSystemTest::WriteFile(folder + "/logs/server_x.log", "x");
    EXPECT_EQ(N(RuntimeConfig::ConfigFile(u"logs/server_x.log")), folder + "/logs/server_x.log");
}

TEST(RuntimeConfigNames, PhaseNames)
{
    // The position in this array is the phase's numeric value, so a phase inserted in the middle
    // shifts every name after it.
    const char* names[] = {"CommandPhase", "KelmiteCommandPhase", "StructurePhase", "AttackPhase", "MovementPhase",
                           "KelmitePhase", "AnimationPhase", "EndOfGame", "Uninitialized"};
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(RuntimeConfig::PhaseName(static_cast<RuntimeConfig::Phase>(i)), names[i]);
    for (int i : {9, -1, 1000})
        EXPECT_STREQ(RuntimeConfig::PhaseName(static_cast<RuntimeConfig::Phase>(i)), "<Invalid Enumeration Value>");
}

TEST(RuntimeConfigNames, RoundTextIsUnsigned)
{
    struct Case {
        RoundNumber round;
        const char* text;
    };
    // The last two rows have the top bit set: as signed 32-bit numbers they would print as
    // -2147483648 and -1.
    const Case cases[] = {
        {{0, 0}, "0,0"}, {{12, 0}, "12,0"}, {{7, 3}, "7,3"},
        {{0x80000000u, 0}, "2147483648,0"}, {{0xFFFFFFFFu, 0xFFFFFFFFu}, "4294967295,4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.round.ToString().c_str(), c.text);
}

// These are process-wide values, so the test depends on earlier tests restoring what they change,
// as LoggingTest does in its TearDown.
TEST(RuntimeConfigNames, StartValues)
{
    const RoundNumber round = RuntimeConfig::round.load();
    EXPECT_EQ(round.round, 0u);
    EXPECT_EQ(round.subRound, 0u);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::CommandPhase);
    EXPECT_FALSE(RuntimeConfig::testMode.load());
}

using RuntimeConfigDeathTest = RuntimeConfigTest;

TEST_F(RuntimeConfigDeathTest, NoDocumentsFolderIsFatal)
{
    // In this style the child process runs the test again from its beginning up to the death
    // statement, so the environment changes made before that statement apply there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::unsetenv("HOME");
    // With both variables unset the location is empty, which the message shows as ''. The pattern
    // is a regular expression, hence the escaped dots and brackets.
    EXPECT_DEATH(RuntimeConfig::InitConfigDir("server"),
                 "base\\.IsValidLocation\\(\\) \\(with base\\.GetLocation\\(\\)=''\\) evaluates to false");
    // A documents path that names a file cannot become the folder.
    FileSystemTest::WriteFile(root / "plain", "x");
    ::setenv("XDG_DOCUMENTS_DIR", (root / "plain").c_str(), 1);
    EXPECT_DEATH(RuntimeConfig::InitConfigDir("server"), "base\\.IsValidLocation\\(\\).*evaluates to false");
}

TEST_F(RuntimeConfigDeathTest, UncreatablePerUserFolderFailsAtFirstConfigFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::create_directories(root / "home/Documents");
    // A plain file with this name keeps the folders below it from being made. InitConfigDir lets
    // that pass and leaves an empty location, which is the '' in the message ConfigFile ends with.
    FileSystemTest::WriteFile(root / "home/Documents/My Games", "a file in the way");
    EXPECT_DEATH(
        {
            RuntimeConfig::InitConfigDir("server"); // no error yet
            RuntimeConfig::ConfigFile(u"logs");
        },
        "Unable to reference file 'logs' relative to ''");
}

TEST_F(RuntimeConfigDeathTest, NameAboveTheRootIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process only, so InitConfigDir has to be called inside it.
    // The 64 parent steps are meant to exceed the depth of the temporary folder, so the name
    // climbs past the root.
    EXPECT_DEATH(
        {
            RuntimeConfig::InitConfigDir("server");
            std::u16string up;
            for (int i = 0; i < 64; ++i)
                up += u"../";
            RuntimeConfig::ConfigFile(StringW(up.c_str()) + u"x");
        },
        "Unable to reference file '(\\.\\./)+x' relative to '/.*/Quorvane/server'");
}

TEST_F(RuntimeConfigDeathTest, NamesOutsideThePerUserFolderAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Absolute names and parent steps are tried with both separators. In logs/../../x the first
    // parent step only cancels logs and the second one leaves the folder. The siblings serverx and
    // server2 begin with the folder's own name, so comparing the start of the path as plain text
    // would wrongly let them through.
    const char16_t* const names[] = {
        u"/etc/passwd", u"\\etc\\passwd", u"..", u"../x", u"..\\..\\x", u"logs/../../x",
        u"../serverx/y", u"logs\\..\\..\\server2",
    };
    for (const char16_t* name : names) {
        const std::string text = N(StringW(name));
        SCOPED_TRACE(text);
        // Each name gets a child process of its own, so one fatal end does not keep the remaining
        // names from being tried. The pattern accepts any name, since dots and backslashes have a
        // special meaning in it; the trace above tells which name failed.
        EXPECT_DEATH(
            {
                RuntimeConfig::InitConfigDir("server");
                RuntimeConfig::ConfigFile(StringW(name));
            },
            "Unable to reference file '.*' relative to '/.*/Quorvane/server'");
    }
}

} // namespace
