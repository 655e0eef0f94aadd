// Login and faction join over loopback with scripted clients: hellos, the join of a new and of
// an existing faction and its order of messages, giving up, take-overs, refusals, spectators and
// the player count, the Kelmite colour table, and the game log (names, tokens).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "server/rules/factionDeath.h"
#include "server/rules/stateBroadcast.h"
#include "server/session/receivers.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/resource.h"
#include "support/log_doubles.h"
#include "support/server/sessionScene.h"
#include "support/temp_folder.h"
#include "support/tokenText.h"

namespace {

using SessionTest::ScriptedClient;
namespace R = Protocol::Receive;
namespace S = Protocol::Send;
using Request = Protocol::ClientFactionRequest;

using TokenTest::ContainsToken;

// Greeted and Ask are the two building blocks: Greeted connects a client and waits for its hello
// result, Ask sends a faction request and waits for its answer. Both return a value, which rules
// out ASSERT macros inside them, so a failed wait is reported by EXPECT and the test carries on.
class Login : public SessionTest::SessionScene {
protected:
    Login()
    {
        Receiver::InstallReceivers();
        Game::SpectatorMirror(); // built before the first spectator's join
    }
    ~Login() override
    {
        // The Nexus faction is reached through a static pointer, and some tests generate a token
        // on it. Resetting the token here keeps it from carrying over into a later test.
        Objects::Faction::nexus->accessToken = CryptographicID{};
    }

    /// A connected client that said hello with name; the server's peer in *peer.
    ScriptedClient& Greeted(const std::string& name, std::shared_ptr<TCP::Peer>* peer = nullptr)
    {
        ScriptedClient& c = Connect(peer);
        EXPECT_TRUE(c.Send<R::Hello>(Package::NetString<32>(StringTemplate<char>(name.c_str()))));
        // A refused hello is answered on this channel too, so the wait ends for good and bad names
        // alike and the caller has to look at success itself.
        EXPECT_TRUE(PumpUntil([&] { return c.Count(S::HelloResult::id) >= 1; }));
        return c;
    }

    /// Sends the request and pumps until its response (and, for a join, signal 6) arrived.
    std::shared_ptr<Protocol::ClientFactionResponse> Ask(ScriptedClient& c, unsigned type,
                                                         const CryptographicID& token = {})
    {
        // A client may ask several times in one test and its old responses stay in the list.
        // Waiting for more than this count, say a second response when one is already there, keeps
        // an earlier answer from being taken for the new one.
        const std::size_t before = c.Count(S::FactionResponse::id);
        Request request;
        request.request = type;
        request.token = token;
        EXPECT_TRUE(c.Send<R::ClientFaction>(request));
        // Null means that no new response arrived before the pump gave up.
        if (!PumpUntil([&] { return c.Count(S::FactionResponse::id) > before; }))
            return nullptr;
        const auto response = c.Received<S::FactionResponse>().back();
        // Result 0 stands for a refusal or for giving up. Neither is followed by the join signal,
        // so waiting for it there would run into the timeout.
        if (response->result.value != 0) {
            EXPECT_TRUE(PumpUntil([&] { return c.Count(Protocol::Signal::joinComplete) >= 1; }));
        }
        // Pumps on for a moment so that messages sent around the response, including broadcasts to
        // other clients, can arrive before the caller counts them.
        PumpFor(20);
        return response;
    }

    // Lists the channel of each message in arrival order without its body. Signals appear among
    // them under their own numbers, so one list can show where a stream begins and ends.
    static std::vector<std::uint32_t> Channels(const ScriptedClient& c)
    {
        std::vector<std::uint32_t> out;
        for (const auto& m : c.Messages())
            out.push_back(m.channel);
        return out;
    }

