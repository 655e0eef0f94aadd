// remoteForward_test.cpp - records written by several threads at once while consoles are
// connected: each console receives every record once, each thread's records in the order they
// were written, sent only by the main thread's queue (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "include/net/server.h"
#include "server/services/logForward.h"
#include "server/services/remoteControl.h"
#include "server/settings/startupState.h"
#include "support/remoteControl/scriptedConsole.h"
#include "support/session/scriptedClient.h"
#include "shared/runtimeConfig/logging.h"

namespace {

using RemoteControlTest::ScriptedConsole;

void Pump()
{
    RemoteControl::server().Resolve();
    Server::ForwardQueuedLogLines();
}

TEST(RemoteForwarding, RecordsOfManyThreadsReachEveryConsoleOnceAndInTheirThreadsOrder)
{
    Logging::RedirectConsole([](const char*) {});
    Server::SetLogBridgeOwner();
    Logging::SetForwardHook(&Server::ForwardLogLine);
    RemoteControl::Listen();
    std::uint16_t port = 0;
    ASSERT_TRUE(RemoteControl::server().StartService(0, 1, true, &port));
    {
        ScriptedConsole a, b;
        ASSERT_TRUE(a.Connect(port));
        ASSERT_TRUE(b.Connect(port));
        ASSERT_TRUE(SessionTest::WaitUntil([&] { return a.Count() >= 1 && b.Count() >= 1; }, 3000, &Pump));
        a.Clear();
        b.Clear();

        constexpr int threads = 4, records = 50;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < records; ++i)
                    Logging::Log({Logging::Severity::Uncommon, 6},
                                 StringTemplate<char>(("w" + std::to_string(t) + " " + std::to_string(i)).c_str()));
            });
        for (int k = 0; k < 200; ++k) // the main loop's passes while the writers run
            Pump();
        for (std::thread& w : writers)
            w.join();
        const std::size_t total = threads * records;
        EXPECT_TRUE(SessionTest::WaitUntil([&] { return a.Count() >= total && b.Count() >= total; }, 5000, &Pump));
        for (ScriptedConsole* c : {&a, &b}) {
            std::map<int, int> next;
            const auto got = c->Packages();
            EXPECT_EQ(got.size(), total);
            for (const ScriptedConsole::Package& p : got) {
                ASSERT_EQ(p.channel, 4u);
                const int t = p.text[1] - '0';
                EXPECT_EQ(p.text, "w" + std::to_string(t) + " " + std::to_string(next[t]++));
            }
        }
    }
    RemoteControl::server().EndService();
    Pump();
    Logging::SetForwardHook(nullptr);
    Logging::RedirectConsole(nullptr);
}

} // namespace
