// mainLoop_test.cpp - the pass of the main loop in its order, a quit flag set during a pass, the
// logic link's steps only while its service runs, the shutdown's steps in order, and the
// composition root's seams.
#include "client/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/components/network/realNet.h"
#include "client/compose.h"
#include "platform/console_signal.h"
#include "client/mirror/mirrorWorld.h"
#include "client/mirror/visibilityCount.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/worldEvents.h"
#include "support/client/clientFixture.h"

namespace {

using ClientTest::RecordingNet;
using testing::ElementsAre;

// The network calls and the two hooks write into one list, net.calls, so a test can check the
// order across both kinds of step.
class MainLoopTest : public ClientTest::ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Client::InstallNet(&net);
        // std::to_string prints a double with six decimals, so a budget of one half is recorded as
        // "AI 0.500000".
        Client::hooks().aiProcess = [this](double budget) { net.calls.push_back("AI " + std::to_string(budget)); };
        Client::hooks().animationUpdate = [this] { net.calls.push_back("Animation"); };
    }

    RecordingNet net;
};

TEST_F(MainLoopTest, AQuitFlagSetDuringAPassLetsThatPassFinish)
{
    net.logicLinkRunning = true;
    int passes = 0;
    // Update is the second step of a pass, so setting the flag here in the second pass leaves four
    // steps that must still be recorded before the loop ends.
    net.onUpdate = [&] {
        if (++passes == 2)
            Client::QuitFlag().store(true);
    };
    Client::RunMainLoop();
    EXPECT_EQ(passes, 2);
    const std::vector<std::string> pass = {"AI 0.500000", "Update", "LogicLinkRunning", "ResolveLogicLink",
                                           "UpdateLogicProgram", "Animation"};
    std::vector<std::string> two = pass;
    two.insert(two.end(), pass.begin(), pass.end());
    EXPECT_EQ(net.calls, two);
}

TEST_F(MainLoopTest, TheLogicLinksStepsRunOnlyWhileItsServiceRuns)
{
    // The flag ends the loop after one pass. logicLinkRunning keeps its default, so the running
    // query is still made but ResolveLogicLink and UpdateLogicProgram do not follow it.
    net.onUpdate = [] { Client::QuitFlag().store(true); };
    Client::RunMainLoop();
    EXPECT_THAT(net.calls, ElementsAre("AI 0.500000", "Update", "LogicLinkRunning", "Animation"));
}

TEST_F(MainLoopTest, ASetQuitFlagEntersNoPass)
{
    // The flag is tested before the first pass, not just after one, so even the AI step must not
    // appear.
    Client::QuitFlag().store(true);
    Client::RunMainLoop();
    EXPECT_TRUE(net.calls.empty());
}

TEST_F(MainLoopTest, ShutdownStepsRunInOrderAndSetTheQuitFlag)
{
    Client::ShutdownSteps();
    EXPECT_THAT(net.calls, ElementsAre("ShutdownLogicLink", "DisconnectSession", "CloseLanSocket"));
    EXPECT_TRUE(Client::QuitFlag().load());
}

TEST_F(MainLoopTest, WithoutNetworkingThePassAndTheShutdownSkipItsSteps)
{
    // With no net installed and fresh hooks, nothing writes to net.calls any longer. The animation
    // hook is the one step left that can set the flag, and without it the loop would not end.
    Client::InstallNet(nullptr);
    Client::hooks() = Client::Hooks{};
    int passes = 0;
    Client::hooks().animationUpdate = [&] {
        if (++passes == 1)
            Client::QuitFlag().store(true);
    };
    Client::RunMainLoop();
    EXPECT_EQ(passes, 1);
    Client::ShutdownSteps();
    EXPECT_TRUE(net.calls.empty());
}

TEST(ClientCompose, InstallsTheFatalHandlerAndTheMirrorsSeams)
{
    // Each Install call returns what was installed before. This test has no fixture, so it keeps
    // those values itself and starts from empty seams.
    Objects::World* worldBefore = Objects::InstallWorld(nullptr);
    Objects::WorldEvents* eventsBefore = Objects::InstallWorldEvents(nullptr);
    Objects::SightRules* sightBefore = Objects::InstallSightRules(nullptr);
    const Except::FatalHandler handlerBefore = Except::fatalHandler;
    Client::Net* netBefore = Client::InstallNet(nullptr);
    EXPECT_FALSE(Client::IsComposed());
    Client::Compose();
    EXPECT_TRUE(Client::IsComposed());
    // A dynamic_cast to a pointer gives null for another type, so these checks prove which class
    // was installed, not merely that something was.
    EXPECT_NE(dynamic_cast<Client::MirrorWorld*>(&Objects::InstalledWorld()), nullptr);
    EXPECT_NE(dynamic_cast<Client::MirrorEvents*>(&Objects::InstalledWorldEvents()), nullptr);
    EXPECT_NE(dynamic_cast<Client::MirrorSight*>(&Objects::InstalledSightRules()), nullptr);
    EXPECT_NE(dynamic_cast<Network::RealNet*>(Client::InstalledNet()), nullptr);
    // The seams and the handler are process-wide, so later tests would otherwise run against the
    // composed client.
    Client::InstallNet(netBefore);
    Objects::InstallWorld(worldBefore);
    Objects::InstallWorldEvents(eventsBefore);
    Objects::InstallSightRules(sightBefore);
    Except::fatalHandler = handlerBefore;
    Platform::UnblockConsoleSignals();
}

} // namespace
