// sessionMessages_test.cpp - the server's log lines, phase changes, the own faction id, the other
// factions' names and states, the EMP-zone mask, the unit limits, the Kelmite colours and chunks,
// and server data that contradicts the session: dropped, nothing changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/mirror/factions.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "tests/client/session/sessionScene.h"

namespace {

using Logging::Severity;
using RuntimeConfig::Phase;
using testing::Contains;
using testing::ElementsAre;
using State = Kelmites::Kelmite::TCompactState;

// Passes the server's session messages to the handlers one at a time and checks where their
// content lands: the process-wide phase, round, animation window, EMP-zone mask and unit limits,
// the faction objects, or the handlers' own fields. Effects on the logic link and the player's
// turn show as strings in the scene's calls, the rest in the caught log. Messages that contradict
// the session flags must log one error and change nothing. Tests that loop over cases clear the
// recorded calls or log lines they check, since one scene serves all passes.
TUniqueID ByteId(unsigned char b)
{
    TUniqueID id;
    id.bytes[0] = b;
    id.bytes[1] = 0x77;
    return id;
}

// The phase travels as a plain byte, so a value that is no named phase, such as 9, can be sent as
// well.
Protocol::PhaseChange Change(Phase phase, std::uint32_t round, float window = Protocol::PhaseChange::noWindow)
{
    Protocol::PhaseChange c;
    c.phase = static_cast<unsigned char>(phase);
    c.round = RoundNumber{round, 0};
    c.window = window;
    return c;
}

Protocol::KelmiteChunk Chunk(std::uint32_t first, std::uint32_t count, bool firstChunk)
{
    Protocol::KelmiteChunk chunk;
    // Only this flag tells the receiver to empty its list first. The number in first merely sets
    // the locations.
    chunk.flags = firstChunk ? Protocol::KelmiteChunk::firstChunk : 0;
    chunk.states.SetSize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        State s{};
        // The running number sits above the low eight bits, which hold 20 in all states: first 100
        // and i 0 give 100 * 256 + 20 = 25620. Chunks with separate number ranges therefore never
        // share a location.
        s.location = (first + i) << 8 | 20;
        chunk.states[i] = s;
    }
    return chunk;
}

class SessionMessagesTest : public SessionTest::SessionScene {};

TEST_F(SessionMessagesTest, ControlMessagesAreLoggedWithTheirLevelAndKind)
{
    struct Row {
        unsigned char level;
        unsigned char kind;
        Severity severity;
        std::int32_t loggedKind;
    };
    // Levels 4 and 8 keep their severity and kind. Levels 12 and 9 are not taken over: the line is
    // logged as Common, and its kind becomes 0 as well.
    const Row rows[] = {{12, 9, Severity::Common, 0}, {4, 2, Severity::Important, 2}, {8, 6, Severity::SystemFatal, 6},
                        {9, 7, Severity::Common, 0}};
    for (const Row& r : rows) {
        log.records.clear();
        Protocol::ControlMessage m;
        m.text = Package::NetString<256>("Round 4 begins");
        m.severity = r.level;
        m.kind = r.kind;
        handlers.ControlMessage(m);
        ASSERT_EQ(log.records.size(), 1u);
        // The handler puts the > in front; the message does not carry it.
        EXPECT_EQ(log.records[0].text, ">Round 4 begins");
        EXPECT_EQ(log.records[0].type.severity, r.severity) << int{r.level};
        EXPECT_EQ(log.records[0].type.kind, r.loggedKind);
    }
}

