// gameLink_test.cpp - the session link on a fake clock against the scripted server: when it
// connects and to which address, the failed attempt's retry, the name on channel 7, keep-alive
// and the silence limit, the ends of a connection, the signals, channels without a handler, bad
// payloads, and the session reset's steps.
#include "client/components/network/gameLink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/mirror/visibilityCount.h"
#include "client/startup.h"
#include "include/interface/serializable.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"
#include "support/client/clientFixture.h"
#include "support/client/linkScene.h"
#include "support/client/scriptedServer.h"

namespace {

using ClientTest::ScriptedServer;

constexpr std::uint32_t helloChannel = 7; ///< the user name
using testing::Contains;
using testing::HasSubstr;

// The buffer is sized by GetSerialSize and then cut to the count SerializeToMemory reports, so a
// comparison with a received payload covers exactly the bytes that were written.
std::vector<std::uint8_t> BytesOf(const SerializableObject& object)
{
    std::vector<std::uint8_t> bytes(object.GetSerialSize(false));
    ISerializable::serial_size_t written = 0;
    SerializeToMemory(object, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false, &written);
    bytes.resize(written);
    return bytes;
}

// The scene is a member, so it is built before SetUp and destroyed after TearDown, and a test that
// uses it runs one link throughout. Tests that loop over cases build their own LinkScene inside
// the loop instead, so that no timer, flag or session passes from one case to the next.
class GameLinkTest : public ClientTest::ClientFixture {
protected:
    // RuntimeConfig::phase is shared by the whole process, and both the link and the tests change
    // it. It is put to CommandPhase here and again in TearDown, so that no test starts in a phase
    // another one left behind.
    void SetUp() override
    {
        ClientFixture::SetUp();
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    }
    void TearDown() override
    {
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        ClientFixture::TearDown();
    }
    /// serverURL names the server as host; its attempt has its description.
    void Discover(ScriptedServer& server, const char* host = "localhost")
    {
        // A failed ASSERT in a helper only returns from the helper. Callers therefore wrap
        // Discover and Join in ASSERT_NO_FATAL_FAILURE, or the test would run on with a half-built
        // scene.
        ASSERT_NE(server.BasePort(), 0);
        // The same host text goes into defaultServer and into discovery, because the link compares
        // the two exactly: "localhost" does not match an entry listed as 127.0.0.1.
        scene.link.defaultServer = {host, server.BasePort()};
        ASSERT_TRUE(scene.link.Setup(false, {}));
        scene.discovery.AddServer({host, server.BasePort()});
        // Attempts are numbered from 0 in the order they are added, so count minus one is the
        // attempt AddServer has just made.
        ASSERT_TRUE(scene.WaitInformed(scene.discovery.AttemptCount() - 1));
    }
    /// Updates until the session is up and its establishment delivered.
    void Join(ScriptedServer& server)
    {
        // eventsLocked turns false when the establishment is delivered to the link and true again
        // when an end of the connection is, so the tests read it as the sign of a running session.
        // The server counts its clients on its own side, which is why that count is waited for
        // separately.
        ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 0.6));
        ASSERT_TRUE(SessionTest::WaitUntil([&] { return server.SessionClients() == 1; }));
    }
    // The whole text must be equal; a line that only begins with or contains the text does not
    // count. Texts() holds the lines of the whole test, those of earlier scenes included.
    bool Logged(const std::string& text) const
    {
        for (const std::string& t : Texts())
            if (t == text)
                return true;
        return false;
    }

    ClientTest::LinkScene scene;
};

TEST_F(GameLinkTest, WithoutServerURLOrWithAnIncompatibleServerNothingConnects)
{
    // Each case has one obstacle: first a compatible server that the link was not told about, then
    // a named server whose version text is not the compatible one.
    for (const bool named : {false, true}) {
        ClientTest::LinkScene local;
        ScriptedServer server(named ? "Quorvane v0.3.28.353omts" : ClientTest::compatibleVersionText);
        ASSERT_NE(server.BasePort(), 0);
        if (named)
            local.link.defaultServer = {"localhost", server.BasePort()};
        local.discovery.AddServer({"localhost", server.BasePort()});
        ASSERT_TRUE(local.WaitInformed(0));
        EXPECT_FALSE(local.UpdateUntil([&] { return local.link.connection.IsAttempting() || local.link.connection.IsConnected(); },
                                       1.0, 30));
        // The server is in the list in both cases, so the missing attempt does not come from an
        // empty list.
        EXPECT_EQ(local.discovery.ServerList().size(), 1u);
        EXPECT_EQ(server.SessionClients(), 0u);
    }
}

