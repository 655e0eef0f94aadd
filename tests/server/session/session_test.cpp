// Session state over loopback: levels of the receive channels, the player count, round
// requests and command permission, kicks, the close without a service and a second start.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "server/rules/baseValue.h"
#include "server/session/signals.h"
#include "server/journal/recorders.h"
#include "server/journal/round.h"
#include "server/journal/events.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/structures.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using Protocol::Send::FactionOffline;

// Drives the session server through scripted clients and reads the outcome from global server
// state, the log records and the messages the clients received. Join brings a client in, with a
// faction or with none, and returns the server's record of it, which refers to its peer weakly.
// What a client sends arrives with a delay, so those tests pump until a condition holds, while
// state changed by direct calls such as Kick or RestartSession is checked as soon as they return.
// Several tests first set shared state to values unlike the expected ones, so that a reset can be
// told from no change.
class Session : public SessionTest::SessionScene {};

TEST_F(Session, EveryReceiveChannelIsHandledOnlyAtItsLevelOrAbove)
{
    // The handlers installed below keep a reference to this local map, so they must be cleared
    // before the test returns.
    std::map<std::uint32_t, std::vector<std::uint32_t>> handled; // channel -> levels that reached the handler
    // The fold expression visits each channel of the tuple, and the generic lambda accepts
    // whatever message type that channel carries. The id is copied into the handler because
    // channel itself is just a parameter of the visiting lambda.
    std::apply([&](auto&... channel) {
        ((channel.handler = [&handled, id = channel.id](auto*, TCP::Peer* peer) {
             handled[id].push_back(peer->userLevel.load());
         }),
         ...);
    }, Receiver::channels());
    // The index is the user level the client is expected to hold: 0 is connected without joining,
    // and the three kinds of Join give 1 to 3.
    ScriptedClient* byLevel[4] = {};
    byLevel[0] = &Connect();
    Join(nullptr, &byLevel[1], true);
    Join(ada, &byLevel[2]);
    Join(nullptr, &byLevel[3]);
    std::size_t expected = 0;
    std::apply([&](auto&... channel) {
        (([&] {
             using C = std::decay_t<decltype(channel)>;
             for (ScriptedClient* c : byLevel)
                 EXPECT_TRUE(c->Send<C>(Protocol::PayloadOf<C>{}));
             // All four clients send on the channel, but only those at or above its minimum count.
             // The comparison adds 0 or 1, so a minimum of 2 adds two, for levels 2 and 3.
             for (std::uint32_t level = 0; level < 4; ++level)
                 expected += level >= Protocol::FindChannel(Protocol::Service::session, Protocol::Direction::toServer,
                                                            C::id)->minimumLevel;
         }()),
         ...);
    }, Receiver::channels());
    EXPECT_TRUE(PumpUntil([&] {
        std::size_t n = 0;
        for (const auto& [id, levels] : handled)
            n += levels.size();
        // At least, not exactly: a message handled below its level must not stall the wait, since
        // the comparison per channel reports it more clearly.
        return n >= expected;
    }));
    // Gives a wrongly admitted message time to show up after the expected number is reached.
    PumpFor(50);
    std::apply([&](auto&... channel) {
        (([&] {
             using C = std::decay_t<decltype(channel)>;
             const std::uint32_t minimum =
                 Protocol::FindChannel(Protocol::Service::session, Protocol::Direction::toServer, C::id)->minimumLevel;
             std::vector<std::uint32_t> want;
             for (std::uint32_t level = minimum; level < 4; ++level)
                 want.push_back(level);
             // Indexing creates an empty list for a channel that was never handled, so it fails
             // the comparison instead of being skipped.
             std::vector<std::uint32_t> got = handled[C::id];
             // The four connections have no fixed order of arrival among them, while want is
             // ascending.
             std::sort(got.begin(), got.end());
             EXPECT_EQ(got, want) << "channel " << C::id;
         }()),
         ...);
    }, Receiver::channels());
    std::apply([](auto&... channel) { ((channel.handler = nullptr), ...); }, Receiver::channels());
}

TEST_F(Session, TheAIAloneOrWithASpectatorIsNoActivePlayerButOneHumanIs)
{
    // The clients pile up from here on: nobody, the AI, the AI with a spectator, and finally a
    // human beside both.
    EXPECT_FALSE(Network::HasActivePlayers());
    Join(Objects::Faction::nexus); // the built-in AI plays the Nexus faction
    EXPECT_FALSE(Network::HasActivePlayers());
    Join(nullptr);
    EXPECT_FALSE(Network::HasActivePlayers());
    Join(ada);
    EXPECT_TRUE(Network::HasActivePlayers());
}

