// The logic link as the program frame and the session link reach it through the installed
// networking: the main loop's steps, player control's questions, and the session reset.
#include "../mirror/mirrorFixture.h"
#include "client/components/network/realNet.h"
#include "linkFixture.h"
#include "shared/sphereGrid/cell_links.h"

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

    // The world messages' hooks reach the link; a structure's state only while it is active.
    Protocol::KelmiteChunk chunk;
    chunk.flags = Package::Native<unsigned char>(3);
    chunk.states.SetSize(1);
    net.link.hooks.appendLogicStates(chunk);
    EXPECT_EQ(net.logic.kelmiteStates.size(), 1u);
    EXPECT_TRUE(net.logic.haveAllKelmites);
    Protocol::StructureConstruction structure;
    structure.state.state.id.value.bytes[0] = 5;
    structure.state.state.location = Grid::LCellIdI{7, 0};
    structure.type.value = static_cast<Protocol::ConstName>(Objects::StructurePrototypes()[0]->GetTypeCode());
    net.link.hooks.logicNewStructure(structure);
    ASSERT_EQ(net.logic.gameObjects.Count(), 1u);
    structure.state.state.location = Grid::LCellIdI{8, 0};
    net.link.hooks.logicStructureState(structure.state.state);
    EXPECT_EQ(net.logic.gameObjects.begin()->second.id.location, Grid::CentreOf(8) << 8 | 16);
    net.link.hooks.logicDestroy(structure.state.state.id.value);
    EXPECT_EQ(net.logic.gameObjects.Count(), 0u);
    EXPECT_TRUE(net.link.hooks.forwardLogicWorldDelta && net.link.hooks.logicNewMobile && net.link.hooks.logicMobileState && net.link.hooks.logicMotion &&
                net.link.hooks.addLogicMarker && net.link.hooks.removeLogicMarker);
    // The program's orders go to the game link (no session here: nothing carries them).
    EXPECT_TRUE(static_cast<bool>(net.logic.outlets.toServer));
    EXPECT_EQ(net.logic.outlets.ownKelmites(), nullptr) << "no Kelmite faction played";

    // A Kelmite player's session reset ends the link and leaves Granite as the core type.
    net.link.session.amKelmiteFaction = true;
    net.link.ResetSession();
    EXPECT_FALSE(frame.LogicLinkRunning());
    EXPECT_EQ(net.logic.coreTerrainType, Grid::CellStack::CompactCell::Granite);
    EXPECT_TRUE(LogicTest::WaitFor([&] { return peer.Ended(); }, {}));
}

} // namespace