TEST_F(SessionMessagesTest, PhaseChanges)
{
    // before, begun and idle set the scene, phase and window go into the message, and the rest is
    // expected afterwards.
    struct Row {
        const char* what;
        Phase before;
        Phase phase;
        float window;
        bool begun;
        bool idle;
        Phase after;
        float length;
        int controlCalls;
        std::vector<std::string> debug;
        bool roundLine;
    };
    // Player control begins only with the game begun and the animation idle; the second to fourth
    // rows take away one condition at a time or change the command phase. The Kelmite command
    // phase differs from the plain one in having no Begin round line. A window counts for the
    // animation phase: 2.5 is taken over, and without one the length is 1. Phase 9 changes neither
    // phase nor length, although it carries a window of 3.
    const Row rows[] = {
        {"command, not begun", Phase::AnimationPhase, Phase::CommandPhase, -1.0f, false, true, Phase::CommandPhase,
         1.0f, 0, {"Command phase. Game has NOT begun"}, true},
        {"command, begun, idle", Phase::AnimationPhase, Phase::CommandPhase, -1.0f, true, true, Phase::CommandPhase,
         1.0f, 1, {"Command phase. Game has begun. Animation done. OnPlayerControlBegin"}, true},
        {"command, begun, animating", Phase::AnimationPhase, Phase::CommandPhase, -1.0f, true, false,
         Phase::CommandPhase, 1.0f, 0, {"Command phase. Game has begun. Animation NOT done"}, true},
        {"Kelmite command, begun, idle", Phase::KelmitePhase, Phase::KelmiteCommandPhase, -1.0f, true, true,
         Phase::KelmiteCommandPhase, 1.0f, 1,
         {"Command phase. Game has begun. Animation done. OnPlayerControlBegin"}, false},
        {"animation without window", Phase::MovementPhase, Phase::AnimationPhase, -1.0f, true, true,
         Phase::AnimationPhase, 1.0f, 0, {}, false},
        {"animation of 2.5 s", Phase::MovementPhase, Phase::AnimationPhase, 2.5f, true, true, Phase::AnimationPhase,
         2.5f, 0, {}, false},
        {"phase 9 leaves the phase", Phase::AttackPhase, static_cast<Phase>(9), 3.0f, true, true, Phase::AttackPhase,
         1.0f, 0, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The row of 2.5 s is followed by one that expects a length of 1, so the window must not
        // carry over.
        Animation::ResetSequencer();
        log.records.clear();
        calls.clear();
        RuntimeConfig::phase.store(r.before);
        scene.link.gameBegun = r.begun;
        // The lambda holds its own copy of the flag, so the hook does not depend on the row.
        Client::hooks().animationDone = [idle = r.idle] { return idle; };
        auto change = Change(r.phase, 12, r.window);
        handlers.PhaseChange(change);
        EXPECT_EQ(RuntimeConfig::phase.load(), r.after);
        // Holds for phase 9 too: the round is taken over even when the phase is not.
        EXPECT_EQ(RuntimeConfig::round.load().round, 12u);
        EXPECT_EQ(Animation::timeWindow(), r.length);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "player control"), r.controlCalls);
        EXPECT_EQ(TextsOf(Severity::Debug), r.debug);
        // The log line names the phase that was received and not the one the client ends up in,
        // which matters for phase 9.
        const std::string phaseName = RuntimeConfig::PhaseName(r.phase);
        EXPECT_THAT(TextsOf(Severity::Common),
                    Contains("Server phase changed to " + phaseName + " (" +
                             std::string(StringTemplate<char>(r.window).c_str()) + ") @0"));
        if (r.roundLine) {
            EXPECT_THAT(TextsOf(Severity::Important), ElementsAre("Begin round 12,0"));
        } else {
            EXPECT_TRUE(TextsOf(Severity::Important).empty());
        }
        // The round request is cleared on entering either command phase and on no other row.
        EXPECT_EQ(Called("round request"), r.after == Phase::CommandPhase || r.after == Phase::KelmiteCommandPhase);
    }
}

