// The logic link as the program frame and the session link reach it through the installed
// networking: the main loop's steps, player control's questions, and the session reset.
#include "../mirror/mirrorFixture.h"
#include "client/components/network/realNet.h"
#include "linkFixture.h"

namespace {

using namespace LogicTest;

class RealNetLogicTest : private MirrorTest::StaticsInPlace, public LinkFixture {};

TEST_F(RealNetLogicTest, TheFrameAndTheSessionResetReachTheLink)
{
    Network::RealNet net;
    Client::Net& frame = net;
    net.logic.Configure(StringW(u""), false, 0);
    EXPECT_FALSE(frame.LogicLinkRunning());
    net.logic.Create();
    ASSERT_TRUE(frame.LogicLinkRunning());

    Peer peer;
    ASSERT_TRUE(peer.Connect(net.logic.boundLogicPort));
    ASSERT_TRUE(peer.Greet());
    ASSERT_TRUE(LogicTest::WaitFor([&] { return peer.On(KP::Channel::gridDelta).size() == 41; },
                                   [&] { frame.ResolveLogicLink(); }));

    net.logic.kelmiteStates.resize(2);
    EXPECT_TRUE(frame.LogicAnswerPending());
    frame.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    ASSERT_TRUE(LogicTest::WaitFor([&] { return peer.On(KP::Channel::instructKelmites).size() == 1; },
                                   [&] { frame.ResolveLogicLink(); }));
    net.logic.logicDone = true;
    EXPECT_FALSE(frame.LogicAnswerPending());

    // A Kelmite player's session reset ends the link and leaves Granite as the core type.
    net.link.session.amKelmiteFaction = true;
    net.link.ResetSession();
    EXPECT_FALSE(frame.LogicLinkRunning());
    EXPECT_EQ(net.logic.coreTerrainType, Grid::CellStack::CompactCell::Granite);
    EXPECT_TRUE(LogicTest::WaitFor([&] { return peer.Ended(); }, {}));
}

} // namespace
