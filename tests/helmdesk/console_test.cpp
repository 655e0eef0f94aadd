// console_test.cpp - lines, replies and connection events of the console over a recording link.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helmdesk/console.h"
#include "include/net/dispatcher.h"
#include "tests/helmdesk/fakes.h"
#include "tests/support/helmdesk/remoteControlStandIn.h"

namespace {

using namespace Helmdesk;
using HelmdeskTest::CountingCompletion;
using HelmdeskTest::RecordingLink;
using HelmdeskTest::RecordingScreen;
using Sent = std::vector<std::pair<std::uint32_t, std::string>>;

// Data and size are passed together, so the length comes from the string and not from a search for
// a terminating zero.
RemoteText Net(const std::string& text)
{
    return RemoteText(StringTemplate<char>(text.data(), text.size()));
}

// Editor and console refer to each other: the editor's callbacks call the console, and the console
// is built with the editor. This works because the callbacks only capture the fixture and are not
// run before a test presses a key, when both exist.
class ConsoleFixture : public ::testing::Test {
protected:
    explicit ConsoleFixture(bool interactive = true)
        : editor(screen, [this](const std::string& line) { console.ExecuteLine(line); }, [this] { console.RequestCompletion(); }),
          console(interactive, editor, screen, link, done)
    {
    }