TEST_F(SessionMessagesTest, AnAnimationPhaseEmptiesTheAIsWorkListAndTakesThePreAnimationPlaces)
{
    const auto v = Vehicle(me, {100, 2}, true);
    // A place unlike the vehicle's own, so that the copy made by the phase change can be seen. The
    // clock is moved off 0 for the same reason.
    v->preAnimationLocation = {5, 0};
    Animation::clock() = 0.7f;
    // The work list is emptied for the AI only. The clock and the place are checked once, after
    // both passes.
    for (const bool ai : {false, true}) {
        calls.clear();
        scene.link.ai = ai;
        auto change = Change(Phase::AnimationPhase, 3, 2.0f);
        handlers.PhaseChange(change);
        EXPECT_EQ(Called("AI work list"), ai);
    }
    EXPECT_EQ(Animation::clock(), 0.0f);
    EXPECT_TRUE(v->preAnimationLocation == v->location);
}

TEST_F(SessionMessagesTest, DoneAndThinkingLinesAreUncommonTwiceThenCommonUntilTheNextPhase)
{
    // Identify creates the faction when its id is new, which the later flags do not do. The 255 in
    // its Debug line is the Kelmite type the message has by default.
    Protocol::IdentifyUser user;
    user.faction = ByteId(1);
    user.name = Package::NetString<32>("Bea");
    handlers.Identify(user);
    const auto bea = Client::FindFaction(ByteId(1));
    ASSERT_TRUE(bea);
    EXPECT_EQ(std::string(bea->name.c_str()), "Bea");
    EXPECT_THAT(TextsOf(Severity::Debug), ElementsAre("Identify(" + std::string(ByteId(1).ToString().c_str()) + ", 255)"));

    scene.link.gameBegun = true;
    // Three flags in a row: done, thinking, done. The first two lines are Uncommon and the third
    // is already Common, although its text equals the first.
    auto round = [&] {
        log.records.clear();
        handlers.FactionThinking(ByteId(1), true);
        handlers.FactionThinking(ByteId(1), false);
        handlers.FactionThinking(ByteId(1), true);
        EXPECT_THAT(TextsOf(Severity::Uncommon), ElementsAre("Bea is done thinking", "Bea is thinking some more"));
        EXPECT_THAT(TextsOf(Severity::Common), ElementsAre("Bea is done thinking"));
        EXPECT_TRUE(handlers.ThinkingOf(bea).done);
    };
    round();
    // An attack phase is enough to reset the count; it need not be a command phase.
    auto change = Change(Phase::AttackPhase, 1);
    handlers.PhaseChange(change);
    EXPECT_FALSE(handlers.ThinkingOf(bea).done);
    EXPECT_EQ(handlers.ThinkingOf(bea).messages, 0u);
    // The same result a second time proves the reset. With the old count kept, all three lines
    // would be Common.
    round();
}

TEST_F(SessionMessagesTest, FlagsOfUnknownFactionsAreIgnored)
{
    // The scene may already hold factions, so the size is compared with the one before the flags
    // and not with a fixed number.
    const std::size_t known = Objects::factions.size();
    log.records.clear();
    handlers.FactionOnline(ByteId(9), true);
    handlers.FactionThinking(ByteId(9), true);
    EXPECT_FALSE(Client::FindFaction(ByteId(9)));
    EXPECT_EQ(Objects::factions.size(), known);
    EXPECT_TRUE(log.records.empty());

    // Created directly in the registry, without a message, so that the online flag now finds its
    // faction.
    const auto known1 = Client::GetOrCreateFaction(ByteId(2), Client::plainFaction);
    handlers.FactionOnline(ByteId(2), true);
    EXPECT_TRUE(known1->online);
    handlers.FactionOnline(ByteId(2), false);
    EXPECT_FALSE(known1->online);
}

TEST_F(SessionMessagesTest, TheOwnFactionID)
{
    // The Kelmite type is left at its default, which appears as 255 in the hook call and the log
    // line and suits a session that is not a Kelmite one.
    Protocol::FactionID id;
    id.faction = ByteId(4);
    handlers.SetFactionID(id);
    EXPECT_TRUE(scene.link.session.haveID);
    EXPECT_TRUE(scene.link.session.faction == ByteId(4));
    // The own faction is the very object the registry holds for this id, not a second one beside
    // it.
    EXPECT_EQ(Client::OwnFaction(), Client::FindFaction(ByteId(4)));
    EXPECT_THAT(calls, ElementsAre("logic session " + std::string(ByteId(4).ToString().c_str()) + " 255"));
    EXPECT_THAT(TextsOf(Severity::Debug), ElementsAre("SetFactionID(" + std::string(ByteId(4).ToString().c_str()) + ",255)"));
}