TEST_F(GameLinkTest, WhileNoServerAnswersALineAMinuteSaysWhereTheLinkLooks)
{
    scene.link.defaultServer = {"localhost", 10250};
    ASSERT_TRUE(scene.link.Setup(false, {}));
    const std::string line = "Still looking for the server at localhost:10250 (session port 10251): no session for ";
    // Picks the lines that start with the prefix and returns only what follows it, so the
    // expectations below need just the elapsed time, such as "60 s".
    const auto lines = [&] {
        std::vector<std::string> out;
        for (const std::string& t : Texts())
            if (t.rfind(line, 0) == 0)
                out.push_back(t.substr(line.size()));
        return out;
    };
    scene.link.Update();
    // At 59.5 s nothing is due. At 60.1 s the first line comes, and a second Update at the same
    // instant must not repeat it. At 90.1 s there is still one line, and at 120.1 s the second
    // follows. The times in the text are whole seconds.
    scene.clock.Advance(59.5);
    scene.link.Update();
    EXPECT_TRUE(lines().empty());
    scene.clock.Advance(0.6);
    scene.link.Update();
    scene.link.Update();
    EXPECT_THAT(lines(), testing::ElementsAre("60 s"));
    scene.clock.Advance(30);
    scene.link.Update();
    scene.clock.Advance(30);
    scene.link.Update();
    EXPECT_THAT(lines(), testing::ElementsAre("60 s", "120 s"));

    // Without a server named the link never looks, and says nothing.
    ClientTest::LinkScene unnamed;
    ASSERT_TRUE(unnamed.link.Setup(false, {}));
    unnamed.clock.Advance(61);
    unnamed.link.Update();
    // The count covers both scenes: the two lines are those of the first link, so the unnamed one
    // has added none.
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(GameLinkTest, TheFirstAttemptWaitsFiveSecondsAndThreeCallsThenGoesToPortPlusOne)
{
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    // This test calls Reconnect directly and never Update, so the server list has to be rebuilt by
    // hand before there is anything to connect to.
    scene.discovery.RebuildServerList();
    ASSERT_EQ(scene.discovery.ServerList().size(), 1u);
    EXPECT_FALSE(scene.link.Reconnect()); // the first call starts the wait
    scene.clock.Advance(4.9);
    EXPECT_FALSE(scene.link.Reconnect());
    EXPECT_FALSE(scene.link.Reconnect()); // third call, but 4.9 s
    // The time and the number of calls must both suffice. At 4.9 s three calls have been made and
    // the answer is still no; the fourth, at 5.0 s, starts the attempt, so five seconds exactly
    // are enough.
    scene.clock.Advance(0.1);
    EXPECT_TRUE(scene.link.Reconnect());
    EXPECT_FALSE(scene.link.Reconnect()); // one runs
    EXPECT_TRUE(SessionTest::WaitUntil([&] { return server.SessionClients() == 1; }));
    EXPECT_TRUE(scene.link.worldID == server.World());
}

TEST_F(GameLinkTest, TheAttemptFollowsWithinHalfASecondOfTheFirstCompatibleRebuild)
{
    ScriptedServer server;
    ASSERT_NE(server.BasePort(), 0);
    scene.link.defaultServer = {"localhost", server.BasePort()};
    ASSERT_TRUE(scene.link.Setup(false, {}));
    // After this loop the five seconds and the three calls are long used up, so the delay measured
    // below is only that between the list and the attempt.
    for (int i = 0; i < 60; ++i) { // 6 s and many calls: only the list is missing
        scene.clock.Advance(0.1);
        scene.link.Update();
    }
    EXPECT_FALSE(scene.link.connection.IsAttempting());
    scene.discovery.AddServer({"localhost", server.BasePort()});
    ASSERT_TRUE(scene.WaitInformed(0));
    double listedAt = -1.0, elapsed = 0.0;
    // The predicate is also the stopwatch: it adds the 0.1 s of a pass whenever it is asked, so it
    // has to run once per pass. listedAt keeps the first pass that saw a list with an entry.
    ASSERT_TRUE(scene.UpdateUntil([&] {
        elapsed += 0.1;
        if (listedAt < 0.0 && !scene.discovery.ServerList().empty())
            listedAt = elapsed;
        return scene.link.connection.IsAttempting() || scene.link.connection.IsConnected();
    }));
    ASSERT_GE(listedAt, 0.0);
    // A server listed at 0.3 s must be tried by 0.8 s. The 1e-9 takes up the rounding of repeated
    // additions of 0.1.
    EXPECT_LE(elapsed - listedAt, 0.5 + 1e-9);
}

TEST_F(GameLinkTest, TheHostMustMatchExactlyAndTheFasterAddressIsJoined)
{
    ScriptedServer server;
    ASSERT_NE(server.BasePort(), 0);
    scene.link.defaultServer = {"localhost", server.BasePort()};
    ASSERT_TRUE(scene.link.Setup(false, {}));
    scene.discovery.AddServer({"127.0.0.1", server.BasePort()});
    ASSERT_TRUE(scene.WaitInformed(0));
    // Listed under 127.0.0.1 only: "localhost" does not match it.
    EXPECT_FALSE(scene.UpdateUntil([&] { return scene.link.connection.IsAttempting(); }, 1.0, 10));
    scene.discovery.AddServer({"localhost", server.BasePort()});
    ASSERT_TRUE(scene.WaitInformed(1));
    scene.discovery.RebuildServerList();
    // Both addresses lead to the same server, so the list holds one entry with two addresses
    // rather than two entries. The link can join as soon as one of them carries the host it was
    // given.
    ASSERT_EQ(scene.discovery.ServerList().size(), 1u);
    EXPECT_EQ(scene.discovery.ServerList()[0].addresses.size(), 2u);
    ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 1.0, 30));
}

