// markerMessages_test.cpp - markers from the server, the refused marker's answers, the server's
// deletions, and the two clean-ups of a command phase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/mirror/markers.h"
#include "tests/client/session/sessionScene.h"

namespace {

using Logging::Severity;
using SessionTest::Decoded;
using testing::ElementsAre;

// Hands marker messages straight to the session handlers and checks what they leave behind.
// Results show in three places: the marker store behind Client::Markers(), the packages queued in
// net.sent, and the hook calls and log lines the scene records. Deletions go out on channel 43 and
// a repeated creation request on channel 41, so the tests tell the two answers to a refusal apart
// by channel. The scene starts in round 10, and the round in a message is measured against the
// client's current one. Tests that need greater ages move the current round forward first.
TUniqueID Id(unsigned char a, unsigned char b = 0)
{
    TUniqueID id;
    id.bytes[0] = a;
    id.bytes[1] = b;
    id.bytes[15] = 0x3C;
    return id;
}

class MarkerMessagesTest : public SessionTest::SessionScene {
protected:
    /// A Visited marker message.
    static Protocol::Marker Visited(const TUniqueID& id, std::uint32_t round, const MirrorTest::Cell& at = {500, 0})
    {
        // Alternative 3 is the one the handler stores. The control marker test takes this same
        // message, switches it to alternative 4 and sees it dropped.
        Protocol::Marker m;
        m.id = id;
        m.location = at;
        m.reference.Select<3>();
        m.round = RoundNumber{round, 0};
        return m;
    }
    /// An EntityDeath marker of a vehicle at a cell, made in round, in the store.
    void LossMarker(const TUniqueID& id, const MirrorTest::Cell& at, std::uint32_t round)
    {
        // The id built from 0xEE and the marker's first byte gives markers with different first
        // bytes different values here: Id(1) gets Id(0xEE, 1). A failed ASSERT_TRUE leaves only
        // this helper; the calling test carries on with the failure recorded.
        ASSERT_TRUE(Client::Markers().Create(id, Objects::Marker::EntityDeath, at, RoundNumber{round, 0}, Id(0xEE, id.bytes[0]),
                                             me->id, Chassis().id, Tool().id, Client::CurrentRound()));
    }
    std::vector<TUniqueID> Deleted() const
    {
        // The ids keep the order in which they were sent, so a comparison with the result checks
        // the order of the deletions as well as their set.
        std::vector<TUniqueID> out;
        for (const auto& p : SentOn(43))
            out.push_back(Decoded<Package::Native<TUniqueID>>(p).value);
        return out;
    }
};

TEST_F(MarkerMessagesTest, AMarkerOfAnOldRoundTakesTheCurrentOne)
{
    // Round 4 is behind the client's round 10. Kept as sent, the marker would be 6 rounds old; the
    // handler stores it with round 10 and age 0.
    auto old = Visited(Id(1), 4);
    handlers.CreateMarker(old);
    auto now = Visited(Id(2), 10);
    handlers.CreateMarker(now);
    ASSERT_EQ(Client::Markers().markers.size(), 2u);
    EXPECT_EQ(Client::Markers().Find(Id(1))->record.round.round, 10u);
    EXPECT_EQ(Client::Markers().Find(Id(1))->age, 0);
    // The logic link hears of both markers in the order of arrival, whether or not the round was
    // replaced.
    EXPECT_THAT(calls, ElementsAre("logic marker " + std::string(Id(1).ToString().c_str()),
                                   "logic marker " + std::string(Id(2).ToString().c_str())));
}

TEST_F(MarkerMessagesTest, AControlMarkerFromTheServerIsDropped)
{
    // The message is the accepted one but for the selected alternative, so the drop can come from
    // nothing else.
    Protocol::Marker m = Visited(Id(1), 10);
    m.reference.Select<4>();
    handlers.CreateMarker(m);
    // The refusal comes before any effect: neither the store nor the logic link has seen the
    // marker.
    EXPECT_TRUE(Client::Markers().markers.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_THAT(TextsOf(Severity::NonFatalError), ElementsAre("[marker.data.Get2()] evaluates to NULL"));
}

TEST_F(MarkerMessagesTest, ARefusalGivesUpTheTwentyFiveOldestThenAsksAgain)
{
    // Round 40 leaves room for ages up to 30. In the scene's round 10 the unsigned subtraction of
    // a greater age would wrap round.
    RuntimeConfig::round.store(RoundNumber{40, 0});
    // Ages 1 to 30, created in a shuffled order.
    for (std::uint32_t k = 0; k < 30; ++k) {
        // 7 and 30 share no factor, so k * 7 % 30 takes the values 0 to 29 once each and the ages
        // begin 1, 8, 15, 22, 29, 6. Creation order therefore cannot pass for age order. The age
        // is also the first id byte, which lets the expected ids be written from ages alone.
        const std::uint32_t age = 1 + (k * 7) % 30;
        ASSERT_TRUE(Client::Markers().Create(Id(static_cast<unsigned char>(age), 1), Objects::Marker::Visited,
                                             {600 + k, 0}, RoundNumber{40 - age, 0}, {}, {}, 0, 0, {40, 0}));
    }
    Protocol::Marker refused = Visited(Id(0xF0), 40);
    handlers.MarkerCreationFailedLimitReached(refused);
    // From 30 down to 6 is 25 ages, oldest first. Ages 5 to 1 stay, hence the 5 markers left in
    // the store.
    std::vector<TUniqueID> expected;
    for (std::uint32_t age = 30; age >= 6; --age)
        expected.push_back(Id(static_cast<unsigned char>(age), 1));
    EXPECT_EQ(Deleted(), expected);
    EXPECT_EQ(Client::Markers().markers.size(), 5u);
    // 25 deletions and one new request. The request is queued last, so the places are given up
    // before the marker is asked for again.
    ASSERT_EQ(net.sent.size(), 26u);
    EXPECT_EQ(net.sent.back().channel, 41u);
    EXPECT_TRUE(Decoded<Protocol::Marker>(net.sent.back().payload).id.value == Id(0xF0));
}

TEST_F(MarkerMessagesTest, EqualAgesGoByTheIdBytes)
{
    // All three are of round 8 and so 2 rounds old in round 10. They are created as 9, 3, 7 and
    // must go as 3, 7, 9: with equal ages, the id bytes decide in ascending order.
    for (const unsigned char b : {9, 3, 7})
        ASSERT_TRUE(Client::Markers().Create(Id(1, b), Objects::Marker::Visited, {700u + b, 0}, RoundNumber{8, 0}, {},
                                             {}, 0, 0, {10, 0}));
    auto refused = Visited(Id(0xF0), 10);
    handlers.MarkerCreationFailedLimitReached(refused);
    // With fewer than 25 markers in the store, all of them are given up.
    EXPECT_EQ(Deleted(), (std::vector<TUniqueID>{Id(1, 3), Id(1, 7), Id(1, 9)}));
}

TEST_F(MarkerMessagesTest, AServerThatAlwaysRefusesIsAnsweredThreeTimesARound)
{
    // 200 markers outlast the four answers of this test, which use 4 * 25 = 100. Silence after the
    // third answer thus comes from the limit and not from an empty store. The first id byte runs
    // from 0 to 199 without repeating.
    for (std::uint32_t k = 0; k < 200; ++k)
        ASSERT_TRUE(Client::Markers().Create(Id(static_cast<unsigned char>(k), 2), Objects::Marker::Visited,
                                             {800 + k, 0}, RoundNumber{9, 0}, {}, {}, 0, 0, {10, 0}));
    auto refused = Visited(Id(0xF0), 10);
    // Refusals one to three are answered with 25 deletions and a request each, which makes 75 and
    // 3. The fourth and fifth only log a line.
    for (int i = 0; i < 5; ++i)
        handlers.MarkerCreationFailedLimitReached(refused);
    EXPECT_EQ(SentOn(41).size(), 3u);
    EXPECT_EQ(SentOn(43).size(), 75u);
    EXPECT_EQ(TextsOf(Severity::NonFatalError).size(), 2u);
    // The count in the text includes the refusal being dropped, so the first such line says 4.
    EXPECT_EQ(TextsOf(Severity::NonFatalError)[0],
              "Marker " + std::string(Id(0xF0).ToString().c_str()) + " refused 4 times this round: dropped");
    // The next round answers again.
    RuntimeConfig::round.store(RoundNumber{11, 0});
    handlers.MarkerCreationFailedLimitReached(refused);
    // net.sent is not cleared in between: 3 requests of round 10 and 1 of round 11.
    EXPECT_EQ(SentOn(41).size(), 4u);
}

TEST_F(MarkerMessagesTest, ARefusalWithNoMarkerToGiveUpSendsNothing)
{
    // The refused marker itself is never given up for it.
    auto refused = Visited(Id(0xF0), 10);
    handlers.CreateMarker(refused);
    // The queue starts empty here, so the check below speaks of the refusal alone.
    net.sent.clear();
    handlers.MarkerCreationFailedLimitReached(refused);
    EXPECT_TRUE(net.sent.empty());
    // The one marker still stored is the refused one.
    EXPECT_EQ(Client::Markers().markers.size(), 1u);
    EXPECT_THAT(TextsOf(Severity::NonFatalError),
                ElementsAre("Marker " + std::string(Id(0xF0).ToString().c_str()) +
                            " refused, and no marker is left to give up for it"));
}

TEST_F(MarkerMessagesTest, TheServersDeletionTellsTheLogicLinkAndSendsNothing)
{
    auto m = Visited(Id(1), 10);
    handlers.CreateMarker(m);
    // Drops the line of the creation, leaving the deletion's call to stand alone.
    calls.clear();
    handlers.DestroyMarker(Id(1));
    EXPECT_TRUE(Client::Markers().markers.empty());
    EXPECT_THAT(calls, ElementsAre("logic unmarker " + std::string(Id(1).ToString().c_str())));
    // The deletion came from the server, so it is not sent back to it.
    EXPECT_TRUE(net.sent.empty());
    handlers.DestroyMarker(Id(1)); // unknown now: logged, nothing changes
    // Still the one call of the first deletion: an unknown id does not reach the logic link.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(TextsOf(Severity::NonFatalError).size(), 1u);
}

TEST_F(MarkerMessagesTest, AtACommandPhaseAnOwnLivingVehicleClearsTheFirstMarkerOnItsCellOnly)
{
    // Markers 2 and 3 share the own vehicle's cell, while marker 1 lies under the foreign one. One
    // phase change thus tests both whose vehicle clears a marker and how many it clears.
    const MirrorTest::Cell at{1200, 1};
    LossMarker(Id(1), {1300, 1}, 10);
    LossMarker(Id(2), at, 10);
    LossMarker(Id(3), at, 10);
    const auto own = Vehicle(me, at, true);
    const auto foreign = Vehicle(them, {1300, 1}, false);
    own->health = 5;
    foreign->health = 5;
    auto change = Protocol::PhaseChange{};
    change.phase = 0;
    // The round equals that of the markers, so their age is 0 and the clean-up of outdated markers
    // has no part in the deletions.
    change.round = RoundNumber{10, 0};
    handlers.PhaseChange(change);
    EXPECT_EQ(Deleted(), std::vector<TUniqueID>{Id(2)});
    EXPECT_TRUE(Client::Markers().Find(Id(3)));
    EXPECT_TRUE(Client::Markers().Find(Id(1)));

    // A vehicle without health clears nothing.
    net.sent.clear();
    // Marker 3 still lies on this cell and would be the next to go if the vehicle had health. Only
    // the health differs from the first phase change.
    own->health = 0;
    handlers.PhaseChange(change);
    EXPECT_TRUE(Deleted().empty());
}

TEST_F(MarkerMessagesTest, OutdatedMarkersAreDeletedWithTheirLinesAndTheServerIsTold)
{
    for (const bool ai : {false, true}) {
        SCOPED_TRACE(ai);
        // The passes share one scene and use the same ids, and marker 1 outlives the first pass.
        Client::Markers().Clear();
        net.sent.clear();
        log.records.clear();
        scene.link.ai = ai;
        RuntimeConfig::round.store(RoundNumber{200, 0});
        // The AI keeps markers ten times as long. Without it the rounds below are 190, 189 and
        // 185, giving ages 10, 11 and 15; with it they are 100, 99 and 95, giving ages 100, 101
        // and 105.
        const std::uint32_t limit = ai ? 100 : 10;
        LossMarker(Id(1), {1400, 0}, 200 - limit);     // at the limit: kept
        LossMarker(Id(2), {1401, 0}, 200 - limit - 1); // one past it
        LossMarker(Id(3), {1402, 0}, 200 - limit - 5);
        auto change = Protocol::PhaseChange{};
        change.phase = 0;
        change.round = RoundNumber{200, 0};
        handlers.PhaseChange(change);
        EXPECT_EQ(Deleted(), (std::vector<TUniqueID>{Id(2), Id(3)}));
        EXPECT_TRUE(Client::Markers().Find(Id(1)));
        std::vector<std::string> lines;
        // The phase change writes Debug lines of its own, so only those that begin with the
        // deletion text are compared.
        for (const std::string& t : TextsOf(Severity::Debug))
            if (t.rfind("Deleting marker ", 0) == 0)
                lines.push_back(t);
        EXPECT_THAT(lines, ElementsAre("Deleting marker EntityDeath " + std::string(Id(2).ToString().c_str()) +
                                           " since it's outdated (at age " + std::to_string(limit + 1) + ")",
                                       "Deleting marker EntityDeath " + std::string(Id(3).ToString().c_str()) +
                                           " since it's outdated (at age " + std::to_string(limit + 5) + ")"));
    }
}

TEST_F(MarkerMessagesTest, AMarkerOfALaterRoundIsAgedFromZeroByTheCleanUp)
{
    // The marker is created in round 10, before the phase change takes the client back to round 3.
    // An unsigned 3 - 10 would wrap to a huge age, beyond either limit, and the marker would be
    // deleted.
    LossMarker(Id(1), {1500, 0}, 10);
    auto change = Protocol::PhaseChange{};
    change.phase = 0;
    change.round = RoundNumber{3, 0};
    handlers.PhaseChange(change); // no assertion: the marker is 0 rounds old
    ASSERT_TRUE(Client::Markers().Find(Id(1)));
    EXPECT_EQ(Client::Markers().Find(Id(1))->age, 0);
    EXPECT_TRUE(TextsOf(Severity::NonFatalError).empty());
}

TEST_F(MarkerMessagesTest, AMarkerMessageOfALaterRoundKeepsItsRound)
{
    RuntimeConfig::round.store(RoundNumber{10, 0});
    // Two rounds ahead of the client. Only a round behind the current one is replaced, as in the
    // first test; a later one is stored as sent, with age 0.
    auto later = Visited(Id(4), 12);
    handlers.CreateMarker(later);
    const Client::MirrorMarker* m = Client::Markers().Find(Id(4));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->record.round.round, 12u);
    EXPECT_EQ(m->age, 0);
    EXPECT_TRUE(TextsOf(Severity::NonFatalError).empty());
    EXPECT_THAT(calls, ElementsAre("logic marker " + std::string(Id(4).ToString().c_str())));
}

} // namespace
