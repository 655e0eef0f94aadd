// interactive_test.cpp - the built console on a pseudo-terminal, typed into and read as a person
// at a terminal would, against the scripted service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/helmdesk/consoleProcess.h"
#include "tests/support/emulation.h"
#include "tests/support/helmdesk/remoteControlStandIn.h"

namespace {

using HelmdeskTest::RemoteControlStandIn;
using HelmdeskTest::TerminalProcess;
using Received = RemoteControlStandIn::Received;

// The usual escape sequences of the cursor keys. Terminals in application cursor mode send ESC O A
// instead of ESC [ A, and the history test types that form by hand.
const std::string upArrow = "\x1b[A", downArrow = "\x1b[B";

// Each test gets its own service and its own console process. SetUp returns once the first prompt
// is on the screen, so a test can type at once and expect its keys to follow "world>".
class Interactive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service must listen and have its focus set before the console starts, or the first
        // prompt would not read "world>". A failed ASSERT here makes GoogleTest skip the test
        // body.
        ASSERT_TRUE(service.Start());
        service.SetFocus("world");
        console = std::make_unique<TerminalProcess>(std::vector<std::string>{"-p", std::to_string(service.BasePort())});
        ASSERT_TRUE(console->Started());
        ASSERT_TRUE(console->WaitForOutput("Connection established to localhost:" + std::to_string(service.Port())))
            << console->Output();
        ASSERT_TRUE(console->WaitForOutput("world>")) << console->Output();
    }
    /// Types keys and waits until the service has received count lines in all.
    std::vector<Received> TypeAndReceive(const std::string& keys, std::size_t count)
    {
        console->Type(keys);
        // The count is a running total since the service was made, not the number of new lines, so
        // later calls in one test pass 2, 3 and so on. EXPECT is used because ASSERT cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(service.WaitForReceived(count)) << console->Output();
        return service.ReceivedSoFar();
    }

    // Declared before the console, so it is destroyed after it and outlives the process that talks
    // to it.
    RemoteControlStandIn service{1};
    std::unique_ptr<TerminalProcess> console;
};

TEST_F(Interactive, EnterSendsTheLine)
{
    EXPECT_EQ(TypeAndReceive("ls\r", 1), (std::vector<Received>{{0, "ls"}}));
    EXPECT_TRUE(console->WaitForOutput("ERROR: Unknown command 'ls'")) << console->Output();
}

TEST_F(Interactive, ArrowsWalkTheHistory)
{
    TypeAndReceive("ls\r", 1);
    EXPECT_EQ(TypeAndReceive(upArrow + "\r", 2).back(), (Received{0, "ls"}));
    // Up recalls "ls", and down steps past the newest entry back to an empty line. Enter on an
    // empty line is still sent, which is why an empty text is expected.
    EXPECT_EQ(TypeAndReceive("\x1bOA" + downArrow + "\r", 3).back(), (Received{0, ""}));
}

TEST_F(Interactive, ARepeatedLineMovesToTheEndOfTheHistory)
{
    // After a, b, a the history holds b, a. Had the first "a" stayed, two steps up in the last
    // check would find "a" again instead of "b".
    TypeAndReceive("a\rb\ra\r", 3);
    EXPECT_EQ(TypeAndReceive(upArrow + "\r", 4).back(), (Received{0, "a"}));
    EXPECT_EQ(TypeAndReceive(upArrow + upArrow + "\r", 5).back(), (Received{0, "b"}));
}

TEST_F(Interactive, BackspaceErasesTheLastCharacter)
{
    // Backspace arrives from a terminal as 0x7F. The console answers with a step back, a blank
    // over the character and another step back, since \b alone moves the cursor without erasing.
    console->Type("ab\x7f");
    EXPECT_TRUE(console->WaitForOutput("world>ab\b \b")) << console->Output();
    EXPECT_EQ(TypeAndReceive("\r", 1).back(), (Received{0, "a"}));
}

TEST_F(Interactive, TabAsksTheServiceAndItsAnswerReplacesTheLine)
{
    // The first answer offers two words and gives the text back unchanged, so the line stays "li"
    // and the words are listed, closed by "--". The second offers none and replaces "lis" by
    // "list". Requests for completion travel on channel 1, entered lines on channel 0.
    service.Completion("li", {"list", "link"}, "li");
    service.Completion("lis", {}, "list");
    EXPECT_EQ(TypeAndReceive("li\t", 1).back(), (Received{1, "li"}));
    EXPECT_TRUE(console->WaitForOutput("list\r\n")) << console->Output();
    EXPECT_TRUE(console->WaitForOutput("--\r\n")) << console->Output();
    EXPECT_EQ(TypeAndReceive("s\t", 2).back(), (Received{1, "lis"}));
    EXPECT_TRUE(console->WaitForOutput("world>list")) << console->Output();
    EXPECT_EQ(TypeAndReceive("\r", 3).back(), (Received{0, "list"}));
}

TEST_F(Interactive, AServerLineIsPrintedAboveTheHalfTypedLine)
{
    console->Type("ab");
    // Waiting for the echo makes sure the line is half typed before the news arrives. The console
    // then blanks the eight characters of "world>ab", prints the news and draws prompt and text
    // again.
    ASSERT_TRUE(console->WaitForOutput("world>ab"));
    service.SendToAll(4, "news");
    EXPECT_TRUE(console->WaitForOutput("\r        \rnews\r\nworld>ab")) << console->Output();
    EXPECT_EQ(TypeAndReceive("\r", 1).back(), (Received{0, "ab"}));
}

