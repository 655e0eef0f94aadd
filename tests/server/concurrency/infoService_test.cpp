// infoService_test.cpp - the information service over loopback: the first server info within
// 1.5 s and then one a second, the ping echoed to its sender only, Stop and Start, the faction
// count with the AI player, a taken port at run time, and clients that come and go while the
// sender runs (this suite also runs under ThreadSanitizer).
#include "server/services/infoService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "include/net/server.h"
#include "server/rules/phase.h"
#include "support/server/infoClient.h"
#include "support/server/sessionScene.h"
#include "tests/support/emulation.h"

namespace {

using InfoTest::InfoClient;
using SessionTest::WaitUntil;
using Seconds = std::chrono::duration<double>;

// Runs the information service on a loopback port and watches it through clients that record each
// server info and each returned ping with its arrival. The fixture fills the host record,
// publishes the game info and starts the service before a test body runs; the sender then works on
// its own while the test waits on conditions with a time limit. The host record, the base port and
// the settings are shared global state, so they are set before the start or publish that uses
// them.
constexpr unsigned long long pingValue = 0x0123456789ABCDEFull;

class InfoService : public SessionTest::SessionScene {
protected:
    InfoService()
    {
        // Port 0 lets the system pick a free port, which is why clients ask BoundPort for the real
        // one.
        Server::basePort = 0;
        for (int i = 0; i < 16; ++i)
            Server::hostRecord.serverID[i] = static_cast<unsigned char>(i + 1);
        // At most one byte less than the field is copied, so a long version text is cut and the
        // last byte is left untouched.
        std::strncpy(Server::hostRecord.version, Server::versionText, sizeof Server::hostRecord.version - 1);
        Server::hostRecord.port = 10247;
        // Published before the start, so the sender has a copy to read from its first info on.
        Game::PublishGameInfo();
        EXPECT_TRUE(InformationProvider::Start(Network::StartFailure::Logged));
    }
    // Runs before the base scene is torn down. Some tests have stopped the service already, so
    // Stop must accept a service that is off.
    ~InfoService() override { InformationProvider::Stop(); }