    /// How many forwarded records begin with prefix.
    static int SeenStarting(const std::string& prefix)
    {
        // The record list is shared behind this mutex, so the lock is held for the whole walk.
        const std::lock_guard<std::mutex> hold(SessionTest::SeenMutex());
        int n = 0;
        // With start position 0, rfind can match at the very beginning only. A record that has the
        // prefix further inside is not counted.
        for (const auto& r : SessionTest::SeenRecords())
            n += r.text.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Counts from the client list itself, which also holds spectators: two clients of whom one is
    // a spectator give 1. The tests compare this with HasActivePlayers.
    static std::size_t Players()
    {
        std::size_t n = 0;
        for (const auto& client : Network::Clients())
            n += client->spectator ? 0 : 1;
        return n;
    }
};

TEST_F(Login, HelloRefusesBlanksKeepsSurroundingBlanksAndRenamesOnASecondHello)
{
    // The name consists of blanks, a tab and a newline. The hello is still answered, but with
    // success false and an empty text.
    ScriptedClient& blank = Greeted(" \t\n ");
    EXPECT_FALSE(blank.Received<S::HelloResult>().back()->success.value);
    EXPECT_EQ(std::string(blank.Received<S::HelloResult>().back()->text.c_str()), "");

    std::shared_ptr<TCP::Peer> peer;
    ScriptedClient& ann = Greeted("  ann ", &peer);
    auto result = ann.Received<S::HelloResult>().back();
    EXPECT_TRUE(result->success.value);
    EXPECT_EQ(std::string(result->text.c_str()), "Userlevel set to 1");
    EXPECT_EQ(peer->userLevel.load(), 1u);
    ASSERT_TRUE(Network::ClientOf(*peer));
    EXPECT_EQ(std::string(Network::ClientOf(*peer)->userName.c_str()), "  ann ");
    // Nothing is pumped between Greeted and this count, so the phase message has to be in by the
    // time the hello result has been seen.
    EXPECT_EQ(ann.Count(S::PhaseChange::id), 1u);

    EXPECT_TRUE(ann.Send<R::Hello>(Package::NetString<32>("anna")));
    // The first result is still in the list, hence the wait for two. The second hello replaces the
    // name and leaves the level at 1.
    ASSERT_TRUE(PumpUntil([&] { return ann.Count(S::HelloResult::id) >= 2; }));
    EXPECT_EQ(std::string(ann.Received<S::HelloResult>().back()->text.c_str()),
              "User already known. Userlevel is 1. Username updated");
    EXPECT_EQ(std::string(Network::ClientOf(*peer)->userName.c_str()), "anna");

    // A package of size 0 on the hello channel is no hello.
    std::shared_ptr<TCP::Peer> emptyPeer;
    ScriptedClient& empty = Connect(&emptyPeer);
    // No answer is expected, so there is nothing to wait for. The test pumps for a fixed time and
    // then checks that the peer still has no client and is at level 0.
    EXPECT_TRUE(empty.SendRaw(R::Hello::id, {}));
    PumpFor(100);
    EXPECT_FALSE(Network::ClientOf(*emptyPeer));
    EXPECT_EQ(emptyPeer->userLevel.load(), 0u);
}

TEST_F(Login, ANewFactionIsStreamedInOrderAndARepeatedRequestIsIgnored)
{
    std::shared_ptr<TCP::Peer> peer;
    ScriptedClient& c = Greeted("ann", &peer);
    ScriptedClient& watcher = Greeted("bob"); // level 1: hears no 47 or 45 broadcast
    // Drops the hello result and the phase message, so the recorded order starts with the faction
    // response.
    c.Clear();
    const auto response = Ask(c, Request::regular);
    ASSERT_TRUE(response);
    // The result tells what was joined: in these tests 8 is a regular faction, 16 a Kelmite
    // faction, 2 a spectator and 1 the Nexus faction.
    EXPECT_EQ(response->result.value, 8u);
    EXPECT_NE(response->factionToken.value, CryptographicID{});
    EXPECT_EQ(peer->userLevel.load(), 2u);
    const auto client = Network::ClientOf(*peer);
    ASSERT_TRUE(client && client->faction);
    EXPECT_EQ(client->faction->accessToken, response->factionToken.value);
    EXPECT_EQ(std::string(client->faction->GetName().c_str()), "ann");

    const auto ids = c.Received<S::FactionID>();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0]->kelmiteType.value, 255);
    const auto deltas = c.Received<S::WorldDelta>();
    ASSERT_EQ(deltas.size(), 41u);
    // The first 40 deltas carry the families 0 to 39 in order. The last one, at f = 40, breaks the
    // row and carries 0xA8.
    for (unsigned f = 0; f < 41; ++f)
        EXPECT_EQ(deltas[f]->family.value, f == 40 ? 0xA8 : f);