TEST_F(GameLinkTest, AFailedAttemptIsLoggedAndRetriedFiveSecondsLater)
{
    // Discovery still answers, so the server is listed and the link does try it; only the session
    // connection has nobody to take it.
    ScriptedServer server(ClientTest::compatibleVersionText, false, 0x5A, false); // no session service
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    // An attempt's start shows as the phase it puts back to Uninitialized.
    double elapsed = 0.0;
    std::vector<double> starts;
    ASSERT_TRUE(scene.UpdateUntil([&] {
        elapsed += 0.1;
        // The phase serves as a marker here. Putting it back to CommandPhase at once makes the
        // next attempt visible, and without that every following pass would count the same start
        // again.
        if (RuntimeConfig::phase.load() == RuntimeConfig::Phase::Uninitialized) {
            starts.push_back(elapsed);
            RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        }
        return starts.size() >= 2;
    }, 0.1, 400));
    // The gap runs from start to start. With a first start at 5.0 s the second must fall between
    // 10.0 and 10.3 s, less a tiny allowance for rounding.
    EXPECT_GE(starts[1] - starts[0], 5.0 - 1e-6);
    EXPECT_LE(starts[1] - starts[0], 5.0 + 0.3); // a pass or three for the failure to be delivered
    EXPECT_TRUE(Logged("Connection attempt failed"));
    EXPECT_EQ(server.SessionClients(), 0u);
}

TEST_F(GameLinkTest, AnEstablishedSessionSendsTheNameOnChannelSeven)
{
    for (const bool ai : {false, true}) {
        ClientTest::LinkScene local;
        ScriptedServer server;
        ASSERT_NE(server.BasePort(), 0);
        int logIns = 0;
        // The AI flag and the login hook have to be in place before the session comes up, because
        // the establishment is what sends the name and calls logIn.
        local.link.ai = ai;
        local.link.hooks.logIn = [&] { ++logIns; };
        local.link.defaultServer = {"localhost", server.BasePort()};
        ASSERT_TRUE(local.link.Setup(false, {}));
        local.discovery.AddServer({"localhost", server.BasePort()});
        ASSERT_TRUE(local.WaitInformed(0));
        ASSERT_TRUE(local.UpdateUntil([&] { return !local.link.eventsLocked; }, 0.6));
        ASSERT_TRUE(server.WaitForPackages(7, 1));
        EXPECT_EQ(server.On(7)[0].payload, BytesOf(Package::NetString<32>(ai ? "<NexusAI>" : "")));
        // Both kinds of client send a package on channel 7, but only the AI logs in by itself, and
        // once per session.
        EXPECT_EQ(logIns, ai ? 1 : 0);
        EXPECT_THAT(Texts(), Contains(HasSubstr("Connection established to localhost:")));
    }
}

