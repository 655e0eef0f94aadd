// Main loop on a fake clock: the round timer, the end of the command phase by requests, the
// round commit's order, the animation window, the ping check and the lost clients, and the
// sleeping rule per phase (an ended game does not spin).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "include/net/server.h"
#include "include/timer/timer.h"
#include "platform/console_signal.h"
#include "server/rules/phase.h"
#include "server/program/mainLoop.h"
#include "support/server/serverFixture.h"

namespace {

using RuntimeConfig::Phase;

constexpr std::uint64_t ticksPerSecond = 1000000000ull; // the monotonic clock counts nanoseconds

// Time moves only through Sleep and Advance. A pass that does not sleep takes no time at all,
// which makes the durations measured in these tests exact and independent of the machine.
class FakeClock : public Server::LoopClock {
public:
    float SecondsSince(std::uint64_t ticks) override
    {
        // The subtraction is done on integers and the division in double; a float could not hold
        // tick counts of this size to the nanosecond. The ticks passed must not lie after now,
        // since the unsigned difference would wrap.
        return static_cast<float>(static_cast<double>(now - ticks) / static_cast<double>(ticksPerSecond));
    }
    void Sleep(std::uint32_t ms) override
    {
        // One millisecond is 1,000,000 ticks here, so Sleep(1) moves the clock by 0.001 s.
        now += ms * (ticksPerSecond / 1000);
        ++sleeps;
    }
    void Advance(double seconds) { now += static_cast<std::uint64_t>(seconds * static_cast<double>(ticksPerSecond)); }

    std::uint64_t now = 1000 * ticksPerSecond;
    int sleeps = 0;
};

/// Records every call in order.
class RecordingServices : public Server::LoopServices {
public:
    explicit RecordingServices(FakeClock& clock) : clock(clock) {}

    std::uint64_t PhaseTimeStamp() override { return stamp; }
    void ChangePhase(Phase phase, float window) override
    {
        // The phase and its time stamp change together, because the loop measures the age of a
        // phase from PhaseTimeStamp. The window goes into a list of its own so that calls holds
        // plain names that are easy to compare.
        RuntimeConfig::phase.store(phase);
        stamp = clock.now;
        windows.push_back(window);
        calls.push_back("ChangePhase");
    }
    bool HasActivePlayers() override { return activePlayers; }
    void SendStateChanges(bool everyFaction) override
    {
        calls.push_back(everyFaction ? "SendStateChanges(true)" : "SendStateChanges(false)");
    }
    void ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>& fn) override
    {
        // The two markers stand for the session server's lock. Any call recorded between them was
        // made from inside the walk, which is how a test can tell that a disconnect waited for its
        // end.
        calls.push_back("lock");
        for (const auto& p : peers)
            fn(p);
        calls.push_back("unlock");
    }
    void Disconnect(const std::shared_ptr<TCP::Peer>& peer) override
    {
        calls.push_back("disconnect");
        // This changes the vector that ForEachSessionPeer iterates over, so it must not be called
        // from within that walk.
        peers.erase(std::remove(peers.begin(), peers.end(), peer), peers.end()); // the server forgets it
    }
    // The loop gets the list itself, not a copy, so flags it clears and clients it drops are
    // visible to the test.
    std::vector<std::shared_ptr<Network::Client>>& Clients() override { return clients; }
    void DropClient(const std::shared_ptr<Network::Client>& client) override
    {
        calls.push_back("drop");
        clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    }
    void UpdateSerials() override { calls.push_back("UpdateSerials"); }
    void ProcessAICoverage() override { calls.push_back("ProcessAICoverage"); }
    void StampJournal(const RoundNumber&, Evolver::Abstract* evolver) override
    {
        calls.push_back("StampJournal");
        stampedEvolver = evolver;
    }
    void RecordChangedSettings() override { calls.push_back("RecordChangedSettings"); }
    void RecordEntityStateChecks() override { calls.push_back("RecordEntityStateChecks"); }
    void ClearJournal() override
    {
        calls.push_back("ClearJournal");
        // Counts the requests still set at this moment; each true flag adds 1. A loop that cleared
        // the flags before the journal would leave 0 here.
        requestsAtClear = 0;
        for (const auto& c : clients)
            requestsAtClear += c->roundRequested;
    }

