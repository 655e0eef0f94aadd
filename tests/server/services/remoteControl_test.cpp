// remoteControl_test.cpp - the remote-control service in this process on a loopback port, driven
// by scripted consoles over its real TCP server, its dispatcher resolved here as the main loop
// does, on a small interpreter tree with a throwing command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/net/server.h"
#include "server/services/logForward.h"
#include "server/services/remoteControl.h"
#include "server/settings/startupState.h"
#include "support/remoteControl/consoleTree.h"
#include "support/remoteControl/listeners.h"
#include "support/remoteControl/scriptedConsole.h"
#include "support/server/serverFixture.h"
#include "support/session/scriptedClient.h"

// Named, so its Package alias stays out of the batch that compiles it with the session tests.
namespace RemoteControlServiceTest {
namespace {

using RemoteControlTest::ScriptedConsole;
using Package = ScriptedConsole::Package;
using Packages = std::vector<Package>;
using Logging::Severity;

Package Signal5()
{
    return {5, "", true};
}

/// A loopback port of the family that nothing listens on (the system handed it out a moment ago).
std::uint16_t FreePort(int family)
{
    TCP::Server probe;
    std::uint16_t port = 0;
    EXPECT_TRUE(probe.StartService(0, family, true, &port));
    probe.EndService();
    return port;
}

/// One pass of what the main loop does for the service.
void Pump()
{
    RemoteControl::server().Resolve();
    Server::ForwardQueuedLogLines();
}

bool PumpUntil(const std::function<bool()>& pred, int ms = 3000)
{
    return SessionTest::WaitUntil(pred, ms, &Pump);
}

void PumpFor(int ms)
{
    SessionTest::WaitUntil([] { return false; }, ms, &Pump);
}

/// What the console holds once count packages arrived, pumped for (a bound against a hang: a
/// sanitizer build on a loaded machine may take far longer than a moment to deliver them), then
/// 80 ms more, in which one too many would show.
Packages TakeOnce(ScriptedConsole& c, std::size_t count)
{
    EXPECT_TRUE(PumpUntil([&] { return c.Count() >= count; }, 20000)) << "packages: " << c.Count() << " of " << count;
    PumpFor(80);
    return c.Take();
}

class RemoteControlService : public ServerTest::ServerFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Server::SetLogBridgeOwner();
        Logging::SetForwardHook(&Server::ForwardLogLine);
        Server::remoteControlIPv6 = Family();
        port = FreePort(Family());
        // A console tries 127.0.0.1 before ::1 (the order "localhost" resolves to here): while
        // the service listens on ::1 only, another test's server on 127.0.0.1 and the same port
        // would take its consoles. The IPv4 port is held, unlistened, for the test's length.
        for (int attempt = 0; Family() == 1 && attempt < 20; ++attempt) {
            ipv4Held = RemoteControlTest::BindLoopback(static_cast<std::uint16_t>(port));
            if (ipv4Held != Platform::invalidSocket)
                break;
            port = FreePort(Family());
        }
        ASSERT_TRUE(Family() != 1 || ipv4Held != Platform::invalidSocket) << "no port free in both families";
        Server::basePort = static_cast<std::uint16_t>(port - 3);
        // The limits as TearDown leaves them: a test of the settings that ran before may have
        // left its own in the service's copies.
        RemoteControl::limits().maxConsoles.store(16);
        RemoteControl::limits().ownUserOnly.store(true);
        ASSERT_TRUE(RemoteControl::Start());
    }
    void TearDown() override
    {
        consoles.clear();
        RemoteControl::End();
        Pump();
        RemoteControl::limits().maxConsoles.store(16);
        RemoteControl::limits().ownUserOnly.store(true);
        RemoteControl::ownerLookup() = realLookup;
        Logging::SetForwardHook(nullptr);
        if (ipv4Held != Platform::invalidSocket)
            Platform::CloseSocket(ipv4Held);
        ServerFixture::TearDown();
    }
    virtual int Family() const { return 1; }
    bool Logged(const std::string& severity, const std::string& text) const
    {
        const auto texts = TextsOf(severity);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    /// A new console, connected and greeted (its focus path arrived), its packages forgotten.
    ScriptedConsole& Console()
    {
        consoles.push_back(std::make_unique<ScriptedConsole>());
        ScriptedConsole& c = *consoles.back();
        EXPECT_TRUE(c.Connect(port));
        EXPECT_TRUE(PumpUntil([&] { return c.Count() >= 1; }));
        c.Clear();
        return c;
    }
    /// Sends a line and waits for its signal 5; what arrived until then.
    static Packages Run(ScriptedConsole& c, const std::string& line)
    {
        const std::size_t before = c.Signals();
        EXPECT_TRUE(c.Command(line));
        EXPECT_TRUE(PumpUntil([&] { return c.Signals() > before; })) << line;
        return c.Take();
    }
    /// Sends a completion request and takes the count packages its answer should bring.
    static Packages Completion(ScriptedConsole& c, const std::string& line, std::size_t count)
    {
        EXPECT_TRUE(c.Complete(line));
        return TakeOnce(c, count);
    }
    static std::string Value(const char* path)
    {
        const auto variable = CLI::GetInterpreter().FindVariable(path);
        return variable ? std::string(variable->ToString().c_str()) : std::string("<none>");
    }

    /// Whether a refusal naming this text was logged (the forwarded line may come late).
    bool RefusalLogged(const std::string& part)
    {
        return PumpUntil([&] {
            for (const std::string& t : TextsOf("NonFatalError"))
                if (t.rfind("Refused remote console ", 0) == 0 && t.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    /// A console whose connection the service accepts and closes again at once (the client may
    /// see the close before its connect returns): nothing reaches it and no console is added.
    bool RefusedConsole()
    {
        ScriptedConsole c;
        const std::uint64_t before = RemoteControl::server().CountClients();
        const bool closed = !c.Connect(port) || PumpUntil([&] { return !c.IsConnected(); });
        PumpFor(50);
        return closed && c.Count() == 0 && RemoteControl::server().CountClients() == before;
    }

    const RemoteControl::OwnerLookup realLookup = RemoteControl::ownerLookup();
    RemoteControlTest::ConsoleTree tree;
    std::uint16_t port = 0;
    int ipv4Held = Platform::invalidSocket; ///< 127.0.0.1 on the port while the service is on ::1
    std::vector<std::unique_ptr<ScriptedConsole>> consoles;
};

// Tests run side by side: while the service listens on ::1, no other server may take 127.0.0.1
// on its port, which its consoles try first.
TEST_F(RemoteControlService, NoOtherServerListensOnTheServicesPortInTheOtherFamilyWhileItRuns)
{
    TCP::Server other;
    EXPECT_FALSE(other.StartService(port, 0, true, nullptr));
    other.EndService();
    ScriptedConsole& c = Console();
    EXPECT_EQ(Run(c, "cd /").back(), Signal5());
}

TEST_F(RemoteControlService, AConsoleAtTheRootIsGreetedWithAnEmptyPath)
{
    ScriptedConsole c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(PumpUntil([&] { return c.Count() >= 1; }));
    EXPECT_EQ(c.Packages(), (Packages{{3, ""}}));
}

TEST_F(RemoteControlService, ALineIsEchoedItsOutputAndFocusFollowAndSignalFiveEndsIt)
{
    ScriptedConsole& c = Console();
    EXPECT_EQ(Run(c, "cd Rules"), (Packages{{4, ">cd Rules"}, {3, "Rules"}, Signal5()}));
    EXPECT_EQ(Run(c, "roundTimer=30"), (Packages{{4, "Rules>roundTimer=30"}, {4, "roundTimer set to 30"}, Signal5()}));
    EXPECT_EQ(Value("/Rules/roundTimer"), "30");
    EXPECT_EQ(Run(c, "cd /A/B/C/D").back(), Signal5());
    EXPECT_EQ(Run(c, "ls").front(), (Package{4, "(...)/B/C/D>ls"}));
}

TEST_F(RemoteControlService, TheFirstEqualsSignMakesASetAndTheEchoShowsTheLineAsReceived)
{
    ScriptedConsole& c = Console();
    struct Case {
        const char* line;
        const char* variable;
        const char* value;
    };
    for (const Case& k : {Case{"x = 5", "x", "5"}, Case{"a=b=c", "a", "'b=c'"}, Case{"q \"1=2\"", "q", "'1 2'"}}) {
        const Packages got = Run(c, k.line);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), (Package{4, std::string(">") + k.line}));
        EXPECT_EQ(Value(k.variable), k.value) << k.line;
        for (const Package& p : got)
            EXPECT_NE(p.channel, 2u) << k.line << ": " << p;
    }
}

TEST_F(RemoteControlService, AFailedOrThrowingLineSendsItsErrorTextOnFourThenTwoThenSignalFive)
{
    ScriptedConsole& c = Console();
    const Packages failed = Run(c, "nosuch");
    ASSERT_EQ(failed.size(), 4u) << ::testing::PrintToString(failed);
    EXPECT_EQ(failed[0], (Package{4, ">nosuch"}));
    EXPECT_FALSE(failed[1].text.empty());
    EXPECT_EQ(failed[1].channel, 4u);
    EXPECT_EQ(failed[2], (Package{2, failed[1].text}));
    EXPECT_EQ(failed[3], Signal5());

    const Packages thrown = Run(c, "boom");
    ASSERT_GE(thrown.size(), 3u) << ::testing::PrintToString(thrown);
    EXPECT_EQ(thrown[thrown.size() - 2], (Package{2, "boom went off"}));
    EXPECT_EQ(thrown.back(), Signal5());
    // the service goes on
    EXPECT_EQ(Run(c, "cd Rules").back(), Signal5());
}

TEST_F(RemoteControlService, OutputTextsAreMadeValidForTheConsole)
{
    ScriptedConsole& c = Console();
    EXPECT_EQ(Run(c, "emit"), (Packages{{4, ">emit"}, {4, "a?b"}, {4, std::string(1024, 'x')}, Signal5()}));
}

TEST_F(RemoteControlService, CompletionSendsCandidatesOnlyWhenThereAreSeveral)
{
    ScriptedConsole& c = Console();
    EXPECT_EQ(Completion(c, "boo", 1), (Packages{{1, "boom"}}));
    const Packages seven = Completion(c, "go", 8);
    ASSERT_EQ(seven.size(), 8u) << ::testing::PrintToString(seven);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(seven[i].channel, 4u);
    EXPECT_EQ(seven[5], (Package{4, "(...)"}));
    EXPECT_EQ(seven[6], (Package{4, "--"}));
    EXPECT_EQ(seven[7], (Package{1, "go"}));
}

TEST_F(RemoteControlService, ACompletionWithoutCandidatesOrResultSendsNothing)
{
    ScriptedConsole& c = Console();
    EXPECT_EQ(Completion(c, "zzz", 0), Packages{});
    // The service answers a console's requests in order, so anything late of the completion's
    // would come before the line's echo; no signal for the request, and the link stands.
    EXPECT_EQ(Run(c, "cd Rules"), (Packages{{4, ">cd Rules"}, {3, "Rules"}, Signal5()}));
}

TEST_F(RemoteControlService, TwoConsolesShareTheFocusButOnlyTheSenderHearsOfItAndOfItsOutput)
{
    ScriptedConsole& first = Console();
    ScriptedConsole& second = Console();
    EXPECT_EQ(Run(first, "cd Rules"), (Packages{{4, ">cd Rules"}, {3, "Rules"}, Signal5()}));
    EXPECT_EQ(Run(first, "roundTimer=7"), (Packages{{4, "Rules>roundTimer=7"}, {4, "roundTimer set to 7"}, Signal5()}));
    EXPECT_EQ(TakeOnce(second, 2), (Packages{{4, ">cd Rules"}, {4, "Rules>roundTimer=7"}}));
    EXPECT_EQ(CLI::GetInterpreter().GetFocus()->GetPath(), StringTemplate<char>("Rules"));
}

TEST_F(RemoteControlService, LogRecordsReachTheConsolesByTheirSeverityAndSubject)
{
    ScriptedConsole& c = Console();
    Logging::Log({Severity::Common, 0}, "common");
    Logging::Log({Severity::Uncommon, 6}, "operators");
    Logging::Log({Severity::Uncommon, 0}, "everyone");
    Logging::Log({Severity::NonFatalError, 2}, "trouble\r");
    TCP::Peer stranger(&RemoteControl::server());
    Network::LogPeer({Severity::NonFatalError, 0}, "about a client", stranger);
    std::thread worker([] {
        Logging::Log({Severity::Uncommon, 0}, "worker one");
        Logging::Log({Severity::Uncommon, 6}, "worker two");
    });
    worker.join();
    Logging::Log({Severity::Uncommon, 0}, "main after worker"); // the queue goes first
    EXPECT_EQ(TakeOnce(c, 6), (Packages{{4, "operators"}, {4, "everyone"}, {4, "trouble?"}, {4, "worker one"},
                                  {4, "worker two"}, {4, "main after worker"}}));
}

TEST_F(RemoteControlService, BadInputIsLoggedAndTheConnectionsGoOn)
{
    ScriptedConsole& bad = Console();
    ScriptedConsole& other = Console();
    bad.SendRaw(0, std::string(1025, 'a'));
    bad.SendRaw(1, "a\rb");
    bad.SendRaw(9, "xyz");
    bad.Signal(7);
    for (ScriptedConsole* c : {&bad, &other}) {
        const Packages got = TakeOnce(*c, 4);
        ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
        EXPECT_NE(got[0].text.find(": Deserialization failed on channel 0"), std::string::npos) << got[0];
        EXPECT_NE(got[1].text.find(": Deserialization failed on channel 1"), std::string::npos) << got[1];
        EXPECT_NE(got[2].text.find(": Package of size 3 ignored on channel 9"), std::string::npos) << got[2];
        EXPECT_NE(got[3].text.find(": Package of size 0 ignored on channel 7"), std::string::npos) << got[3];
        for (const Package& p : got)
            EXPECT_FALSE(p.signal);
    }
    // a signal on channel 0 is an empty line
    EXPECT_EQ(bad.Signal(0), true);
    ASSERT_TRUE(PumpUntil([&] { return bad.Signals() == 1; }));
    EXPECT_EQ(bad.Take(), (Packages{{4, ">"}, Signal5()}));
    // an abrupt end of one console leaves the other served
    bad.Disconnect();
    EXPECT_TRUE(PumpUntil([] { return RemoteControl::server().CountClients() == 1; }));
    other.Clear();
    EXPECT_EQ(Run(other, "cd Rules").back(), Signal5());
}

TEST_F(RemoteControlService, ListensOnIPv6LoopbackOnlyAndSaysSo)
{
    std::vector<std::string> own = RemoteControlTest::OwnSocketAddresses(port);
    // Besides the service's sockets: the one SetUp holds on 127.0.0.1, bound and not listening.
    const auto held = std::find(own.begin(), own.end(), "127.0.0.1");
    ASSERT_NE(held, own.end());
    own.erase(held);
    ASSERT_FALSE(own.empty());
    for (const std::string& a : own)
        EXPECT_EQ(a, "::1");
    EXPECT_EQ(RemoteControlTest::KernelListeners(port), std::vector<std::string>{RemoteControlTest::kernelIPv6Loopback});
    EXPECT_TRUE(Logged("Uncommon", "Remote control server online on port " + std::to_string(port)));
}

TEST_F(RemoteControlService, ConsolesBeyondTheLimitAreRefusedAndTheConnectedGoOn)
{
    RemoteControl::limits().maxConsoles.store(2);
    ScriptedConsole& first = Console();
    ScriptedConsole& second = Console();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(RefusedConsole()) << i;
    EXPECT_TRUE(RefusalLogged(": 2 consoles are connected, the most /Server/remoteConsoleLimit allows"));
    EXPECT_EQ(RemoteControl::server().CountClients(), 2u);
    EXPECT_EQ(Run(first, "cd Rules").back(), Signal5());
    EXPECT_EQ(Run(second, "cd /").back(), Signal5());
    // A console that leaves makes room for another.
    first.Disconnect();
    ASSERT_TRUE(PumpUntil([] { return RemoteControl::server().CountClients() == 1; }));
    EXPECT_EQ(Run(Console(), "cd Rules").back(), Signal5());
}

TEST_F(RemoteControlService, AConsoleOfAnotherLocalUserIsRefusedUnlessTheCheckIsOff)
{
    const std::uint32_t self = RemoteControl::ownUser()();
    const struct {
        const char* name;
        std::optional<std::uint32_t> owner; ///< what the socket tables say
        bool check;                         ///< /Server/remoteConsoleOwnUserOnly
        const char* refusal;                ///< the refusal's part, or null when served
    } cases[] = {
        {"another user", self + 1, true, "belongs to user"},
        {"no owner found", std::nullopt, true, ": its socket has no owner to be found, not to the server's user"},
        {"the server's user", self, true, nullptr},
        {"another user, check off", self + 1, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asked{0}; // the lookup runs on the accept thread
        RemoteControl::ownerLookup() = [&](int) {
            ++asked;
            return c.owner;
        };
        RemoteControl::limits().ownUserOnly.store(c.check);
        if (c.refusal) {
            EXPECT_TRUE(RefusedConsole());
            EXPECT_TRUE(RefusalLogged(c.refusal));
            EXPECT_EQ(asked.load(), 1);
        } else {
            ScriptedConsole& console = Console();
            EXPECT_EQ(Run(console, "cd /").back(), Signal5());
            EXPECT_EQ(asked.load(), c.check ? 1 : 0);
        }
    }
    EXPECT_TRUE(RefusalLogged("belongs to user " + std::to_string(self + 1) + ", not to the server's user " +
                              std::to_string(self) + " (/Server/remoteConsoleOwnUserOnly)"));
}

class RemoteControlServiceIPv4 : public RemoteControlService {
protected:
    int Family() const override { return 0; }
};

/// The lookup as it runs: the console of this very process is found in the socket tables as
/// the server's own user.
void ExpectTheOwnUserFoundAndServed(const std::function<ScriptedConsole&()>& console, const RemoteControl::OwnerLookup& real)
{
    std::vector<std::optional<std::uint32_t>> found;
    RemoteControl::ownerLookup() = [&](int socket) {
        found.push_back(real(socket));
        return found.back();
    };
    ASSERT_TRUE(RemoteControl::limits().ownUserOnly.load());
    console();
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].has_value()) << "the connecting socket is listed in the socket tables";
    EXPECT_EQ(*found[0], RemoteControl::ownUser()());
}

TEST_F(RemoteControlService, TheServersOwnUserIsFoundInTheIPv6SocketTableAndServed)
{
    ExpectTheOwnUserFoundAndServed([this]() -> ScriptedConsole& { return Console(); }, realLookup);
}

TEST_F(RemoteControlServiceIPv4, TheServersOwnUserIsFoundInTheIPv4SocketTableAndServed)
{
    ExpectTheOwnUserFoundAndServed([this]() -> ScriptedConsole& { return Console(); }, realLookup);
}

TEST_F(RemoteControlServiceIPv4, ListensOnIPv4LoopbackOnlyAndServes)
{
    for (const std::string& a : RemoteControlTest::OwnSocketAddresses(port))
        EXPECT_EQ(a, "127.0.0.1");
    EXPECT_EQ(RemoteControlTest::KernelListeners(port), std::vector<std::string>{RemoteControlTest::kernelIPv4Loopback});
    ScriptedConsole& c = Console();
    EXPECT_EQ(Run(c, "cd Rules"), (Packages{{4, ">cd Rules"}, {3, "Rules"}, Signal5()}));
}

TEST_F(RemoteControlService, ATakenPortIsLoggedAndNothingElseHappens)
{
    RemoteControl::End();
    TCP::Server squatter;
    ASSERT_TRUE(squatter.StartService(port, 1, true, nullptr));
    EXPECT_FALSE(RemoteControl::Start());
    EXPECT_TRUE(Logged("NonFatalError", "Failed to register remote control server on port " + std::to_string(port)));
    squatter.EndService();
}

} // namespace
} // namespace RemoteControlServiceTest