    // The port is read at each call, since a stop and start with base port 0 may bind another one.
    static bool Connected(InfoClient& c) { return c.Connect(InformationProvider::BoundPort()); }
};

TEST_F(InfoService, TheFirstInfoComesWithinOneAndAHalfSecondsThenOneASecond)
{
    InfoClient client;
    ASSERT_TRUE(Connected(client));
    const double scale = TestSupport::EmulatedTimeScale();
    ASSERT_TRUE(WaitUntil([&] { return client.Infos().size() >= 3; }, static_cast<int>(5000 * scale)));
    const auto infos = client.Infos();
    EXPECT_LT(Seconds(infos[0].at - client.connectedAt).count(), 1.5 * scale);
    for (std::size_t i = 1; i < infos.size(); ++i) {
        const double gap = Seconds(infos[i].at - infos[i - 1].at).count();
        // The lower bound catches infos sent in a burst and is not scaled: slow emulation
        // stretches only the upper limits.
        EXPECT_GT(gap, 0.7);
        EXPECT_LT(gap, 1.5 * scale);
    }
    for (const auto& i : infos) {
        EXPECT_EQ(i.size, 116u);
        const Protocol::THostBroadcastPacket& host = i.info.host;
        // The whole record is compared byte for byte, so nothing may change it after the
        // constructor filled it.
        EXPECT_EQ(std::memcmp(&host, &Server::hostRecord, sizeof host), 0);
    }
}

TEST_F(InfoService, APingReturnsToItsSenderOnly)
{
    InfoClient a, b;
    ASSERT_TRUE(Connected(a));
    ASSERT_TRUE(Connected(b));
    ASSERT_TRUE(a.Ping(pingValue));
    ASSERT_TRUE(WaitUntil([&] { return !a.Pongs().empty(); }));
    // The condition is never true, so this waits its full time and gives a second pong, or one
    // sent to b by mistake, the chance to arrive.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(a.Pongs(), std::vector<unsigned long long>{pingValue});
    EXPECT_TRUE(b.Pongs().empty());
}

TEST_F(InfoService, StopThenStartServesAgainWithThePingChannelRegisteredOnce)
{
    InformationProvider::Stop();
    EXPECT_FALSE(InformationProvider::IsOnline());
    ASSERT_TRUE(InformationProvider::Start(Network::StartFailure::Logged));
    EXPECT_TRUE(InformationProvider::IsOnline());
    InfoClient client;
    ASSERT_TRUE(Connected(client));
    ASSERT_TRUE(client.Ping(pingValue));
    ASSERT_TRUE(WaitUntil([&] { return !client.Pongs().empty() && !client.Infos().empty(); }, 3000));
    EXPECT_EQ(client.Pongs(), std::vector<unsigned long long>{pingValue});
    // The constructor's start and the one above make two starts, yet the count must stay at 1.
    EXPECT_EQ(InformationProvider::PingRegistrations(), 1);
}

TEST_F(InfoService, WithTheAIOnAndTwoFactionsTheFactionCountIsThree)
{
    Settings::GetValues().enableAI = true;
    Join(ada);
    Game::PublishGameInfo(); // the main loop's copy; the sender reads nothing else
    InfoClient client;
    ASSERT_TRUE(Connected(client));
    ASSERT_TRUE(WaitUntil([&] { return !client.Infos().empty(); }, 3000));
    const Protocol::GameInfo game = client.Infos().back().info.game;
    // One joined player gives one client but three factions, so factions without a connection are
    // counted too.
    EXPECT_EQ(static_cast<unsigned short>(game.factions), 3);
    EXPECT_EQ(static_cast<unsigned short>(game.clients), 1);
    EXPECT_NE(static_cast<unsigned>(game.flags) & Protocol::GameInfo::enableAI, 0u);
}

TEST_F(InfoService, ARunTimeStartOnATakenPortIsLoggedAndLeavesTheServiceOff)
{
    InformationProvider::Stop();
    TCP::Server holder;
    std::uint16_t taken = 0;
    // The holder gets a free port from the system and keeps it until the end, so the start below
    // must collide with it.
    ASSERT_TRUE(holder.StartService(0, 0, true, &taken));
    Server::basePort = taken;
    EXPECT_FALSE(InformationProvider::Start(Network::StartFailure::Logged));
    EXPECT_FALSE(InformationProvider::IsOnline());
    EXPECT_EQ(Seen("Unable to register information server. Chances are, a server is already running on port " +
                   std::to_string(taken) + "."),
              1);
    holder.EndService();
}

TEST_F(InfoService, ClientsThatJoinAndLeaveWhileTheSenderRuns)
{
    std::vector<std::unique_ptr<InfoClient>> stay;
    for (int round = 0; round < 6; ++round) {
        auto c = std::make_unique<InfoClient>();
        ASSERT_TRUE(Connected(*c));
        c->Ping(pingValue + round);
        Game::PublishGameInfo();
        if (round % 2 == 0)
            stay.push_back(std::move(c)); // the others leave at once
        // In odd rounds c still owns its client, which closes when this round's body ends, after
        // the wait; rounds 0, 2 and 4 have moved theirs into stay.
        WaitUntil([] { return false; }, 150);
    }
    // The last kept client joined in round 4, so it is the one that has had the least time to
    // receive an info.
    ASSERT_TRUE(WaitUntil([&] { return stay.back()->Infos().size() >= 1; }, 3000));
    for (const auto& c : stay)
        EXPECT_EQ(c->Pongs().size(), 1u);
    stay.clear();
    InformationProvider::Stop();
    EXPECT_FALSE(InformationProvider::IsOnline());
}

} // namespace