    FakeClock& clock;
    // Equal to the start value of the clock, so the first phase has an age of 0 at the beginning
    // of a test.
    std::uint64_t stamp = 1000 * ticksPerSecond;
    std::vector<std::string> calls;
    std::vector<float> windows;
    std::vector<std::shared_ptr<TCP::Peer>> peers;
    std::vector<std::shared_ptr<Network::Client>> clients;
    bool activePlayers = false;
    Evolver::Abstract* stampedEvolver = nullptr;
    // Stays at -1 until ClearJournal runs, which tells "not called" from "called with no
    // requests".
    int requestsAtClear = -1;
};

/// An evolver whose round lasts a given number of steps and a given animation time.
class ScriptedEvolver : public Evolver::Abstract {
public:
    explicit ScriptedEvolver(RecordingServices& services) : Abstract("Scripted"), services(services) {}
    void BeginRound() override
    {
        services.calls.push_back("BeginRound");
        // The phase change goes through the services, so it is recorded as "ChangePhase" directly
        // after "BeginRound".
        services.ChangePhase(Phase::AttackPhase, -1.0f);
    }
    bool Step() override
    {
        services.calls.push_back("Step");
        const Phase phase = RuntimeConfig::phase.load();
        // These two phases return before the counter is touched, so an ended game can be stepped
        // forever without finishing a round.
        if (phase == Phase::EndOfGame || phase == Phase::Uninitialized)
            return true;
        // True means that the round goes on. With stepsLeft at 3 the first two calls return true
        // and the third returns false; with 1 the first call already ends the round.
        if (--stepsLeft > 0)
            return true;
        // Set only by the last step, just before the false that makes the loop open the animation
        // window.
        animationTime = roundAnimation;
        return false;
    }
    void NextRound() override
    {
        services.calls.push_back("NextRound");
        services.ChangePhase(Phase::CommandPhase, -1.0f);
    }
    // The explosion is kept in a member because the caller gets a reference to it.
    Evolver::TExplosion& QueueExplosion(const Evolver::TExplosion& e) override { return explosion = e; }

    RecordingServices& services;
    int stepsLeft = 1;
    float roundAnimation = 1.0f;
    Evolver::TExplosion explosion;
};

class KelmiteFaction : public Objects::Faction {
public:
    // Differs from a regular faction only in its answer to IsKelmiteFaction, which is what the
    // counting of requests depends on.
    KelmiteFaction() : Faction(TUniqueID{}, "Kelmites") {}
    bool IsKelmiteFaction() const override { return true; }
};

class MainLoopTest : public ServerTest::ServerFixture {
protected:
    MainLoopTest() : services(clock), evolver(services), loop(clock, services) {}
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Evolver::active is a global raw pointer. It is put back in TearDown, before the scripted
        // evolver it points to is destroyed with the fixture.
        previousActive = Evolver::active;
        Evolver::active = &evolver;
        // AddClient shares this faction with every client that plays the Nexus, so it has to exist
        // first.
        Objects::Faction::CreateNexus();
    }
    void TearDown() override
    {
        Evolver::active = previousActive;
        ServerFixture::TearDown();
    }

    // Nothing leaves the client without a faction, as for a spectator or a client that has not
    // joined yet.
    enum class Plays { Nothing, Nexus, Regular, Kelmite };
    std::shared_ptr<Network::Client> AddClient(Plays plays, bool requested, bool spectator = false)
    {
        auto c = std::make_shared<Network::Client>();
        if (plays == Plays::Nexus)
            c->faction = Objects::Faction::nexus;
        else if (plays == Plays::Regular)
            c->faction = std::make_shared<Objects::Faction>(TUniqueID{}, "Player");
        else if (plays == Plays::Kelmite)
            c->faction = std::make_shared<KelmiteFaction>();
        c->roundRequested = requested;
        c->spectator = spectator;
        // The client refers to its peer only weakly, so this list owns it. Without the owner the
        // client would look lost and the loop would drop it. The peer is not added to
        // services.peers, so the ping check does not visit it.
        keepPeersAlive.push_back(std::make_shared<TCP::Peer>(&owner));
        c->peer = keepPeersAlive.back();
        services.clients.push_back(c);
        return c;
    }
    /// Passes until the phase changes to target, at most limit passes; the seconds passed.
    double PassUntil(Phase target, int limit = 100000)
    {
        const std::uint64_t start = clock.now;
        // Running into the limit is not reported; the caller finds out from the phase or from the
        // time returned. Passes of 1 ms sleep make the default limit about 100 s of fake time.
        for (int i = 0; i < limit && RuntimeConfig::phase.load() != target; ++i)
            loop.Pass();
        return static_cast<double>(clock.now - start) / static_cast<double>(ticksPerSecond);
    }

    // The order of the members matters: services refers to clock, evolver to services, and loop to
    // both, so each must be built after what it uses.
    FakeClock clock;
    RecordingServices services;
    ScriptedEvolver evolver;
    Server::MainLoop loop;
    Evolver::Abstract* previousActive = nullptr;
    TCP::Server owner;
    std::vector<std::shared_ptr<TCP::Peer>> keepPeersAlive;
};