TEST_F(GameLinkTest, KeepAliveOncePerCheckAndTheSilenceLimit)
{
    struct Case {
        double silent;
        bool kept;
    };
    // The limit itself is still allowed: 10.0 s of silence keeps the connection and 10.1 s ends
    // it. The kept case has to run first, since Texts() keeps earlier lines and the silence
    // message of the other case would otherwise be found here too.
    for (const Case c : {Case{10.0, true}, Case{10.1, false}}) {
        ClientTest::LinkScene local;
        ScriptedServer server;
        ASSERT_NE(server.BasePort(), 0);
        local.link.defaultServer = {"localhost", server.BasePort()};
        ASSERT_TRUE(local.link.Setup(false, {}));
        local.discovery.AddServer({"localhost", server.BasePort()});
        ASSERT_TRUE(local.WaitInformed(0));
        ASSERT_TRUE(local.UpdateUntil([&] { return !local.link.eventsLocked; }, 0.6));
        // Keep-alive: one signal 1 per check, a check every more than 2 s.
        // The signals of the join's passes arrive first: the count holds still for 200 ms.
        std::size_t before = server.On(1).size();
        // Twenty equal readings in a row, 10 ms apart, make the 200 ms; any new signal starts the
        // count again. The 500 rounds end the wait after about five seconds if the count never
        // settles.
        for (int quiet = 0, rounds = 0; quiet < 20 && rounds < 500; ++rounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::size_t now = server.On(1).size();
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
        // 2.1 s makes one check due. The second Update comes at the same clock time, so it must
        // not send another signal.
        local.clock.Advance(2.1);
        local.link.Update();
        local.link.Update();
        ASSERT_TRUE(server.WaitForPackages(1, before + 1));
        // Waiting for one package cannot show that there is no second one, so a surplus signal
        // gets another 50 ms to arrive before the count is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.On(1).size(), before + 1);
        EXPECT_TRUE(server.On(1).back().payload.empty());

        // The server has sent nothing since: the last receive is put back by the silence wanted,
        // long after the connection was made.
        local.clock.Advance(c.silent + 2.1);
        local.link.connection.lastReceiveTime.store(
            static_cast<std::int64_t>(local.clock.Now() - ClientTest::FakeClock::TicksOf(c.silent)));
        // The first call runs the check and closes a connection that was silent for too long; the
        // link learns of the close only in the call after it.
        local.link.Update();
        local.link.Update(); // delivers the close
        EXPECT_EQ(local.link.connection.IsConnected(), c.kept) << c.silent;
        EXPECT_EQ(local.link.eventsLocked, !c.kept);
        bool told = false;
        for (const std::string& t : Texts())
            told = told || t.rfind("Server has not responded for 10.1", 0) == 0;
        EXPECT_EQ(told, !c.kept) << c.silent;
        if (!c.kept) {
            EXPECT_TRUE(Logged("Connection closed"));
        }
    }
}

TEST_F(GameLinkTest, AnEndOfTheConnectionLogsItsTextAndQuitsOnlyTheAI)
{
    struct Case {
        std::uint32_t event;
        const char* error;
        bool ai;
        const char* logged;
    };
    const Case cases[] = {
        {TCP::ConnectionClosed, "", false, "Connection closed"},
        {TCP::ConnectionLost, "", true, "Connection lost"},
        {TCP::ConnectionLost, "Connection lost to localhost:1 (WSAECONNRESET)", false,
         "Connection lost to localhost:1 (WSAECONNRESET)"},
    };
    // The events are handed straight to the link, without any socket. An empty error gives the
    // standard text of the event, while an error that was set is logged in its place. The three
    // expected texts differ, so a line left by one case cannot satisfy another.
    for (const Case& c : cases) {
        ClientTest::LinkScene local;
        local.link.ai = c.ai;
        local.link.defaultServer = {"localhost", 1};
        // Stands in for an established session, so that the expectation below shows the event
        // locking the link again.
        local.link.eventsLocked = false;
        local.link.connection.SetError(c.error);
        local.link.OnConnectionEvent(c.event);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
        EXPECT_TRUE(local.link.eventsLocked);
        EXPECT_EQ(local.quit.load(), c.ai);
    }
}

// Invariant 6: an AI login that the server turned away while it resolved a round (a void answer
// in a phase without joins, then the close) does not quit: the same link connects again about
// a second after the close and logs in again, and a granted answer ends the count. A void
// answer in a join phase, and busy answers past the limit, quit as any close does.
TEST_F(GameLinkTest, AnAILoginTurnedAwayWhileARoundIsResolvedAsksAgainOnTheSameLink)
{
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    int logIns = 0;
    // Set between Discover and Join, so that the first session already logs in as an AI and the
    // count starts at one.
    scene.link.ai = true;
    scene.link.hooks.logIn = [&] { ++logIns; };
    ASSERT_NO_FATAL_FAILURE(Join(server));
    ASSERT_EQ(logIns, 1);
    for (const RuntimeConfig::Phase busy : {RuntimeConfig::Phase::MovementPhase, RuntimeConfig::Phase::KelmitePhase}) {
        // The answer is given to the link directly, while the close that follows is a real one
        // from the server. The order matters: the answer heard before the close decides whether
        // the close quits.
        scene.link.OnFactionResponse(Protocol::ClientFactionResponse::none, busy);
        server.DropSessionClients();
        ASSERT_TRUE(scene.UpdateUntil([&] { return scene.link.eventsLocked; }, 0.1));
        EXPECT_FALSE(scene.quit.load()) << RuntimeConfig::PhaseName(busy);
        // The attempt's start is timed: how long the connection then takes is the machine's.
        double elapsed = 0.0;
        ASSERT_TRUE(scene.UpdateUntil([&] {
            elapsed += 0.1;
            return scene.link.connection.IsAttempting() || scene.link.connection.IsConnected();
        }, 0.1));
        // An ordinary retry waits five seconds, so a bound of 1.5 s tells the short wait after a
        // busy answer apart from it.
        EXPECT_LE(elapsed, 1.5) << "about a second after the close, not five";
        ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 0.1));
        EXPECT_FALSE(scene.quit.load());
    }
    // One login from Join and one from each of the two rounds of the loop.
    EXPECT_EQ(logIns, 3) << "the same link logs in again";
    EXPECT_THAT(Texts(), Contains(HasSubstr("The server is resolving a round (MovementPhase)")));
    // Both busy answers of the loop are in the count although a reconnection lay between them, so
    // a new session does not reset it; the granted answer does.
    scene.link.OnFactionResponse(Protocol::ClientFactionResponse::regular, RuntimeConfig::Phase::AnimationPhase);
    EXPECT_THAT(Texts(), Contains(HasSubstr("Joined the faction after 2 answer(s)")));

    // Refused in a join phase: the close quits.
    scene.link.OnFactionResponse(Protocol::ClientFactionResponse::none, RuntimeConfig::Phase::CommandPhase);
    server.DropSessionClients();
    ASSERT_TRUE(scene.UpdateUntil([&] { return scene.link.eventsLocked; }, 0.1));
    EXPECT_TRUE(scene.quit.load());
}