    // The order: response, faction id, (markers), deltas, progress, 47, tables (53, 51, 57, 5), 6.
    std::vector<std::uint32_t> order;
    // Folds a run of equal channels into one entry, so 8, 9, 13, 13, 13, 4 becomes 8, 9, 13, 4.
    // Only neighbours are folded: a channel that comes back later shows up a second time.
    for (std::uint32_t ch : Channels(c))
        if (order.empty() || order.back() != ch)
            order.push_back(ch);
    std::vector<std::uint32_t> main;
    // Takes out the channels whose place is not checked here. This happens after the folding and
    // nothing is folded again, so a 13 on both sides of a removed message would stay as 13, 13 and
    // fail the comparison.
    for (std::uint32_t ch : order)
        if (ch != S::StructureState::id && ch != S::MobileState::id && ch != S::ControlMessage::id &&
            ch != S::IdentifyUser::id)
            main.push_back(ch);
    const std::vector<std::uint32_t> expected = {8, 9, 13, 4, 47, 53, 51, 57, 5, 6};
    EXPECT_EQ(main, expected);
    EXPECT_EQ(watcher.Count(S::FactionOnline::id), 0u);
    // The second client has only said hello, so it has no entry here.
    EXPECT_EQ(Network::clientByFaction().Count(), 1u);
    EXPECT_TRUE(Network::HasActivePlayers());
    EXPECT_FALSE(Objects::structures.empty() && Objects::vehicles.empty()); // the start equipment

    // At level 2 a repeated regular request gets no answer, and Ask would wait in vain for one.
    // The request is therefore sent directly, and after a fixed time the total number of messages
    // must be the same.
    const std::size_t seen = c.Messages().size();
    Request again;
    again.request = Request::regular;
    c.Send<R::ClientFaction>(again);
    PumpFor(100);
    EXPECT_EQ(c.Messages().size(), seen);
}

TEST_F(Login, GivingUpLeavesTheClientGreetedAndATokenTakesTheFactionOver)
{
    std::shared_ptr<TCP::Peer> peer;
    ScriptedClient& first = Greeted("ann", &peer);
    const CryptographicID token = Ask(first, Request::regular)->factionToken.value;
    // Held as a shared pointer, so the tests below can still look at the faction after its client
    // has left it and can tell that the token leads back to the same object.
    const auto faction = Network::ClientOf(*peer)->faction;
    ScriptedClient& other = Greeted("bob");
    // Bob needs a faction of his own here, as a client that is merely greeted does not hear the
    // offline broadcast.
    Ask(other, Request::regular);
    other.Clear();

    // Giving up is answered with result 0 although nothing went wrong. The level falls back to 1,
    // the faction goes offline and the connection stays open for another request.
    const auto gaveUp = Ask(first, Request::giveUp);
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(gaveUp->result.value, 0u);
    EXPECT_EQ(peer->userLevel.load(), 1u);
    EXPECT_FALSE(faction->online);
    EXPECT_TRUE(PumpUntil([&] { return other.Count(S::FactionOffline::id) == 1; }));
    EXPECT_TRUE(first.IsConnected());

    // Back with the token, then a second connection takes the faction over.
    first.Clear();
    EXPECT_EQ(Ask(first, Request::continueToken, token)->result.value, 8u) << "it owns its start units";
    EXPECT_EQ(Network::ClientOf(*peer)->faction, faction);
    // An expired entry in the faction's lists is skipped by the stream.
    std::size_t structures = 0;
    std::size_t mobiles = 0;
    // The live entries are counted before the expired ones are added, so these numbers are what
    // the stream has to send.
    for (const auto& w : faction->structures)
        structures += w.expired() ? 0 : 1;
    for (const auto& w : faction->activeMobiles)
        mobiles += w.expired() ? 0 : 1;
    faction->structures.push_back(std::weak_ptr<Objects::WorldEntity>());
    faction->activeMobiles.push_back(std::weak_ptr<Objects::WorldEntity>());
    std::shared_ptr<TCP::Peer> secondPeer;
    ScriptedClient& second = Greeted("cy", &secondPeer);
    Ask(second, Request::continueToken, token);
    EXPECT_EQ(second.Count(S::StructureConstruction::id), structures);
    EXPECT_EQ(second.Count(S::NewMobileEntity::id), mobiles);
    EXPECT_GT(mobiles, 0u);
    // This takes out the planted entries only as long as the join has appended nothing behind
    // them.
    faction->structures.pop_back();
    faction->activeMobiles.pop_back();
    EXPECT_EQ(Network::ClientOf(*secondPeer)->faction, faction);
    // The taken-over connection is closed by the server. The faction then belongs to the second
    // client and bears its name.
    EXPECT_TRUE(PumpUntil([&] { return !first.IsConnected(); }));
    EXPECT_EQ(Network::FindClient(faction), Network::ClientOf(*secondPeer));
    EXPECT_EQ(std::string(faction->GetName().c_str()), "cy");
}

