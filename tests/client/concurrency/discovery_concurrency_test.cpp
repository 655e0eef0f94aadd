// discovery_concurrency_test.cpp - the contact attempts' threads against the main thread: the
// server list rebuilt while the attempts' handlers write their descriptions and pings, an
// information link dropped under them, and the quit flag ending every thread.
#include "client/components/network/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/client/scriptedServer.h"

namespace {

TEST(DiscoveryThreads, TheListIsRebuiltWhileAttemptsWriteAndTheQuitFlagEndsThem)
{
    std::atomic<bool> quit{false};
    ClientTest::ScriptedServer server;
    ASSERT_NE(server.BasePort(), 0);
    {
        Network::Discovery discovery(quit);
        discovery.AddServer({"localhost", server.BasePort()});
        discovery.AddServer({"127.0.0.1", server.BasePort()});
        discovery.AddServer({"127.0.0.1", 1}); // refused: retried every second
        bool listed = false;
        for (int i = 0; i < 400 && !listed; ++i) {
            discovery.RebuildServerList();
            listed = discovery.ServerList().size() == 1 && discovery.ServerList()[0].addresses.size() == 2 &&
                discovery.ServerList()[0].addresses[0].ping > 0.0f;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(listed);
        server.StopInformation();
        for (int i = 0; i < 50; ++i) {
            discovery.RebuildServerList();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        quit.store(true);
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = true;
            for (std::size_t a = 0; a < discovery.AttemptCount(); ++a)
                ended = ended && !discovery.Attempt(a).IsRunning();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(ended);
    }
}

} // namespace