TEST_F(GameLinkTest, BusyAnswersPastTheLimitQuitAndAPlayerIsNotConcerned)
{
    for (const bool ai : {true, false}) {
        ClientTest::LinkScene local;
        local.link.ai = ai;
        local.link.defaultServer = {"localhost", 1};
        local.link.eventsLocked = false;
        // The first busy answer starts the span that the limit measures. The second comes one
        // second past the limit, so the close after it is no longer excused for an AI. A player
        // goes through the same steps and stays.
        local.link.OnFactionResponse(Protocol::ClientFactionResponse::none, RuntimeConfig::Phase::AttackPhase);
        local.clock.Advance(Network::GameLink::busyLimitSeconds + 1.0);
        local.link.OnFactionResponse(Protocol::ClientFactionResponse::none, RuntimeConfig::Phase::AttackPhase);
        local.link.OnConnectionEvent(TCP::ConnectionClosed);
        EXPECT_EQ(local.quit.load(), ai) << "an AI past the limit quits; a player never does";
    }
}

// Invariant 7: an AI client whose server is neither connected nor listed gives up after the
// limit, with a line; one whose parent has ended gives up within a check.
TEST_F(GameLinkTest, AnAIClientEndsWhenItsServerOrItsParentIsGone)
{
    {
        ClientTest::LinkScene local;
        local.link.ai = true;
        local.link.defaultServer = {"localhost", 1}; // nothing listed there
        // With the limit of 30 s that the message names, the loop makes 58 steps of 0.5 s and
        // stops at 29 s, one second short. The 1.5 s after it lead to 30.5 s, past the limit.
        for (double t = 0.0; t < Network::GameLink::unreachableLimitSeconds - 1.0; t += 0.5) {
            local.clock.Advance(0.5);
            local.link.Update();
        }
        EXPECT_FALSE(local.quit.load());
        local.clock.Advance(1.5);
        local.link.Update();
        EXPECT_TRUE(local.quit.load());
        EXPECT_THAT(Texts(), Contains(HasSubstr("has not been reachable for 30 second(s); the AI player ends")));
    }
    {
        ClientTest::LinkScene local;
        local.link.ai = true;
        local.link.defaultServer = {"localhost", 1};
        std::int32_t parent = 4711;
        // The link is given the id it started under and a function that tells the present one. The
        // test changes the variable behind that function to play the end of the parent.
        local.link.WatchParent(4711, [&] { return parent; });
        // 1.1 s is enough for a parent check to fall due. The first one finds the id unchanged and
        // must not quit, which shows that the later quit comes from the change.
        local.clock.Advance(1.1);
        local.link.Update();
        EXPECT_FALSE(local.quit.load());
        parent = 1; // adopted: the server ended
        local.clock.Advance(1.1);
        local.link.Update();
        EXPECT_TRUE(local.quit.load());
        EXPECT_THAT(Texts(), Contains(HasSubstr("The process that started this AI player (4711) has ended")));
    }
    {
        ClientTest::LinkScene local; // a player waits for its server for good
        local.link.defaultServer = {"localhost", 1};
        // Three times the limit at which an AI gives up, and the player's link still does not
        // quit.
        local.clock.Advance(Network::GameLink::unreachableLimitSeconds * 3);
        local.link.Update();
        EXPECT_FALSE(local.quit.load());
    }
}