TEST_F(Login, ADeadFactionsClientMayRequestANewFaction)
{
    std::shared_ptr<TCP::Peer> peer;
    ScriptedClient& c = Greeted("ann", &peer);
    const auto first = Ask(c, Request::regular);
    ASSERT_TRUE(first);
    const auto dead = Network::ClientOf(*peer)->faction;
    // Without its start units the faction meets no survival requirement.
    const std::vector<std::weak_ptr<Objects::WorldEntity>> units(dead->activeMobiles.begin(), dead->activeMobiles.end());
    // Walks a copy of the list, so a removal that alters activeMobiles cannot disturb the loop. A
    // unit that is already gone locks to null and is skipped.
    for (const auto& unit : units)
        if (const auto u = unit.lock()) {
            float time = 0.0f;
            Objects::Remove(u, Objects::RemovalType::Vanished, time, false, false);
        }
    Settings::GetValues().basesRequired = true;
    // The death may need more than one check, so up to six are made. The loop ends early once the
    // client's level is no longer 2.
    for (int i = 0; i < 6 && peer->userLevel.load() == 2u; ++i)
        Game::CheckFactionDeath(0.0f);
    ASSERT_EQ(peer->userLevel.load(), 1u) << "the faction died";

    // A regular request at level 2 would be ignored. The death has put the client back to level 1,
    // so this one is answered, with a new faction and a new token.
    const auto again = Ask(c, Request::regular);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result.value, 8u);
    EXPECT_EQ(peer->userLevel.load(), 2u);
    EXPECT_NE(Network::ClientOf(*peer)->faction, dead);
    EXPECT_NE(again->factionToken.value, first->factionToken.value);
}

TEST_F(Login, TheTokenOfAFactionThatDiedOfflineOpensNothing)
{
    std::shared_ptr<TCP::Peer> peer;
    ScriptedClient& c = Greeted("ann", &peer);
    const CryptographicID token = Ask(c, Request::regular)->factionToken.value;
    const auto faction = Network::ClientOf(*peer)->faction;
    ASSERT_TRUE(faction);
    // After giving up, the faction lives on without a client and the peer is already at level 1.
    // The loop below can therefore not watch the level and asks Faction::Find instead.
    ASSERT_TRUE(Ask(c, Request::giveUp)); // offline from here on
    const std::vector<std::weak_ptr<Objects::WorldEntity>> units(faction->activeMobiles.begin(),
                                                                 faction->activeMobiles.end());
    for (const auto& unit : units)
        if (const auto u = unit.lock()) {
            float time = 0.0f;
            Objects::Remove(u, Objects::RemovalType::Vanished, time, false, false);
        }
    Settings::GetValues().basesRequired = true;
    for (int i = 0; i < 6 && Objects::Faction::Find(faction->id); ++i)
        Game::CheckFactionDeath(0.0f);
    ASSERT_FALSE(Objects::Faction::Find(faction->id)) << "the faction died";
    EXPECT_FALSE(Network::factionByToken().Contains(token));

    // Even a stale entry of the table opens no terminated faction: it is an unknown token.
    Network::factionByToken().Set(token, faction);
    // Records pile up during the test, so the count is taken first and exactly one more is
    // expected afterwards.
    const int unknown = Seen("Provided token not recognized: ");
    const auto response = Ask(c, Request::continueToken, token);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result.value, 0u);
    EXPECT_EQ(Seen("Provided token not recognized: "), unknown + 1);
    EXPECT_EQ(peer->userLevel.load(), 1u);
    EXPECT_FALSE(Network::FindClient(faction));
}