TEST_F(Session, ACommandAfterTheRoundRequestIsRefusedUntilTheRoundIsContinued)
{
    ScriptedClient* player = nullptr;
    const auto client = Join(ada, &player);
    // The structure is never put into the world; its owner is enough for the permission check.
    const auto plant = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 0});
    EXPECT_TRUE(Network::CanControl(client, *plant));
    player->Signal(Protocol::Signal::requestNewRound);
    ASSERT_TRUE(PumpUntil([&] { return client->roundRequested; }));
    EXPECT_FALSE(Network::CanControl(client, *plant));
    // CanControl logs the refusal itself, so one line means that the permitted call before the
    // request logged none.
    EXPECT_EQ(Seen("Unable to comply: You have ended your round"), 1);
    player->Signal(Protocol::Signal::continueRound);
    ASSERT_TRUE(PumpUntil([&] { return !client->roundRequested; }));
    EXPECT_TRUE(Network::CanControl(client, *plant));
    // The round is open again here, so this refusal can come only from the owner being bob.
    EXPECT_FALSE(Network::CanControl(client, *std::make_shared<Objects::Connector>(bob, GridSetup<5>::CellIdI{3001, 0})));
}

TEST_F(Session, KickingASpectatorSendsNoOfflineNotice)
{
    ScriptedClient* watcher = nullptr;
    Join(ada, &watcher);
    std::shared_ptr<TCP::Peer> peer;
    const auto spectator = Join(nullptr);
    // The record holds its peer weakly, so this pointer keeps the peer alive through the kick.
    peer = spectator->peer.lock();
    ASSERT_TRUE(peer);
    Network::Client::Kick(*peer);
    EXPECT_FALSE(spectator->spectator);
    EXPECT_TRUE(Network::Spectators().empty());
    EXPECT_EQ(Network::Clients().size(), 1u);
    // Without this wait the count would be zero simply because a notice had no time to arrive.
    PumpFor(100);
    EXPECT_EQ(watcher->Count(FactionOffline::id), 0u);
}

TEST_F(Session, KickingTheOnlyKelmitePlayerTakesItsFactionOffline)
{
    const auto kelmite = std::make_shared<Kelmites::Faction>("swarm");
    kelmite->CreateSight();
    ScriptedClient* watcher = nullptr;
    Join(ada, &watcher);
    const auto player = Join(kelmite);
    // Brings the counter to 1, so the kick has something to take back, and leaves the single
    // journal event examined at the end.
    Journal::Round::LogFactionOnlineChange(kelmite, true);
    ASSERT_EQ(Journal::Round::kelmiteFactionsOnline, 1u);
    Network::Client::Kick(*player->peer.lock());
    EXPECT_EQ(Journal::Round::kelmiteFactionsOnline, 0u);
    EXPECT_FALSE(kelmite->online);
    EXPECT_FALSE(Network::FindClient(kelmite));
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return watcher->Count(FactionOffline::id) == 1; }));
    EXPECT_EQ(watcher->Received<FactionOffline>()[0]->value, kelmite->GetID());
    // Unlike a drop, the kick leaves no record: the round's journal still holds only the
    // faction coming online.
    const auto& events = Journal::Round::GetFactionStrand(*kelmite).events;
    // Stops the test before events[0] is read from an empty strand; the cast below also relies on
    // that event being the one logged above.
    ASSERT_EQ(events.Count(), 1u);
    EXPECT_TRUE(static_cast<const Journal::Round::FactionOnlineChange&>(*events[0]).online);
}

TEST_F(Session, SuspendingTakesEveryFactionOfflineLikeADrop)
{
    const auto kelmite = std::make_shared<Kelmites::Faction>("swarm");
    kelmite->CreateSight();
    Join(kelmite);
    Join(ada);
    Journal::Round::LogFactionOnlineChange(kelmite, true);
    // With the AI enabled, suspending has to stop it, which aiStops counts.
    Settings::GetValues().enableAI = true;
    EXPECT_TRUE(Network::SuspendSession());
    EXPECT_EQ(Journal::Round::kelmiteFactionsOnline, 0u);
    EXPECT_FALSE(ada->online);
    EXPECT_TRUE(Network::Clients().empty());
    EXPECT_EQ(aiStops, 1);
    // Nothing is left to suspend, so the second call reports false.
    EXPECT_FALSE(Network::SuspendSession());
}

