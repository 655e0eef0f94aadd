// remoteControl_test.cpp - the built server's remote-control service end to end, on IPv6 loopback
// (the default) and on IPv4 loopback ("--rv4"): where it listens, what a scripted console and the
// built console program get from the real interpreter and settings tree, a taken port, and
// "--noRemote". Every wait is bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/net/server.h"
#include "support/remoteControl/listeners.h"
#include "support/remoteControl/scriptedConsole.h"
#include "support/server/launcherScene.h"
#include "tests/support/helmdesk/consoleProcess.h"

namespace {

using RemoteControlTest::ScriptedConsole;
using Package = ScriptedConsole::Package;
using Packages = std::vector<Package>;
using E2ETest::replyMs;
using SessionTest::WaitUntil;

// The tests compare whole packages with this one, so a reply passes only if signal 5 is its last
// package and carries no text.
const Package signal5{5, "", true};

/// 1: the default (IPv6), 0: "--rv4".
class RemoteControlLive : public E2ETest::LauncherScene, public ::testing::WithParamInterface<int> {
protected:
    bool IPv6() const { return GetParam() == 1; }
    std::vector<std::string> Arguments() const
    {
        return IPv6() ? std::vector<std::string>{"--offline"} : std::vector<std::string>{"--offline", "--rv4"};
    }
    // EnableRemoteControl has to come before the start, since the launcher otherwise passes
    // "--noRemote". The log line is awaited only if the start succeeded, and it names the port, so
    // a service on another port does not count.
    bool StartWithRemoteControl()
    {
        server->EnableRemoteControl();
        return StartOnline(Arguments()) &&
               server->WaitForLog("Remote control server online on port " + std::to_string(server->RemoteControlPort()),
                                  replyMs);
    }
    /// Sends a line and waits for its signal 5; what arrived until then.
    static Packages Run(ScriptedConsole& c, const std::string& line)
    {
        // The count is taken before sending; taken afterwards, it could already include a fast
        // reply's signal and the wait would run into its bound.
        const std::size_t before = c.Signals();
        EXPECT_TRUE(c.Command(line));
        EXPECT_TRUE(WaitUntil([&] { return c.Signals() > before; }, replyMs)) << line;
        // Take also empties the console's store, which is why each reply can be compared as an
        // exact list without the packages of earlier commands.
        return c.Take();
    }
    // The console program is given the server's base port, while ScriptedConsole connects to the
    // remote control port itself. For {"ls", "/"} the result is -p, the base port, ls, /.
    std::vector<std::string> ConsoleArguments(std::vector<std::string> command) const
    {
        std::vector<std::string> args{"-p", std::to_string(server->BasePort())};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
};

TEST_P(RemoteControlLive, ListensOnLoopbackOnlyAndServesTheInterpreter)
{
    ASSERT_TRUE(StartWithRemoteControl());
    // Comparing the whole list makes a second listener or one on another address fail too.
    EXPECT_EQ(RemoteControlTest::KernelListeners(server->RemoteControlPort(), server->ProcessId()),
              std::vector<std::string>{IPv6() ? RemoteControlTest::kernelIPv6Loopback
                                              : RemoteControlTest::kernelIPv4Loopback});

    ScriptedConsole c;
    ASSERT_TRUE(c.Connect(server->RemoteControlPort()));
    // One package arrives on connecting, before any command. It is taken here so that it does not
    // turn up in the first Run's result.
    ASSERT_TRUE(WaitUntil([&] { return c.Count() >= 1; }, replyMs));
    EXPECT_EQ(c.Take(), (Packages{{3, ""}}));
    EXPECT_EQ(Run(c, "cd Rules"), (Packages{{4, ">cd Rules"}, {3, "Rules"}, signal5}));
    // The echo on channel 4 is prefixed with the current path: empty for the first command,
    // "Rules" after the cd.
    EXPECT_EQ(Run(c, "roundTimer=30"), (Packages{{4, "Rules>roundTimer=30"}, {4, "roundTimer set to 30"}, signal5}));
    const Packages failed = Run(c, "nosuch");
    // The size is asserted because the lines below index up to failed[3]. The error's wording is
    // left open: channel 2 only has to repeat the text of the package before it.
    ASSERT_EQ(failed.size(), 4u) << ::testing::PrintToString(failed);
    EXPECT_EQ(failed[0], (Package{4, "Rules>nosuch"}));
    EXPECT_EQ(failed[2], (Package{2, failed[1].text}));
    EXPECT_EQ(failed[3], signal5);
}

TEST_P(RemoteControlLive, TheConsoleProgramSucceedsAndFailsAgainstTheRealService)
{
    ASSERT_TRUE(StartWithRemoteControl());
    const HelmdeskTest::BatchResult listed = HelmdeskTest::RunBatch(ConsoleArguments({"ls", "/"}), replyMs);
    EXPECT_EQ(listed.status, 0) << listed.output << listed.error;
    EXPECT_NE(listed.output.find("\n=\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\n+"), std::string::npos) << listed.output; // the listing

    const HelmdeskTest::BatchResult unknown = HelmdeskTest::RunBatch(ConsoleArguments({"nosuch"}), replyMs);
    EXPECT_EQ(unknown.status, 1) << unknown.output << unknown.error;
    EXPECT_NE(unknown.output.find("\n-"), std::string::npos) << unknown.output;
}

TEST_P(RemoteControlLive, ATakenPortIsLoggedAndTheServerRuns)
{
    TCP::Server squatter;
    // The port must be occupied before the server starts, and in the same address family, so the
    // parameter is passed on: 1 for IPv6, 0 for IPv4.
    ASSERT_TRUE(squatter.StartService(server->RemoteControlPort(), GetParam(), true, nullptr));
    server->EnableRemoteControl();
    // StartWithRemoteControl would not do here, as it waits for the line that reports the service
    // online.
    ASSERT_TRUE(StartOnline(Arguments())) << server->Output();
    EXPECT_TRUE(server->WaitForLog(
        "Failed to register remote control server on port " + std::to_string(server->RemoteControlPort()), replyMs));
    EXPECT_TRUE(server->IsRunning());
    squatter.EndService();
}

INSTANTIATE_TEST_SUITE_P(Families, RemoteControlLive, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? std::string("IPv6") : std::string("IPv4"); });

class RemoteControlOff : public E2ETest::LauncherScene {};

TEST_F(RemoteControlOff, NoRemoteLeavesTheServicePortAlone)
{
    ASSERT_TRUE(StartOnline({"--offline"})); // the launcher adds "--noRemote"
    EXPECT_TRUE(RemoteControlTest::KernelListeners(server->RemoteControlPort(), server->ProcessId()).empty());
    // The pattern accepts any port number, so a service started elsewhere would be counted as
    // well.
    EXPECT_EQ(server->CountLog("Remote control server online on port .*"), 0u);
}

} // namespace