TEST_F(Login, RefusalsAnswerTypeZeroAndCreateNothing)
{
    const std::size_t factions = Objects::factions.size();
    CryptographicID unknown;
    unknown.bytes[0] = 7;
    ScriptedClient& a = Greeted("ann");
    EXPECT_EQ(Ask(a, Request::continueToken, unknown)->result.value, 0u);
    EXPECT_TRUE(a.IsConnected());

    RuntimeConfig::round.store(RoundNumber{3, 0});
    Settings::GetValues().closedGame = true;
    // The request type is regular, but in a closed game that is not enough: the token is not a
    // known one, so the join is refused instead of creating a faction.
    EXPECT_EQ(Ask(a, Request::regular, unknown)->result.value, 0u);
    EXPECT_EQ(Seen("Game is closed. User does not have any valid access token. Join-request rejected."), 1);
    Settings::GetValues().closedGame = false;

    // The Nexus token with the AI off: neither the Nexus faction nor a new one.
    CryptographicID::Generate(Objects::Faction::nexus->accessToken);
    EXPECT_EQ(Ask(a, Request::regular, Objects::Faction::nexus->accessToken)->result.value, 0u);
    EXPECT_EQ(Objects::factions.size(), factions);
    EXPECT_EQ(Network::factionByToken().Count(), 0u);
    // The client is still connected and greeted, so the empty list also shows that a hello alone
    // does not enter anyone here.
    EXPECT_TRUE(Network::Clients().empty());

    // An unsupported type ends the connection.
    ScriptedClient& b = Greeted("bob");
    // Sent without Ask, because this request ends the connection and the answer is not required
    // here. The loop at the end also passes when no answer was kept.
    Request odd;
    odd.request = 5;
    EXPECT_TRUE(b.Send<R::ClientFaction>(odd));
    EXPECT_TRUE(PumpUntil([&] { return !b.IsConnected(); }));
    EXPECT_EQ(Seen("Requested faction type is not supported"), 1);
    for (const auto& r : b.Received<S::FactionResponse>())
        EXPECT_EQ(r->result.value, 0u); // when it arrived before the close
}

TEST_F(Login, AConnectionEndedForAnUnsupportedTypeGetsItsAnswerAndIsClosedOnce)
{
    // Each time: the type-0 answer arrives before the close, and the session's close handling
    // runs once for the connection the handler ended.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Each round uses a new connection with its own name, odd0 to odd4. Repeating gives a
        // wrong order of answer and close more chances to show.
        ScriptedClient& c = Greeted("odd" + std::to_string(i));
        // Close records from earlier rounds are still in the list, so the count is taken anew each
        // round and must grow by exactly one.
        const int closes = SeenStarting("Client disconnected (");
        Request odd;
        odd.request = 5;
        EXPECT_TRUE(c.Send<R::ClientFaction>(odd));
        ASSERT_TRUE(PumpUntil([&] { return !c.IsConnected(); }));
        EXPECT_TRUE(PumpUntil([&] { return SeenStarting("Client disconnected (") == closes + 1; }));
        // The wait above ends at the first close record. Pumping a little longer gives a second
        // one the time to appear before the exact comparison.
        PumpFor(20);
        EXPECT_EQ(SeenStarting("Client disconnected ("), closes + 1);
        const auto answers = c.Received<S::FactionResponse>();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0]->result.value, 0u);
    }
}

