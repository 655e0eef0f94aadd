// Command line: each option's effect and log line, the values that are refused, the world id
// that ends the program, a world file given alone, and the usage text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "include/except/exception.h"
#include "server/program/commandLine.h"
#include "server/worldFiles/snapshotPath.h"
#include "server/settings/startupState.h"
#include "shared/objects/worldValues.h"
#include "support/server/serverFixture.h"

namespace {

using ServerTest::ServerFixture;

// Feeds words to ParameterConfig::Process one at a time and checks the server settings, the log
// and the parser's state. An option that takes a value leaves the state non-zero, and the next
// word is then read as that value; zero means the next word is read as an option or a file name.
// The state and the settings are global, so a test that breaks off in the middle of an option or
// runs several cases has to set them itself.
class CommandLineTest : public ServerFixture {
protected:
    // Does not touch the state between calls, so an option left open by one call takes its value
    // from the next.
    void Words(std::initializer_list<const char*> words)
    {
        for (const char* w : words)
            ParameterConfig::Process(w);
    }
    // Compares the whole text within one severity; the position in the log does not count.
    bool Logged(const std::string& severity, const std::string& text) const
    {
        const auto texts = TextsOf(severity);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Hides the Server function of the same name and returns its path as a narrow string for
    // comparison.
    std::string LoadPath() const { return FileSystemTest::N(Server::LoadPath()); }
};

TEST_F(CommandLineTest, EveryWordIsLoggedFirst)
{
    Words({"-o", "-r"});
    EXPECT_TRUE(Logged("Debug", "ParameterConfig::Process: '-o'"));
    EXPECT_TRUE(Logged("Debug", "ParameterConfig::Process: '-r'"));
}

TEST_F(CommandLineTest, SwitchesInLongAndShortForm)
{
    struct Case {
        std::vector<const char*> words;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {{"--offline"}, [] { return Server::offline; }},
        {{"-o"}, [] { return Server::offline; }},
        {{"--noRemote"}, [] { return !Server::remoteControlEnabled; }},
        {{"-r"}, [] { return !Server::remoteControlEnabled; }},
        {{"--rv4"}, [] { return Server::remoteControlIPv6 == 0; }},
        {{"--test"}, [] { return RuntimeConfig::testMode.load(); }},
        {{"-t"}, [] { return RuntimeConfig::testMode.load(); }},
    };
    for (const Case& c : cases) {
        // Without this reset the short form would pass on the setting its long form had left
        // behind.
        ResetState();
        for (const char* w : c.words)
            ParameterConfig::Process(w);
        EXPECT_TRUE(c.holds()) << c.words[0];
        // A switch takes no value, so the next word must be read as an option again.
        EXPECT_EQ(ParameterConfig::state, 0) << c.words[0];
    }
    ResetState();
}

// The session port is derived as base + 1: 12000 gives 12001. The second call shows that a port
// can be set again and that 65535 is still accepted.
TEST_F(CommandLineTest, PortSetsBaseAndSessionPort)
{
    Words({"-p", "12000"});
    EXPECT_EQ(Server::basePort, 12000);
    EXPECT_EQ(Server::sessionPort, 12001);
    EXPECT_TRUE(Logged("Common", "Base port redefined as 12000, session port set to 12001"));
    Words({"--port", "65535"});
    EXPECT_EQ(Server::basePort, 65535);
    EXPECT_EQ(Server::sessionPort, 0); // one above the last port wraps in 16 bits
}

TEST_F(CommandLineTest, RefusedPortsChangeNothing)
{
    // The number must fit 16 bits: 65536 is one too many and -1 is below the range.
    for (const char* word : {"abc", "65536", "-1", ""}) {
        Words({"-p", word});
        EXPECT_EQ(Server::basePort, 10247) << word;
        EXPECT_EQ(Server::sessionPort, 10248) << word;
        EXPECT_TRUE(Logged("NonFatalError", std::string("Unable to convert '") + word + "' to a valid port number")) << word;
        // The refused word still uses up the option, so the next round's -p is read as an option
        // and not as a port.
        EXPECT_EQ(ParameterConfig::state, 0);
    }
}

TEST_F(CommandLineTest, WorldIdSetsIdAndStartsEmpty)
{
    Words({"-w", "00112233445566778899aabbccddeeff"});
    EXPECT_TRUE(Server::startEmpty);
    // The 32 hex digits fill 16 bytes from left to right, so the first pair lands in bytes[0] and
    // the last in bytes[15].
    EXPECT_EQ(Server::worldID.bytes[0], 0x00);
    EXPECT_EQ(Server::worldID.bytes[15], 0xff);
    EXPECT_EQ(Objects::GetWorldValues().worldID, Server::worldID) << "the id a world file stores";
    EXPECT_TRUE(Logged("Common", "World ID set to 00112233445566778899aabbccddeeff"));
}

// Unlike a bad port or index, a bad world id is not logged and skipped but thrown to the caller.
TEST_F(CommandLineTest, BadWorldIdThrowsTheDecoderFault)
{
    ParameterConfig::Process("--world");
    try {
        ParameterConfig::Process("00112233445566778899aabbccddeef");
        FAIL() << "no fault";
    } catch (const Except::Program::ParameterFault& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid length (31). Expected 32 characters"), std::string::npos) << e.what();
    }
    // The failed id must not have switched the server to an empty start.
    EXPECT_FALSE(Server::startEmpty);
    // Makes the next word count as a world id again, whatever state the exception left. That word
    // has the right length of 32 but ends in xx, which are not hex digits.
    ParameterConfig::state = 2;
    EXPECT_THROW(ParameterConfig::Process("0011223344556677889900aabbccddxx"), Except::Program::ParameterFault);
}

TEST_F(CommandLineTest, SnapshotIndex)
{
    Words({"-a", "0"});
    EXPECT_EQ(LoadPath(), FileSystemTest::N(FileIO::GetSnapshotPath(0)));
    EXPECT_NE(LoadPath().find("saves/auto/snapshot0.qrz"), std::string::npos) << LoadPath();
    // Cleared so that the refused index below can be seen to leave the path empty.
    Server::LoadPath() = StringW();
    Words({"--loadAuto", "x"});
    EXPECT_TRUE(LoadPath().empty());
    EXPECT_TRUE(Logged("NonFatalError", "Unable to convert 'x' to a valid index"));
    EXPECT_EQ(ParameterConfig::state, 0);
}

TEST_F(CommandLineTest, LoadTakesTheNextWordAsIs)
{
    // The file does not exist and is accepted all the same; this option does not look at the disk.
    Words({"--load", "missing.qrz"});
    EXPECT_EQ(LoadPath(), "missing.qrz");
    Words({"-l", "\xE9t\xE9.qrz"}); // bytes become the 16-bit units of the same value
    ASSERT_EQ(Server::LoadPath().Length(), 7u);
    // A sign-extended byte would give 0xFFE9 here instead of 0x00E9.
    EXPECT_EQ(Server::LoadPath().c_str()[0], u'\u00E9');
}

TEST_F(CommandLineTest, AWorldFileAloneIsLoadedInAnyCase)
{
    const std::string file = (root / "World.QRZ").string();
    // The file has to exist: a name with the same extension but no file behind it is reported as
    // unsupported in the next test. One byte of content is enough.
    FileSystemTest::WriteFile(file, "x");
    ParameterConfig::Process(file.c_str());
    EXPECT_EQ(LoadPath(), file);
    EXPECT_EQ(ParameterConfig::state, 0);
}

TEST_F(CommandLineTest, UnknownWordsAreReportedAndSkipped)
{
    testing::internal::CaptureStdout();
    // The temporary path string lives until Words returns, so its pointer stays valid while the
    // words are processed.
    Words({"-x", (root / "absent.qrz").string().c_str(), "-pp", "-o"});
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Logged("NonFatalError", "Unsupported runtime parameter '-x'"));
    EXPECT_TRUE(Logged("NonFatalError", "Unsupported runtime parameter '" + (root / "absent.qrz").string() + "'"));
    EXPECT_TRUE(Logged("NonFatalError", "Unsupported runtime parameter '-pp'"));
    EXPECT_TRUE(LoadPath().empty());
    EXPECT_TRUE(Server::offline); // processing went on
    // Each of the three unknown words prints the usage text, which has 10 line ends: a blank line,
    // the usage line and eight options.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 3 * 10);
}

TEST_F(CommandLineTest, ATrailingOptionWaitsForNothing)
{
    Words({"-p"});
    // The option stays open, without a fault and with the default port in place.
    EXPECT_EQ(ParameterConfig::state, 1);
    EXPECT_EQ(Server::basePort, 10247);
}

TEST_F(CommandLineTest, UsageText)
{
    // The usage line prints this name, so it is fixed before the exact comparison. Adding an
    // option line changes this text and the count of 10 in the test of unknown words.
    Server::programName = "server";
    testing::internal::CaptureStdout();
    Server::PrintUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n"
              "usage: server ...\n"
              "  --load/-l [filename]\tload savegame\n"
              "  --loadAuto/-a [number]\tload auto-savegame. number=0 => most recent\n"
              "  --offline/-o \tstart offline\n"
              "  --port/-p [basePort]\tuse a non-default base port (10247 is default)\n"
              "  --noRemote/-r \tdisable remote control service\n"
              "  --rv4\tStart remote control service using IPv4\n"
              "  --test/-t \trun self-tests, then quit\n"
              "  --world/-w [worldID] \tuse custom world ID, and start empty\n");
}

TEST(CommandLineDeathTest, HelpExitsWithZero)
{
    // The statement runs in a child process, so the exit does not end the test run.
    EXPECT_EXIT(ParameterConfig::Process("--help"), testing::ExitedWithCode(0), "");
}

} // namespace