    // Members are built in the order of declaration. Screen, link and completion must stay above
    // the editor, and the editor above the console, because the later ones are constructed from
    // the earlier ones.
    RecordingScreen screen{79};
    RecordingLink link;
    CountingCompletion done;
    LineEditor editor;
    Console console;
};

class InteractiveConsole : public ConsoleFixture {};

// No connection event is needed here: whether a line can go out is decided by the state of the
// link. Commands travel on channel 0.
TEST_F(InteractiveConsole, SendsAnEnteredLineWhenConnected)
{
    link.open = true;
    console.ExecuteLine("ls /");
    EXPECT_EQ(link.Sent(), (Sent{{0, "ls /"}}));
    EXPECT_EQ(editor.History(), std::vector<std::string>{"ls /"});
}

// In interactive mode the line is dropped and not queued, unlike in batch mode. The history entry
// lets the user fetch it again once the connection stands.
TEST_F(InteractiveConsole, RefusesALineWhileDisconnectedButKeepsItInTheHistory)
{
    console.ExecuteLine("ls");
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_EQ(screen.Take(), "Unable to execute command. Not connected\n");
    EXPECT_EQ(editor.History(), std::vector<std::string>{"ls"});
}

// The word is caught before sending and before the history, even with an open link. It only sets
// the flag for whoever runs the console.
TEST_F(InteractiveConsole, ExitEndsWithoutSendingOrRecording)
{
    link.open = true;
    console.ExecuteLine("exit");
    EXPECT_TRUE(console.exitRequested.load());
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_TRUE(editor.History().empty());
}

TEST_F(InteractiveConsole, RefusesLinesTheNetworkCannotCarry)
{
    link.open = true;
    console.ExecuteLine(std::string(1025, 'x'));
    console.ExecuteLine("a\x01");
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_EQ(screen.Take(), "Line too long (1025 characters, at most 1024)\nInvalid character 0x01 in line\n");
}

// Key 9 is the tab. It reaches RequestCompletion through the editor's callback, which sends the
// current input on channel 1 rather than 0. The reply then replaces the whole input line, so "se"
// becomes "set" and is not extended by it.
TEST_F(InteractiveConsole, CompletionSendsTheInputLineAndTheReplyReplacesIt)
{
    link.open = true;
    editor.SetInputLine("se");
    editor.HandleKey(9);
    EXPECT_EQ(link.Sent(), (Sent{{1, "se"}}));
    console.OnCompletion(Net("set"));
    EXPECT_EQ(editor.InputLine(), "set");
    link.open = false;
    editor.HandleKey(9);
    EXPECT_EQ(link.Sent().size(), 1u); // nothing while disconnected
}

// The folder to go back to is the one known when an attempt starts. The new service may report its
// own path before the established event, as the empty path does here, so using the latest path at
// that event would lose "world/north". Without a marked start, as in the first connection, nothing
// is sent.
TEST_F(InteractiveConsole, RestoresTheFolderOnANewConnection)
{
    link.open = true;
    // the first connection's own path may come before its established event: nothing to restore
    console.OnPromptPath(Net("world"));
    console.OnConnectionEvent(TCP::ConnectionEstablished, "localhost:10250");
    EXPECT_TRUE(link.Sent().empty());
    console.OnPromptPath(Net("world/north"));
    console.OnConnectionEvent(TCP::ConnectionLost, "localhost:10250");
    console.MarkConnectionStart(); // the next attempt
    console.OnPromptPath(Net(""));  // the restarted service's focus, again before the event
    console.OnConnectionEvent(TCP::ConnectionEstablished, "localhost:10250");
    EXPECT_EQ(link.Sent(), (Sent{{0, "cd world/north"}}));
    EXPECT_NE(screen.Take().find("Connection established to localhost:10250 after "), std::string::npos);
}

// The restore line is "cd " plus the path: 3 + 1022 = 1025 characters, one over the limit. The
// path alone would pass, so the check has to cover the finished line.
TEST_F(InteractiveConsole, DoesNotSendARestoreLineThatWouldBeTooLong)
{
    link.open = true;
    console.OnPromptPath(Net(std::string(1022, 'p')));
    console.MarkConnectionStart();
    // Drops what was written so far, so that the search below sees only the output of the event.
    screen.Take();
    console.OnConnectionEvent(TCP::ConnectionEstablished, "localhost:10250");
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_NE(screen.Take().find("Folder not restored: Line too long (1025 characters, at most 1024)"), std::string::npos);
}

// Interactive mode marks errors with "ERROR: " where batch mode uses "-". Signal 5, which ends a
// batch command, prints nothing here and does not complete anything.
TEST_F(InteractiveConsole, PrintsRepliesAndFailuresAboveThePrompt)
{
    console.OnOutputText(Net("line"));
    console.OnErrorText(Net("bad"));
    console.OnUnhandledPackage(9, 12, "localhost:10250");
    console.OnDeserializationFailed(4, "localhost:10250");
    console.OnSignal(5);
    EXPECT_EQ(screen.Take(), "line\nERROR: bad\nlocalhost:10250: Ignoring package of size 12 on channel 9\n"
                             "localhost:10250: Deserialization failed on channel 4\n");
    EXPECT_EQ(done.count.load(), 0);
}

// A failed connection starts the retries, and a second failure must not start them twice. The wait
// for two attempts proves that they repeat.
TEST_F(InteractiveConsole, ReconnectsAboutOnceASecondUntilShutDown)
{
    console.OnConnectionEvent(TCP::ConnectionFailed, "<No Address>");
    console.OnConnectionEvent(TCP::ConnectionFailed, "<No Address>"); // still one thread
    EXPECT_EQ(screen.Take(), "<No Address>: Event::ConnectionFailed\n<No Address>: Event::ConnectionFailed\n");
    ASSERT_TRUE(HelmdeskTest::WaitUntil([&] { return link.attempts.load() >= 2; }, 5000));
    console.Shutdown();
    // Read only after Shutdown, so an attempt made while it was under way is already counted.
    const int attempts = link.attempts.load();
    console.OnConnectionEvent(TCP::ConnectionLost, "localhost:10250"); // no new thread after the shutdown
    // Longer than the interval of about one second, so a thread still running would show itself by
    // another attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(link.attempts.load(), attempts);
}

// The same fixture with interactive mode off, which changes how lines are kept, how replies are
// printed and when the completion is signalled.
class BatchConsole : public ConsoleFixture {
protected:
    BatchConsole() : ConsoleFixture(false) {}
};

// The command is given before the link is open. It is held without a message and goes out with the
// established event.
TEST_F(BatchConsole, QueuesTheCommandUntilTheConnectionStands)
{
    console.ExecuteLine("ls");
    EXPECT_TRUE(link.Sent().empty());
    link.open = true;
    console.OnConnectionEvent(TCP::ConnectionEstablished, "localhost:10250");
    EXPECT_EQ(link.Sent(), (Sent{{0, "ls"}}));
    EXPECT_EQ(screen.Take(), ""); // batch mode tells nothing of the connection
}

TEST_F(BatchConsole, PrintsEachReplyWithItsPrefix)
{
    console.OnPromptPath(Net("w"));
    console.OnOutputText(Net("line"));
    console.OnErrorText(Net("err"));
    EXPECT_EQ(screen.Take(), "=w\n+line\n-err\n");
}

// A row is a sequence of events after the command was sent, with the exit code they must lead to.
// The name becomes part of the test's name.
struct OutcomeCase {
    const char* name;
    std::vector<int> steps; ///< 2 error text, 5 signal 5, 1/3/4 connection events, 0 close signal
    int exitCode;
};

class BatchOutcome : public ConsoleFixture, public ::testing::WithParamInterface<OutcomeCase> {
protected:
    BatchOutcome() : ConsoleFixture(false) {}
};

// Signal 5 reports the command as handled and settles the result. Steps {5, 3} give 0, since a
// close after it no longer matters, while {3} alone gives 1. An error text is remembered: {2, 5}
// gives 1 although the command was handled.
TEST_P(BatchOutcome, EndsWithTheRightStatus)
{
    link.open = true;
    console.ExecuteLine("ls");
    for (int step : GetParam().steps) {
        if (step == 2)
            console.OnErrorText(Net("err"));
        else if (step == 5)
            console.OnSignal(5);
        else if (step == 0)
            EXPECT_TRUE(console.OnConsoleCtrl(0));
        else
            console.OnConnectionEvent(static_cast<std::uint32_t>(step), "localhost:1");
    }
    // At least one and not exactly one, because a row may hold more than one event that ends the
    // wait.
    EXPECT_GE(done.count.load(), 1);
    EXPECT_EQ(console.BatchExitCode(), GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Steps, BatchOutcome,
                         ::testing::Values(OutcomeCase{"Handled", {5}, 0}, OutcomeCase{"HandledThenClosed", {5, 3}, 0},
                                           OutcomeCase{"ErrorText", {2, 5}, 1}, OutcomeCase{"NoService", {1}, 1},
                                           OutcomeCase{"ClosedFirst", {3}, 1}, OutcomeCase{"LostFirst", {4}, 1},
                                           OutcomeCase{"CloseSignal", {0}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only code 0 is claimed by returning true. For the other codes the false result leaves the event
// to others, and the batch goes on waiting.
TEST_F(BatchConsole, OtherControlEventsAreLeftAlone)
{
    EXPECT_FALSE(console.OnConsoleCtrl(1));
    EXPECT_FALSE(console.OnConsoleCtrl(5));
    EXPECT_EQ(done.count.load(), 0);
}

// No reply can follow a line that was never sent, so the refusal itself must signal completion or
// the wait would not end. In batch mode the text goes to the error output, in interactive mode to
// the normal one.
TEST_F(BatchConsole, ARefusedLineEndsTheBatchWithFailure)
{
    link.open = true;
    console.ExecuteLine(std::string(2000, 'a'));
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_EQ(screen.TakeError(), "Line too long (2000 characters, at most 1024)\n");
    EXPECT_EQ(done.count.load(), 1);
    EXPECT_EQ(console.BatchExitCode(), 1);
}

} // namespace
