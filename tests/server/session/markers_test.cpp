// markers_test.cpp - the marker, chat, name and Kelmite spawn receivers, called with the peers
// of scripted clients joined to the session; what reaches the clients is read over loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/journal/events.h"
#include "server/journal/round.h"
#include "server/session/markers.h"
#include "server/session/receivers.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/marker.h"
#include "support/objects/kelmiteWorld.h"
#include "tests/server/session/privateLines.h"

namespace {

using OrdersTest::Mark;
using OrdersTest::PrivateSince;
using Strings = std::vector<std::string>;

// The tests call the receivers directly with a server-side peer, so journal events and private
// lines can be checked as soon as the call returns. Only what travels to a client needs pumping.
class MarkerOrders : public SessionTest::SessionScene {
protected:
    static void SetUpTestSuite()
    {
        // The static method here hides the one of the base class, so the base setup has to be
        // called by hand.
        SessionScene::SetUpTestSuite();
        KelmiteTest::EnsureStartedGrids(); // a Kelmite unit's sight reads the fine-to-coarse map
    }
    MarkerOrders()
    {
        Receiver::InstallReceivers();
        // The journal is shared static state. It is cleared before and after each test so that
        // Kinds sees only the events of the running one.
        Journal::Round::ClearRound();
        player = Join(ada, &playerClient)->peer.lock();
    }
    ~MarkerOrders() override { Journal::Round::ClearRound(); }

    // The number goes into byte 0 and the tag into byte 1, so the same number under another tag is
    // a different id.
    static TUniqueID Id(std::uint8_t n, std::uint8_t tag = 0x4D)
    {
        TUniqueID id{};
        auto* bytes = reinterpret_cast<std::uint8_t*>(&id);
        bytes[0] = n;
        bytes[1] = tag;
        bytes[2] = static_cast<std::uint8_t>(n >> 8);
        return id;
    }
    /// n visited markers already held by the faction.
    static void Hold(Objects::Faction& f, std::uint32_t n)
    {
        // The index is split over number and tag: i = 300 gives number 44 and tag 0x81. For 4095
        // markers the tags run from 0x80 to 0x8F and stay clear of the default 0x4D.
        for (std::uint32_t i = 0; i < n; ++i)
            f.CreateMarker(Id(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(0x80 + (i >> 8))),
                           &f == Objects::Faction::nexus.get(), Objects::Marker::Visited, TUniqueID{}, TUniqueID{})
                .location = {10, 0};
    }
    /// A marker message: state 0 none, 1 entity death naming entity, 3 visited.
    static Protocol::Marker MarkerOf(const TUniqueID& id, std::uint8_t state, const TUniqueID& entity = TUniqueID{})
    {
        Protocol::Marker m;
        m.id = id;
        m.location.cell = {site, 0};
        m.reference.state = state;
        m.reference.Get<1>().entity = entity;
        return m;
    }
    static Strings Kinds(const Objects::Faction& f)
    {
        // Reads the faction's events in the order they were recorded. An empty result means that
        // the receiver journalled nothing.
        const auto& events = Journal::Round::GetFactionStrand(f).events;
        Strings out;
        for (std::uint64_t i = 0; i < events.Count(); ++i)
            out.push_back(events[i]->GetKindName());
        return out;
    }
    // Takes a copy because the receiver wants a pointer it may write through, while the tests pass
    // temporaries and constants.
    void Create(Protocol::Marker m, TCP::Peer* from) { Receiver::CreateMarker(&m, from); }

