// Session signals and connection events over loopback.
#include <gtest/gtest.h>

#include <thread>

#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using Protocol::Send::NewRoundRequested;
using Protocol::Send::NewRoundWithdrawn;
namespace Signal = Protocol::Signal;

// Drives the server with scripted loopback clients and checks what signals and closes do to the
// session state, the other clients, the log and the snapshots. A test connects or joins clients,
// acts from their side, then pumps the server until the expected effect shows. Where a surplus
// message, record or snapshot would be a failure, a further timed pump gives it the chance to
// arrive before the count is compared. Joining with a null faction makes a spectator.
class Signals : public SessionTest::SessionScene {};

TEST_F(Signals, ARoundRequestedTwiceIsAnnouncedOnce)
{
    ScriptedClient* player = nullptr;
    ScriptedClient* other = nullptr;
    const auto client = Join(ada, &player);
    Join(bob, &other);
    player->Signal(Signal::requestNewRound);
    player->Signal(Signal::requestNewRound);
    ASSERT_TRUE(PumpUntil([&] { return other->Count(NewRoundRequested::id) >= 1; }));
    // The wait above ends at the first announcement, so a second one needs this extra time to show
    // up in the exact count.
    PumpFor(100);
    EXPECT_EQ(other->Count(NewRoundRequested::id), 1u);
    EXPECT_EQ(other->Received<NewRoundRequested>()[0]->value, ada->GetID());
    EXPECT_TRUE(client->roundRequested);
}

TEST_F(Signals, ContinuingInAKelmiteSubRoundOrRequestingAsSpectatorDoesNothing)
{
    ScriptedClient* player = nullptr;
    ScriptedClient* watcher = nullptr;
    const auto client = Join(ada, &player);
    const auto spectator = Join(nullptr, &watcher);
    RuntimeConfig::phase.store(RuntimeConfig::Phase::KelmiteCommandPhase);
    player->Signal(Signal::requestNewRound); // accepted in a Kelmite sub-round
    // The request must have been accepted before continueRound is sent, or the flag checked below
    // could be false simply because nothing had set it yet.
    ASSERT_TRUE(PumpUntil([&] { return client->roundRequested; }));
    player->Signal(Signal::continueRound);
    watcher->Signal(Signal::requestNewRound);
    PumpFor(100);
    EXPECT_TRUE(client->roundRequested);
    EXPECT_FALSE(spectator->roundRequested);
    // The spectator receives ada's announcement, so it would hear of a withdrawal too; zero means
    // continueRound left her request standing.
    EXPECT_EQ(watcher->Count(NewRoundWithdrawn::id), 0u);
    EXPECT_EQ(watcher->Count(NewRoundRequested::id), 1u); // ada's request only
}

TEST_F(Signals, RequestEverythingStreamsTheWorldToASpectatorAndNothingAfterIt)
{
    ScriptedClient* watcher = nullptr;
    Join(nullptr, &watcher);
    watcher->Signal(Signal::requestEverything);
    ASSERT_TRUE(PumpUntil([&] { return watcher->Count(Signal::worldStreamEnd) == 1; }));
    PumpFor(100);
    const auto messages = watcher->Messages();
    EXPECT_EQ(watcher->Count(Signal::worldStreamBegin), 1u);
    // After the extra pump the end marker is still the newest message, so nothing trailed the
    // stream.
    EXPECT_EQ(messages.back().channel, Signal::worldStreamEnd);
    EXPECT_EQ(watcher->Count(Protocol::Send::WorldDelta::id), 41u);
    EXPECT_EQ(watcher->Count(Signal::joinComplete), 0u);
}

TEST_F(Signals, RequestEverythingFromAnUnflaggedSpectatorLevelPeerIsRefused)
{
    ScriptedClient* player = nullptr;
    const auto client = Join(ada, &player);
    const auto peer = client->peer.lock();
    ASSERT_TRUE(peer);
    // Set on the server's own peer object, so the level alone reads like a spectator's while the
    // client is still joined as ada.
    peer->userLevel.store(3); // level 3 without the spectator flag
    player->Signal(Signal::requestEverything);
    EXPECT_TRUE(PumpUntil([] { return Seen("Should not have received RequestEverything from non-spectator") == 1; }));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& m : player->Messages())
            if (m.channel == Protocol::Send::ControlMessage::id)
                return true;
        return false;
    }));
}

TEST_F(Signals, AKeepAliveIsAnswered)
{
    // Connected but not joined: the answer must not depend on having a faction.
    ScriptedClient& c = Connect();
    c.Signal(Signal::keepAlive);
    ASSERT_TRUE(PumpUntil([&] { return c.Count(Signal::keepAliveAnswer) == 1; }));
    EXPECT_TRUE(c.On(Signal::keepAliveAnswer)[0].signal);
}