TEST_F(SessionMessagesTest, AGridIDAgainstTheKelmiteFlagIsDroppedWithNothingChanged)
{
    // Both ways to disagree: grid 3 for a session without Kelmites, and no grid for a Kelmite
    // session.
    for (const bool kelmite : {false, true}) {
        SCOPED_TRACE(kelmite);
        calls.clear();
        log.records.clear();
        // Fresh flags for each pass, so that a haveID of true could only come from the message
        // under test.
        scene.link.session = Network::SessionFlags{};
        scene.link.session.amKelmiteFaction = kelmite;
        Protocol::FactionID id;
        id.faction = ByteId(5);
        id.kelmiteType = kelmite ? Protocol::notKelmite : 3;
        handlers.SetFactionID(id);
        EXPECT_FALSE(scene.link.session.haveID);
        // The check comes before the faction is created and before the logic link is told.
        EXPECT_FALSE(Client::FindFaction(ByteId(5)));
        EXPECT_TRUE(calls.empty());
        EXPECT_THAT(TextsOf(Severity::NonFatalError), ElementsAre("(id.kelmiteGridID != 0xFF)==(amKelmiteFaction)"));
    }
}

TEST_F(SessionMessagesTest, TheEmpZoneMaskAndItsComplement)
{
    // The received mask and its 16-bit complement are kept side by side: 0x0F00 gives 0xF0FF.
    // After the reset nothing is masked, so 0 stands beside 0xFFFF.
    handlers.EmpZoneMask(0x0F00);
    EXPECT_EQ(Network::ReceivedEmpZoneMask(), 0x0F00);
    EXPECT_EQ(Game::empZoneMask, 0xF0FF); // the free zones, as the route search reads them
    scene.link.ResetSession();
    EXPECT_EQ(Network::ReceivedEmpZoneMask(), 0);
    EXPECT_EQ(Game::empZoneMask, 0xFFFF);
}

TEST_F(SessionMessagesTest, UnitLimits)
{
    auto& table = Objects::GetRuleValues().unitLimits;
    // A value other than 0 beforehand shows that types the message does not name are set to 0 and
    // do not keep their old limit.
    table.fill(9);
    Protocol::UnitLimits limits;
    limits.SetSize(4);
    // Type 3 comes twice and the later limit, 7, stands. The table holds types 0 to 61, so 62 is
    // the first one outside it and 70 lies well beyond; both are dropped and counted in one line.
    limits[0] = {3, 5};
    limits[1] = {3, 7};
    limits[2] = {70, 1};
    limits[3] = {62, 1};
    handlers.UnitLimits(limits);
    for (std::size_t t = 0; t < table.size(); ++t)
        EXPECT_EQ(table[t], t == 3 ? 7 : 0) << t;
    EXPECT_THAT(TextsOf(Severity::NonFatalError),
                ElementsAre("Dropped 2 unit limit(s) of a type outside the table of 62"));
}