TEST_F(Login, TheNexusFactionIsTakenByTheFirstLocalClientAndANewcomerIsDisconnected)
{
    // This switch makes the difference to the refusal test, where a Nexus token was turned away.
    Settings::GetValues().enableAI = true;
    CryptographicID::Generate(Objects::Faction::nexus->accessToken);
    const CryptographicID token = Objects::Faction::nexus->accessToken;
    ScriptedClient& ai = Greeted("ai");
    EXPECT_EQ(Ask(ai, Request::continueToken, token)->result.value, 1u);
    EXPECT_EQ(Seen("Access to nexus faction permitted."), 1);
    // With a player faction a second connection that brings the token takes over. Here it is the
    // other way round: the holder stays and the newcomer is cut off.
    ScriptedClient& newcomer = Greeted("eve");
    Request again;
    again.request = Request::continueToken;
    again.token = token;
    EXPECT_TRUE(newcomer.Send<R::ClientFaction>(again));
    EXPECT_TRUE(PumpUntil([&] { return !newcomer.IsConnected(); }));
    EXPECT_EQ(Seen("Disconnecting AI client."), 1);
    for (const auto& r : newcomer.Received<S::FactionResponse>())
        EXPECT_EQ(r->result.value, 0u); // when it arrived before the close
    EXPECT_TRUE(ai.IsConnected());
    // The Nexus token was accepted without an entry in this table, which holds the tokens of other
    // factions.
    EXPECT_EQ(Network::factionByToken().Count(), 0u);
}

TEST_F(Login, SpectatorsGetTheWorldAndNeverCountAsPlayers)
{
    { // something to stream
        // With at least one structure in the world, the comparison of structure counts below
        // cannot pass as 0 against 0.
        auto g = std::static_pointer_cast<Objects::Structure>(
            Objects::Generator::Prototype()->Instantiate(ada, GridSetup<5>::CellIdI{site, 0}, 0.0f));
        float t = 0.0f;
        Objects::InsertConstructed(g, t, false, true);
    }
    ScriptedClient& s = Greeted("watcher");
    s.Clear();
    EXPECT_EQ(Ask(s, Request::spectator)->result.value, 2u);
    const auto channels = Channels(s);
    // Guards the fixed positions used below. After the Clear, index 0 is the response, index 1 the
    // begin signal, and the last two are the end signal and the join signal.
    ASSERT_GE(channels.size(), 3u);
    EXPECT_EQ(channels[1], Protocol::Signal::worldStreamBegin);
    EXPECT_EQ(s.Count(S::StructureConstruction::id), Objects::structures.size());
    const auto coverages = s.Received<S::ResourceUpdate>();
    EXPECT_EQ(coverages.size(), Grid::resources.Count());
    for (const auto& c : coverages)
        EXPECT_EQ(c->coverage.Count(), 10892u);
    EXPECT_EQ(s.Count(S::WorldDelta::id), 41u);
    EXPECT_EQ(channels[channels.size() - 2], Protocol::Signal::worldStreamEnd);
    EXPECT_EQ(channels.back(), Protocol::Signal::joinComplete);
    // The first spectator's deltas filled the mirror from the world.
    const std::uint32_t probe = Grid::Setup<5>::grid.GetCell(site).higherEquivalent;
    // higherEquivalent turns the level 5 site into the column index that the world and the mirror
    // share, so both sides name the same column at layer 0.
    EXPECT_EQ(Game::SpectatorMirror()[probe][0].content, Grid::world[probe][0].content);

    // A later spectator gets the mirror as it is (mode 3): the mirror does not change.
    Game::SpectatorMirror()[probe][0].content = Grid::CellStack::CompactCell::Water;
    // The water was put into the mirror alone. If this join filled the mirror from the world
    // again, the world's content would be back at that spot.
    ScriptedClient& later = Greeted("later");
    EXPECT_EQ(Ask(later, Request::spectator)->result.value, 2u);
    EXPECT_EQ(Game::SpectatorMirror()[probe][0].content, Grid::CellStack::CompactCell::Water);

    // spectator -> spectator changes no list; spectator -> player counts one player.
    Ask(s, Request::spectator);
    // Both spectators are in both lists, so the size of Clients says nothing about players: here
    // it is 2 while no player is active.
    EXPECT_EQ(Network::Spectators().size(), 2u);
    EXPECT_EQ(Network::Clients().size(), 2u);
    EXPECT_FALSE(Network::HasActivePlayers());
    EXPECT_EQ(Ask(s, Request::regular)->result.value, 8u);
    // Changing sides moves the client out of the spectator list but leaves it in Clients, so the
    // sizes go from 2 and 2 to 1 and 2.
    EXPECT_EQ(Network::Spectators().size(), 1u);
    EXPECT_EQ(Network::Clients().size(), 2u);
    EXPECT_EQ(Players(), 1u);
    EXPECT_TRUE(Network::HasActivePlayers());
    // No giving up is needed in between: a player's request to become a spectator is carried out,
    // unlike its repeated request for a regular faction.
    Ask(s, Request::spectator); // and back
    EXPECT_EQ(Players(), 0u);
    EXPECT_FALSE(Network::HasActivePlayers());
    EXPECT_EQ(Network::Spectators().size(), 2u);
}

