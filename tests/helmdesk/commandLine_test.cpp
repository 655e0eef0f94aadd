// commandLine_test.cpp - the console's arguments: mode, base port, batch command and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helmdesk/commandLine.h"
#include "helmdesk/editor.h"
#include "tests/helmdesk/fakes.h"

namespace {

using namespace Helmdesk;

// One row: the arguments in order, the state expected after the last of them, and the texts
// expected on the normal and on the error output.
struct ParseCase {
    std::vector<std::string> arguments;
    bool interactive;
    std::uint16_t basePort;
    std::string batchCommand;
    std::string output;
    std::string error;
};

// Compared as a whole with what -h prints, so tabs and line ends count too.
const std::string usage = "usage: helmdesk [-p basePort] [[-c] command(s)]\n"
                          " -p/--port [port]\tUse a non-default base port\n"
                          " -c/--command [cmd]\tExecute command\n"
                          " *\t\tExecute command\n"
                          " [no parameters]\tStart in interactive mode\n";

class ParseCommandLineTable : public ::testing::TestWithParam<ParseCase> {};

// The parser takes one argument per call and keeps its place in the state between calls. That is
// how "-p" can wait for its number in the next call, and why one state must serve the whole row.
TEST_P(ParseCommandLineTable, GivesModePortCommandAndMessages)
{
    const ParseCase& c = GetParam();
    HelmdeskTest::RecordingScreen screen;
    // The editor has no callbacks because no key is pressed; it only carries the parser's messages
    // to the screen.
    LineEditor editor(screen, {}, {});
    CommandLine state;
    state.programName = "helmdesk";
    for (const std::string& a : c.arguments)
        ParseCommandLine(state, a, [&](const std::string& text) { editor.PrintAbovePrompt(text); }, screen);
    EXPECT_EQ(state.interactive, c.interactive);
    EXPECT_EQ(state.basePort, c.basePort);
    EXPECT_EQ(state.batchCommand, c.batchCommand);
    EXPECT_EQ(screen.Take(), c.output);
    EXPECT_EQ(screen.TakeError(), c.error);
}

// Options count only before the first command word: "-x ls -x" reports the first -x and keeps the
// second in the command. Port numbers may be hexadecimal, so 0x2800 gives 10240. A number that
// does not fit, such as 65536, leaves the default 10247 in place and parsing goes on. An option
// still waiting for its value at the end, as in "-p" alone, gives no message.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTable,
    ::testing::Values(
        ParseCase{{}, true, 10247, "", "", ""},
        ParseCase{{"ls", "/"}, false, 10247, "ls /", "", ""},
        ParseCase{{"-c", "ls"}, false, 10247, " ls", "", ""},
        ParseCase{{"--command", "ls", "/"}, false, 10247, " ls /", "", ""},
        ParseCase{{"ls", "-p", "5"}, false, 10247, "ls -p 5", "", ""},
        ParseCase{{"-p", "0x2800", "ls"}, false, 10240, "ls", "Parameters: Base port redefined as 10240\n", ""},
        ParseCase{{"--port", "9000"}, true, 9000, "", "Parameters: Base port redefined as 9000\n", ""},
        ParseCase{{"-p", "65536", "ls"}, false, 10247, "ls",
                  "Parameters: Unable to convert '65536' to a valid port number\n", ""},
        ParseCase{{"-p", "-1"}, true, 10247, "", "Parameters: Unable to convert '-1' to a valid port number\n", ""},
        ParseCase{{"-p"}, true, 10247, "", "", ""},
        ParseCase{{"-c"}, false, 10247, "", "", ""},
        ParseCase{{"-h"}, true, 10247, "", usage, ""},
        ParseCase{{"-x"}, true, 10247, "", "", "Unsupported parameter: -x\n"},
        ParseCase{{"-x", "ls", "-x"}, false, 10247, "ls -x", "", "Unsupported parameter: -x\n"},
        ParseCase{{"-p", "65534", "ls"}, false, 65534, "ls", "Parameters: Base port redefined as 65534\n", ""}));

// The sum must stay within 16 bits: 65532 + 3 = 65535 is the last that fits. From 65533 on there
// is no result, where plain 16-bit arithmetic would wrap round to 0.
TEST(ServicePort, IsTheBasePortPlusThreeWhileItFits)
{
    EXPECT_EQ(ServicePort(10247), std::optional<std::uint16_t>(10250));
    EXPECT_EQ(ServicePort(0x2800), std::optional<std::uint16_t>(10243));
    EXPECT_EQ(ServicePort(65532), std::optional<std::uint16_t>(65535));
    for (std::uint16_t base : {65533, 65534, 65535})
        EXPECT_FALSE(ServicePort(base).has_value()) << base;
}

// An empty result means the line may be sent. The limit is inclusive, 1024 passes and 1025 does
// not, and a tab is allowed while other control characters are not. UTF-8 is refused at its first
// byte, so arguments must go through ArgumentToAlphabet before this check.
TEST(LineProblem, RefusesWhatTheNetworkCannotCarry)
{
    EXPECT_EQ(LineProblem(""), "");
    EXPECT_EQ(LineProblem(std::string(1024, 'a')), "");
    EXPECT_EQ(LineProblem("set a\tb\xE4\xDF"), "");
    EXPECT_EQ(LineProblem(std::string(1025, 'a')), "Line too long (1025 characters, at most 1024)");
    EXPECT_EQ(LineProblem("ls\x01"), "Invalid character 0x01 in line");
    EXPECT_EQ(LineProblem("a\rb"), "Invalid character 0x0D in line");
    EXPECT_EQ(LineProblem("\xC3\xA4"), "Invalid character 0xC3 in line");
}

// Only the seven known two-byte sequences are replaced. Other sequences, and one cut off after its
// first byte, stay unchanged, which leaves it to LineProblem to refuse them.
TEST(ArgumentToAlphabet, TurnsTheSevenLettersIntoTheirBytes)
{
    EXPECT_EQ(ArgumentToAlphabet("say \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F"),
              "say \xE4\xF6\xFC\xC4\xD6\xDC\xDF");
    EXPECT_EQ(ArgumentToAlphabet("\xC3\xA9"), "\xC3\xA9"); // e acute is no letter of the alphabet
    EXPECT_EQ(ArgumentToAlphabet("\xE2\x82\xAC x"), "\xE2\x82\xAC x");
    EXPECT_EQ(ArgumentToAlphabet("\xC3"), "\xC3");
}

} // namespace