TEST_F(MainLoopTest, RoundTimerFiresOnlyAfterMoreThanHalfASecondOver)
{
    Settings::GetValues().roundTimer = 30;
    Server::roundTimerPaused = false;
    AddClient(Plays::Regular, false); // holds the phase open by requests
    // Exactly the timer plus half a second is not enough, since the limit must be exceeded: 30.5 s
    // keeps waiting and 30.51 s ends the phase.
    clock.Advance(30.5);
    EXPECT_FALSE(loop.CommandPhaseEnds());
    clock.Advance(0.01);
    EXPECT_TRUE(loop.CommandPhaseEnds());
    EXPECT_EQ(TextsOf("Uncommon").back(), "Round timeout reached. Forcing new round.");
}

TEST_F(MainLoopTest, PausedOrDisabledTimerNeverFires)
{
    AddClient(Plays::Regular, false);
    Settings::GetValues().roundTimer = 30; // paused, as from start-up: the first round
    clock.Advance(3600);
    EXPECT_FALSE(loop.CommandPhaseEnds());
    // From here on the pause no longer holds the timer back. An hour has passed, so only the
    // values 0 and -1 can keep it from firing.
    Server::roundTimerPaused = false;
    for (std::int32_t off : {0, -1}) {
        Settings::GetValues().roundTimer = off;
        EXPECT_FALSE(loop.CommandPhaseEnds());
    }
    for (int i = 0; i < 100; ++i)
        loop.Pass();
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::CommandPhase);
}

TEST_F(MainLoopTest, RoundEndsByRequests)
{
    using P = Plays;
    struct Client {
        P plays;
        bool requested;
        bool spectator = false;
    };
    struct Case {
        const char* what;
        Phase phase;
        std::vector<Client> clients;
        bool ends;
    };
    // A normal command phase ends when at least one player takes part and every client that is not
    // a spectator has requested, the AI and clients without a faction included. The Kelmite
    // sub-round looks at Kelmite players alone, and there an empty set counts as finished.
    const Case cases[] = {
        {"no client", Phase::CommandPhase, {}, false},
        {"AI only, requested", Phase::CommandPhase, {{P::Nexus, true}}, false},
        {"player requested, AI not", Phase::CommandPhase, {{P::Regular, true}, {P::Nexus, false}}, false},
        {"player and AI requested", Phase::CommandPhase, {{P::Regular, true}, {P::Nexus, true}}, true},
        {"player requested, no AI", Phase::CommandPhase, {{P::Regular, true}}, true},
        {"one of two players", Phase::CommandPhase, {{P::Regular, true}, {P::Regular, false}}, false},
        {"both players", Phase::CommandPhase, {{P::Regular, true}, {P::Regular, true}}, true},
        {"a client not yet joined", Phase::CommandPhase, {{P::Regular, true}, {P::Nothing, false}}, false},
        {"spectators do not count", Phase::CommandPhase, {{P::Regular, true}, {P::Nothing, false, true}}, true},
        {"spectators alone", Phase::CommandPhase, {{P::Nothing, true, true}}, false},
        {"Kelmite sub-round: Kelmite players only", Phase::KelmiteCommandPhase,
         {{P::Kelmite, true}, {P::Regular, false}, {P::Nothing, false}}, true},
        {"Kelmite sub-round: regular requests do not count", Phase::KelmiteCommandPhase,
         {{P::Regular, true}, {P::Kelmite, false}}, false},
        // Nobody counts: the sub-round does not wait for a request that cannot come.
        {"Kelmite sub-round without Kelmite players", Phase::KelmiteCommandPhase, {{P::Regular, false}}, true},
        {"Kelmite sub-round after the last client left", Phase::KelmiteCommandPhase, {}, true},
    };
    for (const Case& c : cases) {
        // The cases must not see each other's clients. The phase is stored directly below, so no
        // ChangePhase is involved and the time stamp stays put.
        services.clients.clear();
        RuntimeConfig::phase.store(c.phase);
        for (const Client& client : c.clients)
            AddClient(client.plays, client.requested, client.spectator);
        EXPECT_EQ(loop.CommandPhaseEnds(), c.ends) << c.what;
    }
    EXPECT_EQ(TextsOf("Common").back(), "All players have requested a new round. Commencing...");
}