// The second session begins long after the client's peer last received anything (the server
// here sends nothing): it is not taken for silent at its first check.
TEST_F(GameLinkTest, APlayerReconnectsAfterTheServerClosedTheSession)
{
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    ASSERT_NO_FATAL_FAILURE(Join(server));
    server.DropSessionClients();
    ASSERT_TRUE(scene.UpdateUntil([&] { return scene.link.eventsLocked; }, 0.1));
    EXPECT_TRUE(Logged("Connection closed"));
    EXPECT_FALSE(scene.quit.load());
    ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 0.6));
    EXPECT_TRUE(SessionTest::WaitUntil([&] { return server.SessionClients() == 1; }));
    // Each step is long enough for a check to fall due. The 6.3 s together stay under the silence
    // limit of ten seconds, so a silence message here could only come from time counted before
    // this session.
    for (int i = 0; i < 3; ++i) {
        scene.clock.Advance(2.1);
        scene.link.Update();
    }
    EXPECT_TRUE(scene.link.connection.IsConnected());
    for (const std::string& t : Texts())
        EXPECT_EQ(t.find("Server has not responded"), std::string::npos) << t;
}

// Every new session carries the name again. A watchdog that took a new session for silent (its
// silence counted from the connection before) dropped it with the name still queued.
TEST_F(GameLinkTest, EachReconnectedSessionSendsTheNameAgain)
{
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    ASSERT_NO_FATAL_FAILURE(Join(server));
    ASSERT_TRUE(server.WaitForPackages(helloChannel, 1));
    // The server keeps its packages over all sessions, so the number of names must equal the
    // number of sessions: two after the first reconnection, six at the end.
    for (std::size_t round = 2; round <= 6; ++round) {
        server.DropSessionClients();
        // The end of the old session has to be seen first. Without this wait the next one could
        // succeed at once on the session that is just being dropped.
        ASSERT_TRUE(scene.UpdateUntil([&] { return scene.link.eventsLocked; }, 0.1)) << round;
        ASSERT_TRUE(scene.UpdateUntil([&] { return !scene.link.eventsLocked; }, 0.6)) << round;
        EXPECT_TRUE(server.WaitForPackages(helloChannel, round)) << round << " sessions, names "
                                                                          << server.On(helloChannel).size();
    }
}