    SessionTest::ScriptedClient* playerClient = nullptr;
    std::shared_ptr<TCP::Peer> player;
};

TEST_F(MarkerOrders, TheMarkerLimitEchoesTheMarkerBack)
{
    Hold(*ada, 255);
    // This is marker 256 and still fits. The next one would be number 257: it leaves no event, and
    // its id goes back to the client.
    Create(MarkerOf(Id(1), 3), player.get());
    EXPECT_EQ(Kinds(*ada), Strings{"CreateMarker"});
    EXPECT_EQ(ada->markers.Count(), 256u);
    Create(MarkerOf(Id(2), 3), player.get());
    EXPECT_EQ(Kinds(*ada), Strings{"CreateMarker"});
    ASSERT_TRUE(PumpUntil([&] { return playerClient->Count(Protocol::Send::MarkerRefused::id) == 1; }));
    EXPECT_EQ(playerClient->Received<Protocol::Send::MarkerRefused>().front()->id.value, Id(2));

    // The Nexus faction holds more.
    const auto nexus = Join(Objects::Faction::nexus)->peer.lock();
    // The limit is 4096 here. Id(3) fills the last place and Id(4) changes nothing.
    Hold(*Objects::Faction::nexus, 4095);
    Create(MarkerOf(Id(3), 3), nexus.get());
    EXPECT_EQ(Kinds(*Objects::Faction::nexus), Strings{"CreateMarker"});
    Create(MarkerOf(Id(4), 3), nexus.get());
    EXPECT_EQ(Objects::Faction::nexus->markers.Count(), 4096u);
}

TEST_F(MarkerOrders, AnInvalidMarkerConfigurationIsRejected)
{
    const TUniqueID entity = Id(9, 0xEE);
    // Created on the faction itself and not through the receiver, so it leaves no event and the
    // journal can be expected to stay empty.
    ada->CreateMarker(Id(7), false, Objects::Marker::EntityDeath, entity, TUniqueID{}).location = {10, 0};
    const std::string rejected = "Marker creation rejected. Invalid marker configuration";
    // The three cases are a marker without a reference, an id that is already taken, and a second
    // death marker for the same entity under a new id.
    for (const Protocol::Marker& m : {MarkerOf(Id(1), 0), MarkerOf(Id(7), 3), MarkerOf(Id(2), 1, entity)}) {
        const std::size_t mark = Mark();
        Create(m, player.get());
        EXPECT_EQ(PrivateSince(mark), Strings{rejected});
    }
    EXPECT_EQ(Kinds(*ada), Strings{});
    EXPECT_TRUE(player->IsConnected());
}

TEST_F(MarkerOrders, TouchingAMissingMarkerChangesNothing)
{
    const std::size_t mark = Mark();
    Protocol::TouchedMarker touch;
    touch.id = Id(5);
    touch.round = RoundNumber{3, 0};
    Receiver::TouchMarker(&touch, player.get());
    EXPECT_EQ(PrivateSince(mark), Strings{"Marker " + std::string(Id(5).ToString().c_str()) + " not found for touch"});

    ada->CreateMarker(Id(5), false, Objects::Marker::Visited, TUniqueID{}, TUniqueID{}).location = {10, 0};
    // The same message now finds its marker and sets the round to 3. A touch is not journalled, so
    // Kinds stays empty.
    Receiver::TouchMarker(&touch, player.get());
    EXPECT_EQ(ada->FindMarker(Id(5))->round.round, 3u);
    EXPECT_EQ(Kinds(*ada), Strings{});
}

TEST_F(MarkerOrders, AChatLineReachesTheOtherPlayerAsKindThree)
{
    SessionTest::ScriptedClient* other = nullptr;
    Join(bob, &other);
    Package::NetString<256> text(StringTemplate<char>("hello"));
    Receiver::ChatMessage(&text, player.get());
    const auto got = [&] {
        // Searches all control messages, since others may arrive as well. Text and kind must match
        // on the same line; the server has put the sender's name in front.
        for (const auto& line : other->Received<Protocol::Send::ControlMessage>())
            if (std::string(line->text.c_str()) == "ada: hello" && line->kind.value == 3)
                return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(got));
}

TEST_F(MarkerOrders, KelmiteSpawnsAreHeldToTheGridAndTheCommandPhases)
{
    auto swarm = Kelmites::Faction::CreateInFreeSlot();
    const auto kelmite = Join(swarm)->peer.lock();
    // The grid's last column carries ground up to the layer below its top voxel.
    for (int k = 0; k < 31; ++k)
        Grid::world[43561][k] = Grid::CellStack::CompactCell{0, Grid::Content::Rock, 0};
    struct Case {
        std::uint32_t cell, layer;
        RuntimeConfig::Phase phase;
        Strings refusals;
        bool recorded; ///< a SpawnKelmite of the faction at the cell and layer
    };
    // Column 43561 and layer 31 are the last valid values, and the third and fourth case each go
    // one step past one of them. The last case has a valid place but a phase that takes no
    // commands.
    const Case cases[] = {
        {43561, 31, RuntimeConfig::Phase::CommandPhase, {}, true},
        {100, 16, RuntimeConfig::Phase::KelmiteCommandPhase, {}, true},
        {43561, 32, RuntimeConfig::Phase::CommandPhase, {"Invalid kelmite spawning location"}, false},
        {43562, 0, RuntimeConfig::Phase::CommandPhase, {"Invalid kelmite spawning location"}, false},
        {100, 17, RuntimeConfig::Phase::KelmitePhase, {"Cannot issue commands in current phase (KelmitePhase)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cell) + " " + std::to_string(c.layer));
        // Cleared for each case, so events[0] further down belongs to this case and not to an
        // earlier one.
        Journal::Round::ClearRound();
        RuntimeConfig::phase.store(c.phase);
        const std::size_t mark = Mark();
        Package::Native<GridSetup<6>::CellIdU> at(GridSetup<6>::CellIdU{c.cell, c.layer});
        Receiver::SpawnKelmite(&at, kelmite.get());
        EXPECT_EQ(PrivateSince(mark), c.refusals);
        const auto& events = Journal::Round::GetFactionStrand(*swarm).events;
        // Has to be an ASSERT, as the code below reads the first event.
        ASSERT_EQ(events.Count(), c.recorded ? 1u : 0u);
        if (!c.recorded)
            continue;
        const auto* spawn = dynamic_cast<const Journal::Round::SpawnKelmite*>(events[0].get());
        ASSERT_NE(spawn, nullptr);
        EXPECT_EQ(spawn->stackID, c.cell);
        EXPECT_EQ(spawn->layer, static_cast<std::int32_t>(c.layer));
        // The spawn is not only recorded: the grid cell has already changed when the receiver
        // returns.
        EXPECT_EQ(Grid::world[c.cell][static_cast<int>(c.layer)].content, Grid::Content::Kelmite);
    }
}

TEST_F(MarkerOrders, ASpectatorsMarkerChatNameAndSpawnAreRefused)
{
    SessionTest::ScriptedClient* other = nullptr;
    Join(bob, &other);
    const auto watcher = Join(nullptr);
    TCP::Peer* peer = watcher->peer.lock().get();
    // One mark covers all four calls, yet only two lines are expected: the refused name broadcast
    // and the refused chat leave no private line.
    const std::size_t mark = Mark();
    Create(MarkerOf(Id(1), 3), peer);
    Package::NetString<32> name(StringTemplate<char>("eve"));
    Receiver::ChangeMyName(&name, peer);
    Package::NetString<256> text(StringTemplate<char>("psst"));
    Receiver::ChatMessage(&text, peer);
    Package::Native<GridSetup<6>::CellIdU> at(GridSetup<6>::CellIdU{100, 3});
    Receiver::SpawnKelmite(&at, peer);
    EXPECT_EQ(PrivateSince(mark), (Strings{"Marker creation denied. Player has no faction",
                                           "Kelmite creation denied. Player has no faction"}));
    // The new name is stored for the spectator itself. What is held back is the message to the
    // other players.
    EXPECT_EQ(std::string(watcher->userName.c_str()), "eve");
    // Nothing is supposed to arrive, so there is no condition to wait for and a fixed time is
    // pumped instead.
    PumpFor(50);
    EXPECT_EQ(other->Count(Protocol::Send::IdentifyUser::id), 0u);
    for (const auto& line : other->Received<Protocol::Send::ControlMessage>())
        EXPECT_EQ(std::string(line->text.c_str()).find("psst"), std::string::npos);
}

} // namespace