TEST_F(MainLoopTest, ASecondNexusClientIsFatal)
{
    AddClient(Plays::Nexus, true);
    AddClient(Plays::Nexus, true);
    // The death test evaluates the call in a child process, so the failed assertion does not end
    // this one.
    EXPECT_DEATH(loop.CommandPhaseEnds(), "\\[!hasNexus\\] evaluates to false");
}

TEST_F(MainLoopTest, CommitStepsInOrder)
{
    AddClient(Plays::Regular, true);
    AddClient(Plays::Nexus, true);
    // Both clients have requested, so a single pass carries the whole commit.
    loop.Pass();
    // Serials and coverage come before the journal is stamped, and the journal is complete before
    // it is cleared. "ChangePhase" in this list stems from the evolver's BeginRound; the full
    // state goes out only after it, so that clients receive the new phase.
    const std::vector<std::string> expected = {"UpdateSerials", "ProcessAICoverage", "StampJournal",
                                               "RecordChangedSettings", "RecordEntityStateChecks", "ClearJournal",
                                               "BeginRound", "ChangePhase", "SendStateChanges(true)"};
    // Stops the test if too few calls were made; the range built from begin() below would
    // otherwise run past the end.
    ASSERT_GE(services.calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(services.calls.begin(), services.calls.begin() + expected.size()), expected);
    EXPECT_EQ(services.stampedEvolver, &evolver);
    // Both requests were still set when the journal was cleared, yet the loop below finds them
    // reset.
    EXPECT_EQ(services.requestsAtClear, 2); // cleared after the journal, before BeginRound
    for (const auto& c : services.clients)
        EXPECT_FALSE(c->roundRequested);
    // The first resolution step runs in the same pass.
    EXPECT_EQ(services.calls[expected.size()], "Step");
}

TEST_F(MainLoopTest, AnimationWindowAndSpeed)
{
    struct Case {
        float animation;
        double waits;
        float speed;
    };
    // The window is capped at 10 s, and longer animations are sped up to fit. 25 s gives a speed
    // of 25 / 10 = 2.5, while 4 s and 10 s play at 1. Half a second is added to the window, which
    // makes 10.5 s, 4.5 s and 10.5 s.
    for (const Case& c : {Case{25.0f, 10.5, 2.5f}, Case{4.0f, 4.5, 1.0f}, Case{10.0f, 10.5, 1.0f}}) {
        RuntimeConfig::phase.store(Phase::MovementPhase);
        evolver.stepsLeft = 1;
        evolver.roundAnimation = c.animation;
        // The previous case ended with NextRound, which recorded a window of its own, so the list
        // is emptied for the size check below.
        services.windows.clear();
        loop.Pass();
        ASSERT_EQ(RuntimeConfig::phase.load(), Phase::AnimationPhase);
        ASSERT_EQ(services.windows.size(), 1u);
        EXPECT_FLOAT_EQ(services.windows[0], c.speed);
        const double waited = PassUntil(Phase::CommandPhase);
        EXPECT_GE(waited, c.waits) << c.animation;
        // The tolerance of 0.01 s leaves room for the loop to notice the end only at the pass
        // after it.
        EXPECT_LT(waited, c.waits + 0.01) << c.animation;
    }
}