TEST_F(Login, AKelmiteFactionGetsTheColourTableOnceAndNeverItsOwnIdentityFromTheTables)
{
    ScriptedClient& k = Greeted("kel");
    ScriptedClient& greeted = Greeted("bob");
    const auto response = Ask(k, Request::kelmite);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result.value, 16u);
    // Bob has only said hello and still receives the table, so this broadcast reaches level 1. The
    // joining client must not get it a second time with its own tables.
    EXPECT_TRUE(PumpUntil([&] { return greeted.Count(S::KelmiteColours::id) == 1; }));
    EXPECT_EQ(k.Count(S::KelmiteColours::id), 1u);
    const auto chunks = k.Received<S::KelmiteChunk>();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->flags.value, 3);
    const auto id = k.Received<S::FactionID>().back()->faction.value;
    int own = 0;
    // Counts the identity messages that name the client's own faction. A second one would mean
    // that the tables sent at the join list the receiver as well.
    for (const auto& user : k.Received<S::IdentifyUser>())
        own += user->faction.value == id ? 1 : 0;
    EXPECT_EQ(own, 1) << "the join's broadcast only";
}

TEST_F(Login, TheGameLogKeepsANameOnOneLineAndNoTokenReachesTheLog)
{
    // a name of this run's own: two runs of the suite at once must not write one log
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("login_test_game_" + std::to_string(std::random_device{}()) + ".log");
    std::filesystem::remove(path);
    // The collector is a single shared object, so lines from earlier tests are dropped first. The
    // redirect comes before Start so that the first lines are collected too.
    LogTest::Console::Instance().Reset();
    Logging::RedirectConsole(&LogTest::Console::Collect);
    Logging::Start(FileSystemTest::W(path.string()));
    // The log is expected to show this name as "a b c", with one blank for the tab and one for the
    // newline. A newline written as it is would split the record over two lines.
    ScriptedClient& c = Greeted("a\tb\nc");
    const CryptographicID token = Ask(c, Request::regular)->factionToken.value;
    ScriptedClient& d = Greeted("d");
    Ask(d, Request::continueToken, token);
    CryptographicID wrong = token;
    // Flips the lowest bit of byte 31, which gives a token that differs from the real one by a
    // single bit and belongs to no faction.
    wrong.bytes[31] ^= 1;
    ScriptedClient& e = Greeted("e");
    Ask(e, Request::regular, wrong);
    // The log is stopped before the file is read, so that the lines written so far are in it.
    // Lifting the redirect keeps later output out of the collector.
    Logging::Stop();
    Logging::RedirectConsole(nullptr);

    std::ifstream in(path);
    std::string line;
    int joined = 0;
    while (std::getline(in, line)) {
        EXPECT_FALSE(ContainsToken(line, token)) << line;
        EXPECT_FALSE(ContainsToken(line, wrong)) << line;
        // Both parts have to be on one line. The other two clients join under other names, so
        // exactly one line may match.
        if (line.find("joined the session") != std::string::npos && line.find("a b c") != std::string::npos)
            ++joined;
    }
    EXPECT_EQ(joined, 1);
    for (const auto& r : SessionTest::SeenRecords())
        EXPECT_FALSE(ContainsToken(r.text, token)) << r.text;
    for (const std::string& l : LogTest::Console::Instance().Lines())
        EXPECT_FALSE(ContainsToken(l, token)) << l;
    std::filesystem::remove(path);
}

} // namespace