TEST_F(SessionMessagesTest, KelmiteColoursOfAWholeTableOnly)
{
    Protocol::KelmiteColours colours;
    // One entry short of the 255 the handler asks for. The entries themselves are good, so the
    // count alone is refused, and colour 0 keeps its x of 0 where 255 would have made it 1.
    colours.SetSize(254);
    for (std::uint64_t i = 0; i < colours.Count(); ++i)
        colours[i] = {255, 0, 51};
    handlers.KelmiteColors(colours);
    EXPECT_EQ(handlers.kelmiteColors[0].x, 0.0f);
    EXPECT_THAT(TextsOf(Severity::NonFatalError), ElementsAre("(colors.Count())==(0xFF)"));
    colours.SetSize(255);
    // Filled anew after the resize, so nothing rests on what SetSize keeps.
    for (std::uint64_t i = 0; i < colours.Count(); ++i)
        colours[i] = {255, 0, 51};
    handlers.KelmiteColors(colours);
    // Entry 254 is the last, which shows the whole table was converted. A byte is divided by 255:
    // 255 gives 1 and 51 gives 0.2. The comparison is exact, so scaling by a rounded 1/255 instead
    // could fail in the last bit.
    EXPECT_EQ(handlers.kelmiteColors[254].x, 1.0f);
    EXPECT_EQ(handlers.kelmiteColors[254].y, 0.0f);
    EXPECT_EQ(handlers.kelmiteColors[254].z, 0.2f);
}

TEST_F(SessionMessagesTest, TheFirstKelmiteChunkClearsLaterOnesAppend)
{
    // Has to be set before the id arrives: grid 4 for a session not marked as a Kelmite one would
    // be dropped.
    scene.link.session.amKelmiteFaction = true;
    Protocol::FactionID id;
    id.faction = ByteId(6);
    id.kelmiteType = 4;
    handlers.SetFactionID(id);
    // The cast relies on the id message above, whose grid makes the own faction a
    // Kelmites::Faction.
    auto& mine = static_cast<Kelmites::Faction&>(*Client::OwnFaction());
    calls.clear();
    auto first = Chunk(0, 5, true);
    handlers.KelmiteChunk(first);
    auto later = Chunk(100, 3, false);
    handlers.KelmiteChunk(later);
    // 5 and 3 add up, because the second chunk lacks the first-chunk flag. The third one has it
    // and leaves just its own 2.
    EXPECT_EQ(mine.kelmites.Count(), 8u);
    auto again = Chunk(200, 2, true);
    handlers.KelmiteChunk(again);
    EXPECT_EQ(mine.kelmites.Count(), 2u);
    // The logic link gets the size of the chunk, not the running total of 8.
    EXPECT_THAT(calls, ElementsAre("logic states 5", "logic states 3", "logic states 2"));
}

TEST_F(SessionMessagesTest, AChunkForAClientWithoutKelmitesStillReachesTheLogicLink)
{
    // Taken before the chunk, to show below that no Kelmite faction is created for it.
    const std::size_t kelmiteFactions = Kelmites::factions.size();
    auto chunk = Chunk(0, 4, true);
    handlers.KelmiteChunk(chunk);
    EXPECT_THAT(calls, ElementsAre("logic states 4"));
    EXPECT_EQ(Kelmites::factions.size(), kelmiteFactions);
    // A Kelmite session whose own faction is not known yet drops it.
    calls.clear();
    // The flag is set directly, without the id message that would also have made an own faction.
    scene.link.session.amKelmiteFaction = true;
    Client::SetOwnFaction(nullptr);
    handlers.KelmiteChunk(chunk);
    // Unlike the case above, the chunk is not passed on either: in a Kelmite session the own
    // faction is checked first.
    EXPECT_TRUE(calls.empty());
    EXPECT_THAT(TextsOf(Severity::NonFatalError),
                ElementsAre("[Objects::Faction::mine->IsKelmiteFaction()] evaluates to false"));
}

TEST_F(SessionMessagesTest, TheGameProgressIsKeptAndClearedByTheReset)
{
    Protocol::GameProgress p;
    p.summary = Package::NetString<256>("Two factions left");
    p.over = true;
    handlers.GameProgress(p);
    EXPECT_EQ(std::string(handlers.gameProgress.summary.c_str()), "Two factions left");
    // The reset is called on the link, yet it must also clear what the handlers keep, so no
    // summary of an old game is left for the next session.
    scene.link.ResetSession();
    EXPECT_TRUE(handlers.gameProgress.summary.IsEmpty());
    EXPECT_FALSE(handlers.gameProgress.over.value);
}

} // namespace
