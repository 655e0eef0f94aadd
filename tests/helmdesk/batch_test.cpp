// batch_test.cpp - the built console in batch mode against the scripted service on loopback:
// what it prints, what it sends and how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/emulation.h"
#include "tests/support/helmdesk/consoleProcess.h"
#include "tests/support/helmdesk/remoteControlStandIn.h"

namespace {

using HelmdeskTest::BatchProcess;
using HelmdeskTest::BatchResult;
using HelmdeskTest::RemoteControlStandIn;
using HelmdeskTest::RunBatch;
using Received = RemoteControlStandIn::Received;

/// A free loopback port: one the system handed out and that nothing listens on any more.
std::uint16_t UnusedPort()
{
    RemoteControlStandIn probe(0);
    EXPECT_TRUE(probe.Start());
    const std::uint16_t port = probe.Port();
    probe.Stop();
    return port;
}

// Each test gets its own service and runs once with parameter 1 (IPv6) and once with 0 (IPv4), so
// the expectations must hold for both families.
class BatchRun : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // A service that did not start has no usable base port, so the assertion ends the test
        // here. The focus set next is what the console prints as "=world/north" at the start of
        // its output.
        ASSERT_TRUE(service.Start());
        service.SetFocus("world/north");
    }
    std::vector<std::string> Args(std::vector<std::string> command) const
    {
        // The option pair has to come first: once a command word is read, a later -p is taken as
        // part of the command.
        std::vector<std::string> args{"-p", std::to_string(service.BasePort())};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    RemoteControlStandIn service{GetParam()};
};