TEST_F(GameLinkTest, SignalSixBeginsControlOnlyInACommandPhaseWithTheAnimationIdle)
{
    struct Case {
        RuntimeConfig::Phase phase;
        bool animationDone;
        bool begins;
    };
    const Case cases[] = {
        {RuntimeConfig::Phase::CommandPhase, true, true},
        {RuntimeConfig::Phase::KelmiteCommandPhase, true, true},
        {RuntimeConfig::Phase::CommandPhase, false, false},
        {RuntimeConfig::Phase::AnimationPhase, true, false},
        {RuntimeConfig::Phase::Uninitialized, true, false},
    };
    for (const Case& c : cases) {
        ClientTest::LinkScene local;
        int begun = 0;
        // Client::hooks() outlives the scene and the lambda refers to the loop's case, so the hook
        // is cleared after the loop; a later call would otherwise reach a case that no longer
        // exists.
        Client::hooks().animationDone = [&] { return c.animationDone; };
        local.link.hooks.playerControlBegin = [&] { ++begun; };
        RuntimeConfig::phase.store(c.phase);
        for (const std::uint32_t signal : {2u, 11u, 12u}) {
            local.link.OnSignal(signal);
            EXPECT_FALSE(local.link.gameBegun);
        }
        local.link.OnSignal(6);
        // Signal 6 marks the game as begun in every phase of the table. Only the start of player
        // control depends on the phase and on the animation being done.
        EXPECT_TRUE(local.link.gameBegun);
        EXPECT_EQ(begun, c.begins ? 1 : 0) << static_cast<int>(c.phase);
    }
    Client::hooks().animationDone = nullptr;
    EXPECT_TRUE(Logged("Game has begun"));
    EXPECT_TRUE(Logged("Begin Game. Animation done. OnPlayerControlBegin"));
    EXPECT_TRUE(Logged("Begin Game. Animation NOT done"));
}

TEST_F(GameLinkTest, IgnoredSignalsChannel52BadPayloadsAndUnknownChannelsLeaveTheLink)
{
    ScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(Discover(server));
    ASSERT_NO_FATAL_FAILURE(Join(server));
    int phases = 0, factions = 0;
    scene.link.receivers.PhaseChange = [&](Protocol::PhaseChange&) { ++phases; };
    scene.link.receivers.SetFactionID = [&](Protocol::FactionID&) { ++factions; };
    for (const std::uint32_t signal : {2u, 11u, 12u})
        server.SendRaw(signal, {});
    // Channel 52 is accepted in silence: no line of the log may mention it, unlike channel 99,
    // which nothing receives.
    server.Send(52, Package::Native<int>(7));
    server.SendRaw(9, {1, 2, 3});     // a faction id of 3 bytes does not read
    server.SendRaw(99, {1, 2, 3, 4}); // nothing receives channel 99
    server.Send(5, Protocol::PhaseChange{});
    server.Send(14, Protocol::Explosion{}); // no handler yet: logged and dropped
    // The explosion comes after the phase change: wait for both, or a slow machine sees only one.
    ASSERT_TRUE(scene.UpdateUntil(
        [&] {
            for (const std::string& t : TextsOf("Debug"))
                if (phases == 1 && t.find("Network::Receiver::Explosion is not in place") != std::string::npos)
                    return true;
            return false;
        },
        0.01));
    // A payload that cannot be read never reaches its receiver, so the counter stays at 0 although
    // a receiver is set.
    EXPECT_EQ(factions, 0);
    EXPECT_FALSE(scene.link.gameBegun);
    EXPECT_TRUE(scene.link.connection.IsConnected());
    // The kinds of log differ: an unreadable payload and an unknown channel are non-fatal errors,
    // while a known channel whose receiver is not in place yet gives only a debug line. None of
    // them ends the connection.
    const auto errors = TextsOf("NonFatalError");
    EXPECT_THAT(errors, Contains(HasSubstr("channel 9 that could not be read")));
    EXPECT_THAT(errors, Contains(HasSubstr("on channel 99: nothing receives it")));
    EXPECT_THAT(TextsOf("Debug"), Contains(HasSubstr("Network::Receiver::Explosion is not in place")));
    for (const std::string& t : Texts())
        EXPECT_EQ(t.find("channel 52"), std::string::npos) << t;
}