TEST_F(MainLoopTest, EachRoundLogsItsServerTimeOnceWhenTheNextRoundBegins)
{
    // Counts round time lines by their start and their wording, so other lines in the same log
    // category do not matter.
    const auto timed = [this] {
        std::size_t n = 0;
        for (const std::string& t : TextsOf("Common"))
            n += t.rfind("Round ", 0) == 0 && t.find(" ms of server time") != std::string::npos ? 1 : 0;
        return n;
    };
    // Without its request the command phase stays open through the five passes below.
    AddClient(Plays::Regular, false);
    RuntimeConfig::phase.store(Phase::CommandPhase);
    RuntimeConfig::round.store(RoundNumber{3, 0});
    for (int i = 0; i < 5; ++i)
        loop.Pass();
    EXPECT_EQ(timed(), 0u) << "a command phase waits for the players: no round time";
    // Spreads the resolution over several steps, so a line logged per step instead of per round
    // would be counted more than once.
    evolver.stepsLeft = 3;
    services.clients[0]->roundRequested = true;
    PassUntil(Phase::AnimationPhase);
    EXPECT_EQ(timed(), 0u) << "the round has not ended yet";
    PassUntil(Phase::CommandPhase);
    ASSERT_EQ(timed(), 1u);
    // The line carries the number of the round that has just ended, here 3,0 as stored above.
    const std::string last = TextsOf("Common").back();
    EXPECT_EQ(last.rfind("Round 3,0 took ", 0), 0u) << last;
}

TEST_F(MainLoopTest, TheEndOfAnAnimationWithPlayersUnpausesTheTimer)
{
    for (bool players : {false, true}) {
        // Paused again for both runs, so the result comes from this animation's end and not from
        // the run before.
        Server::roundTimerPaused = true;
        services.activePlayers = players;
        RuntimeConfig::phase.store(Phase::AnimationPhase);
        PassUntil(Phase::CommandPhase);
        EXPECT_EQ(Server::roundTimerPaused, !players);
    }
}

TEST_F(MainLoopTest, OnlyResolutionPhasesRunWithoutSleeping)
{
    const std::pair<Phase, bool> cases[] = {
        {Phase::CommandPhase, true},  {Phase::KelmiteCommandPhase, true}, {Phase::StructurePhase, false},
        {Phase::AttackPhase, false},  {Phase::MovementPhase, false},      {Phase::KelmitePhase, false},
        {Phase::AnimationPhase, true}, {Phase::EndOfGame, true},          {Phase::Uninitialized, true},
    };
    for (const auto& [phase, sleeps] : cases) {
        RuntimeConfig::phase.store(phase);
        // A single pass takes one step from this, so the round cannot end and move on to the
        // animation phase during the check.
        evolver.stepsLeft = 1000; // stays in the phase
        clock.sleeps = 0;
        loop.Pass();
        EXPECT_EQ(clock.sleeps, sleeps ? 1 : 0) << RuntimeConfig::PhaseName(phase);
    }
}

TEST_F(MainLoopTest, ResolutionPhasesStepOncePerPassAndSendAllStates)
{
    RuntimeConfig::phase.store(Phase::EndOfGame);
    loop.Pass();
    // The step and the full send belong to the phase; the send with false and the walk over the
    // peers follow at the end of the pass. No peer is listed, so nothing stands between the two
    // markers.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"Step", "SendStateChanges(true)", "SendStateChanges(false)",
                                                        "lock", "unlock"}));
}

