// The log bridge's routes to the game clients.
#include <gtest/gtest.h>

#include "server/services/logForward.h"
#include "shared/objects/structures.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using Protocol::Send::ControlMessage;
using Logging::Severity;

// Writes log records and checks which of four scripted clients receive them as control messages,
// and with what text. Two clients join with a faction and two without, one of the latter with a
// different join flag. A test first calls ClearAll, so that lines from the set-up do not mix with
// its own, then logs, then collects the texts with TextsOf, which pumps the connections. Records
// written on the test's own thread need no further call, while those of another thread wait in a
// queue until ForwardQueuedLogLines runs.
class LogBridge : public SessionTest::SessionScene {
protected:
    LogBridge()
    {
        adaClient = Join(ada, &adaPeer);
        Join(bob, &bobPeer);
        Join(nullptr, &watcher);
        Join(nullptr, &greeted, true);
    }
    /// The texts on channel 3 of c, after a short settle.
    static std::vector<std::string> TextsOf(ScriptedClient* c)
    {
        // Pumps for a fixed time instead of until a message comes, so an empty result can show
        // that nothing was sent. Reading does not remove the messages; only Clear does.
        PumpFor(60);
        std::vector<std::string> out;
        for (const auto& m : c->Received<ControlMessage>())
            out.push_back(m->text.c_str());
        return out;
    }
    /// Forgets what the set-up sent (the private "Client connected" lines) once it arrived.
    void ClearAll()
    {
        // Every client must have its set-up line before any is cleared, or a late one would be
        // taken for the test's own.
        for (ScriptedClient* c : {adaPeer, bobPeer, watcher, greeted})
            EXPECT_TRUE(PumpUntil([c] { return c->Count(ControlMessage::id) >= 1; }));
        for (ScriptedClient* c : {adaPeer, bobPeer, watcher, greeted})
            c->Clear();
    }

    std::shared_ptr<Network::Client> adaClient;
    ScriptedClient* adaPeer = nullptr;
    ScriptedClient* bobPeer = nullptr;
    ScriptedClient* watcher = nullptr;
    ScriptedClient* greeted = nullptr;
};

TEST_F(LogBridge, RecordsWithoutClientOrEntityGoToJoinedPlayersFromUncommonButNotKindSix)
{
    ClearAll();
    Logging::Log({Severity::Common, 0}, "quiet");
    Logging::Log({Severity::Uncommon, 6}, "operators only");
    Logging::Log({Severity::Uncommon, 0}, "everyone");
    for (ScriptedClient* c : {adaPeer, bobPeer, watcher})
        EXPECT_EQ(TextsOf(c), std::vector<std::string>{"everyone"});
    EXPECT_TRUE(TextsOf(greeted).empty());
    const auto m = watcher->Received<ControlMessage>()[0];
    // The message carries the record's severity and kind as numbers: {Uncommon, 0} arrives as 3
    // and 0.
    EXPECT_EQ(m->severity.value, 3u);
    EXPECT_EQ(m->kind.value, 0u);
}

TEST_F(LogBridge, ARecordAboutAClientReachesItAlonePrivatelyAndLongTextsAreCut)
{
    ClearAll();
    // The client holds its peer weakly, so the lock gives a usable pointer only while ada is
    // connected.
    Network::LogPeer({Severity::NonFatalError, 4}, "refused", *adaClient->peer.lock());
    const std::string long300(300, 'x');
    Network::LogPeer({Severity::NonFatalError, 4}, StringTemplate<char>(long300.c_str()), *adaClient->peer.lock());
    const auto texts = TextsOf(adaPeer);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "[private] refused");
    // The prefix takes 10 characters and 246 of the 300 remain, which makes 256 in all.
    EXPECT_EQ(texts[1], "[private] " + std::string(246, 'x'));
    EXPECT_TRUE(TextsOf(bobPeer).empty());
    EXPECT_TRUE(TextsOf(watcher).empty());
}

TEST_F(LogBridge, ARecordAboutAnEntityReachesItsConnectedOwnerWithItsName)
{
    ClearAll();
    const auto mine = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 0});
    const auto neutral = std::make_shared<Objects::Connector>(Objects::Faction::nexus, GridSetup<5>::CellIdI{3001, 0});
    Logging::LogEntity({Severity::Uncommon, 1}, mine.get(), "built");
    Logging::LogEntity({Severity::Uncommon, 1}, neutral.get(), "nobody");
    // The expected name is asked from the entity itself, so the test does not depend on its
    // wording.
    const std::string name = Objects::WorldEntity::GetDisplayName(mine.get()).c_str();
    EXPECT_EQ(TextsOf(adaPeer), std::vector<std::string>{"[private] " + name + ": built"});
    EXPECT_TRUE(TextsOf(bobPeer).empty());
    EXPECT_TRUE(TextsOf(watcher).empty());
    // Its owner's connection gone: nobody.
    adaPeer->Disconnect();
    // The server notices the disconnect with a delay, either by dropping the peer or by marking it
    // as not connected. Logging earlier could still find ada's connection.
    ASSERT_TRUE(WaitUntil([&] { return !adaClient->peer.lock() || !adaClient->peer.lock()->IsConnected(); }));
    Logging::LogEntity({Severity::Uncommon, 1}, mine.get(), "lost");
    for (const std::string& text : TextsOf(bobPeer)) // bob hears of ada leaving, not of her entity
        EXPECT_EQ(text.find("lost"), std::string::npos) << text;
}

TEST_F(LogBridge, TextsAreSanitisedAndATokenIsNeverShown)
{
    ClearAll();
    Logging::Log({Severity::Important, 0}, "bad\rbyte\x01");
    // Each control byte becomes one question mark, so the text keeps its length of 9 characters.
    EXPECT_EQ(TextsOf(bobPeer), std::vector<std::string>{"bad?byte?"});
    EXPECT_EQ(Server::TokenText(CryptographicID{}), StringTemplate<char>("<token>"));
}

TEST_F(LogBridge, ARecordFromAWorkerThreadArrivesOnceWhenTheMainLoopForwardsIt)
{
    ClearAll();
    std::thread worker([] { Logging::Log({Severity::Uncommon, 0}, "from a worker"); });
    // After the join the record has surely been written, so an empty result below means that
    // pumping alone does not send it.
    worker.join();
    PumpFor(30);
    EXPECT_TRUE(bobPeer->Received<ControlMessage>().empty()); // queued, not sent by the worker
    Server::ForwardQueuedLogLines();
    // The second call finds the queue already emptied and must not send the line again.
    Server::ForwardQueuedLogLines();
    EXPECT_EQ(TextsOf(bobPeer), std::vector<std::string>{"from a worker"});
}

} // namespace