TEST_F(GameLinkTest, TheResetForgetsWhatTheServerTaught)
{
    // The grid stores belong to the process and may already have been prepared by an earlier test,
    // so they are prepared only while they are empty.
    if (Grid::world.Count() == 0)
        Grid::PrepareStores();
    // Every hook appends its name, so the comparison below checks the order of the steps as well
    // as their presence.
    std::vector<std::string> steps;
    Network::LinkHooks& h = scene.link.hooks;
    h.shutdownLogicLink = [&] { steps.push_back("logic link"); };
    h.clearGameProgress = [&] { steps.push_back("game progress"); };
    h.clearRoundRequest = [&] { steps.push_back("round request"); };
    h.clearAnimation = [&] { steps.push_back("animation"); };
    h.setVisibilityCounts = [&](std::uint16_t count) {
        steps.push_back("visibility " + std::to_string(count));
        Client::SetAllVisibilityCounts(static_cast<std::int16_t>(count)); // as the composition root wires it
    };
    h.setLogicCoreTerrain = [&](std::uint8_t type) { steps.push_back("core terrain " + std::to_string(type)); };

    Grid::CellStack::CompactCell& voxel = Grid::world[7].voxels[3];
    // The voxel, the layer below the grid, the zone mask and the coverage are shared by the
    // process. Their values are kept here and put back at the end, so that later tests do not see
    // this one's changes.
    const Grid::CellStack::CompactCell savedVoxel = voxel;
    const Grid::CellStack::CompactCell savedBelow = Grid::voxelBelow;
    const std::uint16_t savedMask = Game::empZoneMask;
    // Every value is set to something other than what the reset leaves behind; a field that
    // already held its reset value would prove nothing. kelmiteFaction is the opposite case, as
    // its 3 must survive.
    voxel.content = Grid::CellStack::CompactCell::Earth;
    voxel.structureCount = 2;
    voxel.kelmiteFaction = 3;
    Client::SetAllVisibilityCounts(1); // as a spectator
    Grid::voxelBelow.content = Grid::CellStack::CompactCell::Lava;
    Game::empZoneMask = 0x0F0F;
    // There may be no resources at all; the coverage is then neither changed nor checked.
    Grid::Resource* resource = Grid::resources.Count() ? &Grid::resources[0] : nullptr;
    std::uint8_t savedCoverage = 0;
    if (resource) {
        savedCoverage = resource->coverage[5];
        resource->coverage[5] = 3;
    }
    // Holding the old faction keeps it alive during the reset, so a new one cannot be given the
    // same address and the comparison of pointers is reliable.
    const std::shared_ptr<Objects::Faction> nexusBefore = Objects::Faction::nexus;
    Network::SessionFlags& s = scene.link.session;
    // amKelmiteFaction is what brings the core terrain step into the first reset; the reset then
    // clears the flag, so it has to act on it before that.
    s.haveID = s.amSpectator = s.amKelmiteFaction = true;
    s.faction.bytes[0] = 1;
    s.token.bytes[0] = 1;

    scene.link.ResetSession();

    struct Row {
        const char* what;
        bool reset;
    };
    const Row rows[] = {
        {"voxel content", voxel.content == Grid::CellStack::CompactCell::Unknown},
        {"voxel structures", voxel.structureCount == 0},
        {"voxel Kelmite byte kept", voxel.kelmiteFaction == 3},
        {"visibility counts", Client::VisibilityCount(7, 3) == 0 && Client::VisibilityCount(43561, 31) == 0},
        {"coverage", !resource || resource->coverage[5] == 0},
        {"below the lowest layer", Grid::voxelBelow.content == Grid::CellStack::CompactCell::Granite},
        {"EMP-zone mask 0, its complement all bits", Game::empZoneMask == 0xFFFF},
        {"a new Nexus faction", Objects::Faction::nexus && Objects::Faction::nexus != nexusBefore},
        {"no factions", Objects::factions.empty()},
        {"session flags", !s.haveID && !s.amSpectator && !s.amKelmiteFaction && s.faction == TUniqueID{} &&
                              s.token == CryptographicID{}},
    };
    // These are EXPECTs and not ASSERTs, so a failed row still lets the test run on to the lines
    // that restore the shared state.
    for (const Row& r : rows)
        EXPECT_TRUE(r.reset) << r.what;
    EXPECT_EQ(steps, (std::vector<std::string>{"logic link", "game progress", "round request", "animation",
                                               "visibility 0", "core terrain 1"}));
    // A client that was no Kelmite faction leaves the logic link's core terrain alone.
    steps.clear();
    // The first reset has cleared the session flags, so this one runs as a client that was no
    // Kelmite faction, and the list of steps ends with the visibility counts.
    scene.link.ResetSession();
    EXPECT_EQ(steps, (std::vector<std::string>{"logic link", "game progress", "round request", "animation",
                                               "visibility 0"}));

    voxel = savedVoxel;
    Grid::voxelBelow = savedBelow;
    Game::empZoneMask = savedMask;
    if (resource)
        resource->coverage[5] = savedCoverage;
}

} // namespace