TEST_F(Interactive, ALongPathShowsItsLastThirtyCharacters)
{
    // The path has 40 characters, so the prompt starts at index 10, the letter a. The carriage
    // return in the expected text shows that nothing is printed before it.
    const std::string path = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    service.SendToAll(3, path);
    EXPECT_TRUE(console->WaitForOutput("\r" + path.substr(10) + ">")) << console->Output();
}

TEST_F(Interactive, AnUnchangedPathDoesNotRedraw)
{
    // A missing redraw cannot be waited for, so a marker line is sent after the repeated path.
    // Once it shows, the path has been handled too, and the output since offset must hold the
    // marker's own redraw and nothing more.
    const std::size_t offset = console->Output().size();
    service.SendToAll(3, "world");
    service.SendToAll(4, "marker");
    ASSERT_TRUE(console->WaitForOutput("marker\r\nworld>"));
    EXPECT_EQ(console->OutputFrom(offset), "\r      \rmarker\r\nworld>");
}

TEST_F(Interactive, AfterTheServiceRestartsTheFolderIsRestoredFirst)
{
    TypeAndReceive("cd deep\r", 1);
    ASSERT_TRUE(console->WaitForOutput("deep>"));
    // Read before Stop, because the console keeps trying the same port and the service has to come
    // back on it.
    const std::uint16_t port = service.Port();
    service.Stop();
    ASSERT_TRUE(console->WaitForOutput("Event::Connection")) << console->Output();
    ASSERT_TRUE(service.Start(port));
    ASSERT_TRUE(service.WaitForConnections(2, 8000)) << console->Output();
    EXPECT_EQ(TypeAndReceive("", 2).back(), (Received{0, "cd deep"}));
    EXPECT_EQ(TypeAndReceive("ls\r", 3).back(), (Received{0, "ls"}));
}

TEST_F(Interactive, ACloseSignalEndsWithZeroAndTheTerminalAsItWas)
{
    QV_SKIP_WHEN_EMULATED(TestSupport::processSignalReason);
    // Without this check the comparison at the end would also pass if the console had never
    // changed the terminal.
    EXPECT_FALSE(HelmdeskTest::SameSettings(console->Settings(), console->SettingsBefore())); // raw mode is on
    console->Signal(SIGINT);
    EXPECT_EQ(console->WaitForExit(), 0);
    EXPECT_TRUE(HelmdeskTest::SameSettings(console->Settings(), console->SettingsBefore()));
}

TEST_F(Interactive, CtrlCEndsWithZeroAndTheTerminalAsItWas)
{
    QV_SKIP_WHEN_EMULATED(TestSupport::processSignalReason); // the terminal sends the interrupt signal
    console->Type("ab\x03");
    EXPECT_EQ(console->WaitForExit(), 0);
    EXPECT_TRUE(service.ReceivedSoFar().empty());
    EXPECT_TRUE(HelmdeskTest::SameSettings(console->Settings(), console->SettingsBefore()));
}

TEST_F(Interactive, ExitEndsWithZeroAndSendsNothing)
{
    console->Type("exit\r");
    EXPECT_EQ(console->WaitForExit(), 0);
    EXPECT_TRUE(service.ReceivedSoFar().empty());
    EXPECT_TRUE(HelmdeskTest::SameSettings(console->Settings(), console->SettingsBefore()));
}

TEST(InteractiveWithoutTerminal, TakesLinesFromItsInputAndEndsWithIt)
{
    RemoteControlStandIn service(0);
    ASSERT_TRUE(service.Start());
    // standard input is empty (/dev/null): nothing to send, the end of the input ends the console
    const HelmdeskTest::BatchResult r = HelmdeskTest::RunBatch({"-p", std::to_string(service.BasePort())});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(service.ReceivedSoFar().empty());
}

TEST(InteractiveWithoutService, RetriesAboutOnceASecondAndRefusesLines)
{
    // The probe finds a port that is free and gives it up again, so that nobody answers there. The
    // console takes a base port, hence port - 3, to make its attempts go to the freed one.
    RemoteControlStandIn probe(0);
    ASSERT_TRUE(probe.Start());
    const std::uint16_t port = probe.Port();
    probe.Stop();
    TerminalProcess console({"-p", std::to_string(port - 3)});
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.WaitForOutput(">"));
    console.Type("ls\r");
    EXPECT_TRUE(console.WaitForOutput("Unable to execute command. Not connected")) << console.Output();
    // At about one attempt a second, 2.6 seconds give around three failures. The bounds of 2 and 5
    // leave room for a slow machine but still catch a loop that retries without a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const std::string out = console.Output();
    std::size_t failures = 0;
    for (std::size_t at = out.find("Event::ConnectionFailed"); at != std::string::npos;
         at = out.find("Event::ConnectionFailed", at + 1))
        ++failures;
    EXPECT_GE(failures, 2u) << out;
    EXPECT_LE(failures, 5u) << out;
    // the refused line is still in the history
    console.Type(upArrow);
    // Recalling the line leaves "ls" in the input, so the emulated branch erases two characters
    // before it types exit. Its literal is split because the e of exit would otherwise be read as
    // a further digit of the hex escape.
    EXPECT_TRUE(console.WaitForOutput(">ls")) << console.Output();
    // under emulation the signal may never reach the key loop (processSignalReason): the line ends it
    if (TestSupport::Emulated())
        console.Type("\x7f\x7f" "exit\r");
    else
        console.Signal(SIGTERM);
    EXPECT_EQ(console.WaitForExit(), 0);
}

} // namespace