TEST_F(Session, ClosingWithoutAServiceFlushesAndResetsRoundPhaseAndWorld)
{
    // Ending the service first makes CloseSession take its path without one: it returns false and
    // logs the flush but not the closing.
    Network::sessionServer().EndService();
    Pump();
    // Round 7.1, the animation phase and a running timer all differ from the reset state of 0.0,
    // command phase and paused.
    RuntimeConfig::round.store(RoundNumber{7, 1});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
    Server::roundTimerPaused = false;
    const TUniqueID world = Server::worldID;
    EXPECT_FALSE(Network::CloseSession());
    EXPECT_EQ(Seen("Flushing session data."), 1);
    EXPECT_EQ(Seen("Closing session."), 0);
    EXPECT_EQ(RuntimeConfig::round.load().round, 0u);
    EXPECT_EQ(RuntimeConfig::round.load().subRound, 0u);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::CommandPhase);
    EXPECT_NE(Server::worldID, world);
    // The shared world values carry their own copy of the ID, which must follow the new one.
    EXPECT_EQ(Objects::GetWorldValues().worldID, Server::worldID);
    EXPECT_TRUE(Server::roundTimerPaused);
}

TEST_F(Session, TheNexusFactionOfAClosedSessionSees)
{
    // Here the service is still running, so the close returns true.
    ASSERT_TRUE(Network::CloseSession());
    ASSERT_TRUE(Objects::Faction::nexus);
    EXPECT_TRUE(Objects::Faction::nexus->sight);
}

TEST_F(Session, StartingWhileListeningDoesNothing)
{
    ScriptedClient* player = nullptr;
    Join(ada, &player);
    const std::uint16_t port = Network::SessionBoundPort();
    EXPECT_TRUE(Network::StartServer(Network::StartFailure::Logged));
    EXPECT_EQ(Network::SessionBoundPort(), port);
    // This one line comes from the start made by the scene; a second real start would bring the
    // count to 2.
    EXPECT_EQ(Seen("Session server started on port " + std::to_string(port)), 1);
    PumpFor(50);
    EXPECT_TRUE(player->IsConnected());
    EXPECT_EQ(Network::sessionServer().CountClients(), 1u);
}

TEST_F(Session, APortThatCannotBeOpenedAtARestartIsLoggedAndTheServiceStaysOff)
{
    Network::sessionServer().EndService();
    Pump();
    TCP::Server holder;
    std::uint16_t taken = 0;
    // The holder reports the port it got through taken and keeps it open, so the restart on that
    // same port has to fail.
    ASSERT_TRUE(holder.StartService(0, 0, false, &taken));
    Server::sessionPort = taken;
    Network::RestartSession();
    EXPECT_FALSE(Network::SessionOnline());
    EXPECT_EQ(Seen("Restarting session."), 1);
    bool logged = false;
    // Only the start of the text is compared, so whatever follows the port number does not matter.
    for (const auto& r : SessionTest::SeenRecords())
        logged |= r.type.severity == Logging::Severity::NonFatalError &&
            r.text.rfind("Unable to start service in port " + std::to_string(taken), 0) == 0;
    EXPECT_TRUE(logged);
    holder.EndService();
}

} // namespace

namespace {

TEST_F(Session, ARestartResetsTheFactionsRoundAndStartsTheAI)
{
    Network::sessionServer().EndService();
    Pump();
    const auto entity = std::make_shared<Objects::Connector>(bob, GridSetup<5>::CellIdI{3000, 0});
    // Seeds one sighting, so the count of 0 after the restart proves that the faction's round data
    // was cleared.
    ada->sight->gainedVisualAt.Set(entity, 1.0f);
    Settings::GetValues().enableAI = true;
    // A known low start value: a restart that skipped the computation would leave exactly 1 and
    // fail the check below.
    Game::baseValue = 1.0f;
    Network::RestartSession();
    EXPECT_TRUE(Network::SessionOnline());
    EXPECT_GT(Game::baseValue, 1.0f); // recomputed from the catalogue
    EXPECT_EQ(ada->sight->gainedVisualAt.Count(), 0u);
    EXPECT_EQ(aiStarts, 1);
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 2u);
}

} // namespace