TEST_P(BatchRun, PrintsEveryReplyInOrderAndFailsOnAnErrorText)
{
    // Each scripted reply is a channel and a text. Channel 4 is printed with "+", channel 2 with
    // "-" and channel 3 with "=". One text on channel 2 is enough for status 1, although the other
    // replies are printed as usual.
    service.Script("ls /", {{{4, "line"}, {2, "err"}}});
    const BatchResult r = RunBatch(Args({"ls", "/"}));
    EXPECT_EQ(r.output, "Parameters: Base port redefined as " + std::to_string(service.BasePort()) +
                            "\n\n=world/north\n+line\n-err\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(service.ReceivedSoFar(), (std::vector<Received>{{0, "ls /"}}));
}

TEST_P(BatchRun, SucceedsWhenTheCommandIsHandledWithoutError)
{
    // The reply on channel 3 is a new path, so it appears with the same "=" prefix as the first
    // focus.
    service.Script("cd south", {{{4, "moved"}, {3, "world/south"}}});
    const BatchResult r = RunBatch(Args({"cd", "south"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("\n\n=world/north\n+moved\n=world/south\n"), std::string::npos) << r.output;
}

TEST_P(BatchRun, FailsWhenTheServiceClosesBeforeTheCommandIsDone)
{
    // The two flags after the replies leave the command without its end and close the connection.
    // The text "bye" alone therefore does not count as success.
    service.Script("quit", {{{4, "bye"}}, false, true});
    const BatchResult r = RunBatch(Args({"quit"}));
    EXPECT_EQ(r.status, 1);
}

TEST_P(BatchRun, ACommandWithALeadingBlankIsSentAsItStands)
{
    // The script is keyed by the text as the service receives it. The option -c leaves a blank in
    // front of the first word, so "-c ls" travels as " ls".
    service.Script(" ls", {{{4, "ok"}}});
    const BatchResult r = RunBatch(Args({"-c", "ls"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service.ReceivedSoFar(), (std::vector<Received>{{0, " ls"}}));
}

TEST_P(BatchRun, RefusesAnOverlongCommandWithoutConnecting)
{
    const BatchResult r = RunBatch(Args({std::string(2000, 'a')}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "Line too long (2000 characters, at most 1024)\n");
    EXPECT_EQ(service.Connections(), 0u);
    EXPECT_TRUE(service.ReceivedSoFar().empty());
}

TEST_P(BatchRun, ExitEndsAtOnceWithoutSending)
{
    // The word is handled by the console itself, so it succeeds without a connection.
    const BatchResult r = RunBatch(Args({"exit"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service.Connections(), 0u);
}

TEST_P(BatchRun, ACloseSignalEndsTheWait)
{
    QV_SKIP_WHEN_EMULATED(TestSupport::processSignalReason);
    service.Script("hang", {{}, false});
    BatchProcess process(Args({"hang"}));
    ASSERT_TRUE(process.Started());
    // The signal may only follow once the service holds the command. Sent earlier, it could hit
    // the process during its start instead of during its wait for the answer.
    ASSERT_TRUE(service.WaitForReceived(1));
    process.Signal(SIGINT);
    const BatchResult r = process.Wait();
    EXPECT_EQ(r.status, 1);
}

TEST_P(BatchRun, OddPackagesCostOneLineAndTheConnectionStays)
{
    // a text on a channel nobody receives, a text outside the alphabet, then the answer
    service.Script("odd", {{{9, "abc"}, {4, "\x01", true}, {4, "fine"}}});
    const BatchResult r = RunBatch(Args({"odd"}));
    EXPECT_EQ(r.status, 0);
    // The size is that of the text "abc", 3 bytes. The search starts at the colon because the
    // peer's address stands in front of it.
    EXPECT_NE(r.output.find(": Ignoring package of size 3 on channel 9\n"), std::string::npos) << r.output;
    // The good reply directly after the failure line shows that the connection outlived both odd
    // packages.
    EXPECT_NE(r.output.find(": Deserialization failed on channel 4\n+fine\n"), std::string::npos) << r.output;
}

TEST_P(BatchRun, TheSevenLettersTravelAsSingleBytesAndShowAsUtf8)
{
    // The arguments are UTF-8, two bytes for each of these letters, but the service sees one byte:
    // C3 A4 becomes E4 and C3 9F becomes DF. Replies take the way back, so D6 is printed as C3 96.
    service.Script("say \xE4\xDF", {{{4, "\xD6l"}}});
    const BatchResult r = RunBatch(Args({"say", "\xC3\xA4\xC3\x9F"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(service.ReceivedSoFar(), (std::vector<Received>{{0, "say \xE4\xDF"}}));
    EXPECT_NE(r.output.find("+\xC3\x96l\n"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Families, BatchRun, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? std::string("IPv6") : std::string("IPv4"); });

TEST(BatchRunWithoutService, FailsWithOnlyTheEmptyLine)
{
    // The console connects to its base port plus 3. Passing the free port minus 3 makes it try
    // exactly the port on which nothing listens.
    const std::uint16_t port = UnusedPort();
    const BatchResult none = RunBatch({"-p", std::to_string(port - 3), "ls"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "Parameters: Base port redefined as " + std::to_string(port - 3) + "\n\n");
}

TEST(BatchRunWithoutService, ABasePortWithoutServicePortIsRefused)
{
    // 65534 + 3 = 65537 does not fit into 16 bits. The option itself is accepted and reported, and
    // the run is refused afterwards, before the empty line that other runs print.
    const BatchResult r = RunBatch({"-p", "65534", "ls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Parameters: Base port redefined as 65534\n");
    EXPECT_NE(r.error.find("Base port 65534"), std::string::npos) << r.error;
}

TEST(BatchRunWithoutService, CommandOptionAloneEndsAtOnce)
{
    // The option switches to batch mode, but no command follows, so there is nothing to send and
    // the run counts as a success.
    const BatchResult r = RunBatch({"-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(BatchRunWithoutService, HelpPrintsTheUsageAndGoesOn)
{
    // Help does not end the program or leave interactive mode. The -c after it makes this a batch
    // run with an empty command, which ends at once.
    const BatchResult r = RunBatch({"--help", "-c"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(r.output.rfind("usage: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(" [no parameters]\tStart in interactive mode\n"), std::string::npos);
}

} // namespace