TEST_F(Signals, SignalZeroAndAnUnknownChannelAreLoggedAndThePeerStays)
{
    ScriptedClient* player = nullptr;
    Join(ada, &player);
    std::shared_ptr<TCP::Peer> peer = Network::FindClient(ada)->peer.lock();
    // Taken while the peer is known, because both expected log texts contain it.
    const std::string address = Network::PeerToString(peer.get(), true).c_str();
    player->Signal(0);
    player->SendRaw(99, {1, 2, 3});
    EXPECT_TRUE(PumpUntil([&] {
        return Seen("Network error: " + address + ": Package of size 0 ignored on channel 0") == 1 &&
            Seen("Network error: " + address + ": Package of size 3 ignored on channel 99") == 1;
    }));
    PumpFor(50);
    EXPECT_TRUE(player->IsConnected());
    EXPECT_EQ(Network::Clients().size(), 1u);
}

// Adds a count by prefix to the scene, for records whose text goes on after the part a test can
// know beforehand.
class ConnectionEvents : public SessionTest::SessionScene {
protected:
    /// How many forwarded records begin with prefix.
    static int SeenStarting(const std::string& prefix)
    {
        // Held for the whole scan, so that no record is added under the loop by a thread that logs
        // meanwhile.
        const std::lock_guard<std::mutex> hold(SessionTest::SeenMutex());
        int n = 0;
        for (const auto& r : SessionTest::SeenRecords())
            n += r.text.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(ConnectionEvents, TwoPeersClosingWhileASnapshotIsWrittenAreBothHandled)
{
    // The first close's snapshot takes a while; the second peer closes meanwhile.
    Server::hooks().autoSave = [this] {
        snapshots.push_back(RuntimeConfig::round.load().round);
        // 100 ms here against the 10 ms delay in the later thread puts the spectator's close
        // inside the snapshot.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    ScriptedClient* player = nullptr;
    ScriptedClient* spectator = nullptr;
    Join(ada, &player);
    Join(nullptr, &spectator);
    player->Disconnect();
    // The player's close has to be queued before the single Pump below; otherwise that call could
    // return without having started the snapshot.
    ASSERT_TRUE(WaitUntil([] { return Network::sessionServer().QueuedCount() > 0; }));
    std::thread later([spectator] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        spectator->Disconnect();
    });
    Pump(); // the player's close, with the snapshot
    later.join();
    EXPECT_TRUE(PumpUntil([&] { return SeenStarting("Player disconnected: ") == 2; }));
    PumpFor(50);
    EXPECT_EQ(SeenStarting("Player disconnected: "), 2);
    EXPECT_EQ(SeenStarting("Client disconnected ("), 2);
    // Two closes, one snapshot: the spectator's leaving adds none.
    EXPECT_EQ(snapshots.size(), 1u);
    EXPECT_TRUE(Network::Clients().empty());
    EXPECT_TRUE(Network::Spectators().empty());
}

TEST_F(ConnectionEvents, TheLastActivePlayersLeavingPausesTheTimerAndWritesOneSnapshot)
{
    ScriptedClient* player = nullptr;
    Join(ada, &player);
    Join(nullptr); // a spectator stays
    // Cleared by hand, so that finding it true afterwards is the work of the disconnect.
    Server::roundTimerPaused = false;
    player->Disconnect();
    // The spectator counts as a client here, so one remaining entry means that the player has
    // gone.
    ASSERT_TRUE(PumpUntil([] { return Network::Clients().size() == 1; }));
    EXPECT_TRUE(Server::roundTimerPaused);
    EXPECT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(Seen("Last active player has disconnected. Pausing round timer"), 1);
    EXPECT_FALSE(ada->online);
    // The spectator leaving after it writes none.
    clients.clear();
    ASSERT_TRUE(PumpUntil([] { return Network::Clients().empty(); }));
    PumpFor(50);
    EXPECT_EQ(snapshots.size(), 1u);
}

TEST_F(ConnectionEvents, TenAnonymousConnectionsWriteNoSnapshot)
{
    for (int i = 0; i < 10; ++i) {
        Connect();
        clients.clear();
        // Waits for the server to drop the connection before the next one opens, so the ten come
        // one after another.
        ASSERT_TRUE(PumpUntil([] { return Network::sessionServer().CountClients() == 0; }));
    }
    PumpFor(100);
    EXPECT_TRUE(snapshots.empty());
    // Shows that the ten connections really reached the server; without it the empty snapshot list
    // would prove little.
    EXPECT_EQ(Seen("Client connected"), 10);
}

} // namespace