TEST_F(MainLoopTest, SilentPeerIsDisconnectedAfterTheLockThenDropped)
{
    // Assembled by hand instead of with AddClient, because this peer has to be in services.peers
    // for the ping check and must have no other owner that would keep it alive.
    auto client = std::make_shared<Network::Client>();
    client->userName = "ann";
    auto peer = std::make_shared<TCP::Peer>(&owner);
    // The time of the last receipt is kept in ticks of the same clock, so the silence is measured
    // from now.
    peer->lastReceiveTime.store(static_cast<std::int64_t>(clock.now));
    client->peer = peer;
    peer->attachment = client;
    services.peers.push_back(peer);
    services.clients.push_back(client);
    peer.reset(); // the session server's list holds it now

    clock.Advance(29.0); // the pass sleeps 1 ms: 29.001 s, not yet
    loop.Pass();
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "disconnect"), 0);
    // Brings the silence to a little over 31 s, past the limit of 30 s.
    clock.Advance(2.0);
    services.calls.clear();
    loop.Pass();
    // The peer is disconnected after the walk has ended. That releases its last owner, the
    // client's weak pointer expires, and the same pass then drops the client.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"SendStateChanges(false)", "lock", "unlock", "disconnect", "drop"}));
    EXPECT_TRUE(services.clients.empty());
    const auto records = Records();
    // Protects the index size() - 2 below, which would wrap with fewer than two records.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].severity, "ClientFatal");
    EXPECT_EQ(records[records.size() - 2].text, "Client ping timeout (30 sec) exceeded. Disconnecting client");
    EXPECT_EQ(records[records.size() - 2].client, "[no faction]:'ann'") << "the peer's client names the record";
    EXPECT_EQ(records.back().text, "Peer lost: [no faction]:'ann'");
}

TEST_F(MainLoopTest, EndedGameUsesLittleProcessor)
{
    // The real clock: two seconds of passes in an ended game.
    Server::SystemClock system;
    Server::LoopServices idle;
    Server::MainLoop real(system, idle);
    RuntimeConfig::phase.store(Phase::EndOfGame);
    // Measures this thread's processor time only, so work done by other threads does not enter the
    // result.
    const double cpuBefore = Platform::ThreadCpuSeconds();
    const std::uint64_t start = System::Timer::GetTicks();
    // The duration is taken from the real clock, so the number of passes varies from run to run
    // and is not checked.
    while (system.SecondsSince(start) < 2.0f)
        real.Pass();
    const double cpu = Platform::ThreadCpuSeconds() - cpuBefore;
    // A loop that spins spends the whole two seconds; one that sleeps between passes a small part
    // of them, however loaded the machine is (its wake-ups cost more there).
    EXPECT_LT(cpu, 1.0) << "CPU seconds over 2 s";
}

} // namespace

TEST_F(MainLoopTest, EveryPassPublishesTheGameInfo)
{
    RuntimeConfig::round.store(RoundNumber{5, 0});
    // Holds the command phase open, so the passes here do not start a round of their own.
    AddClient(Plays::Regular, false);
    loop.Pass();
    EXPECT_EQ(Game::PublishedGameInfo().round.value.round, 5u);
    RuntimeConfig::round.store(RoundNumber{6, 0});
    EXPECT_EQ(Game::PublishedGameInfo().round.value.round, 5u); // a copy, until the next pass
    loop.Pass();
    EXPECT_EQ(Game::PublishedGameInfo().round.value.round, 6u);
}

namespace {

TEST_F(MainLoopTest, KickingTheOnlyKelmiteClientLetsItsSubRoundEnd)
{
    RuntimeConfig::phase.store(Phase::KelmiteCommandPhase);
    const auto kelmite = AddClient(Plays::Kelmite, false);
    AddClient(Plays::Regular, false);
    // The regular client has not requested either, but it does not count in this phase; the wait
    // is for the Kelmite client alone.
    loop.Pass();
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::KelmiteCommandPhase); // waits for its request
    const auto began = [this] {
        return std::find(services.calls.begin(), services.calls.end(), "BeginRound") != services.calls.end();
    };
    EXPECT_FALSE(began());
    const auto peer = kelmite->peer.lock();
    keepPeersAlive.erase(std::remove(keepPeersAlive.begin(), keepPeersAlive.end(), peer), keepPeersAlive.end());
    // The local variable still owns the peer, so removing it from the list does not expire the
    // weak pointer. Resetting the pointer is what makes the client look lost.
    kelmite->peer.reset(); // kicked: the transport let its peer go
    // The loop stops as soon as the round has begun. More than one pass is allowed, because lost
    // clients are dropped late in a pass and the requests are counted without them only in the
    // next one.
    for (int i = 0; i < 3 && !began(); ++i) // the lost client is forgotten, then the sub-round ends
        loop.Pass();
    EXPECT_TRUE(began());
}

} // namespace
