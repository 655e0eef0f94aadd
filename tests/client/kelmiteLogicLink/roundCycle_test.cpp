// The logic link's round cycle: the state chunks' flags and forwarding, the round's request and
// its late form, the instruction chunks (forwarded unchanged, applied only within the own
// Kelmites, done at the last state), the world deltas' families, and the program's display
// output with its limits.
#include <algorithm>
#include <string>

#include "linkFixture.h"
#include "support/wire/wire_bytes.h"

namespace {

using namespace LogicTest;
using State = Kelmites::Kelmite::TCompactState;
using Order = Kelmites::Kelmite::TCompactInstruction;
using Bytes = std::vector<std::uint8_t>;

// Adding i << 8 moves a state one stack on and keeps its layer, so the default gives 0x100, 0x200,
// 0x300. In flags, 1 marks the first chunk of a set, 2 the last, 3 both, and 0 one in between.
Protocol::KelmiteChunk Chunk(unsigned flags, std::uint32_t count, std::uint32_t firstLocation = 0x100)
{
    Protocol::KelmiteChunk chunk;
    chunk.flags = Package::Native<unsigned char>(static_cast<unsigned char>(flags));
    chunk.states.SetSize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        chunk.states[i] = State{firstLocation + (i << 8), static_cast<std::uint8_t>(i), 1, 0, 0x80};
    return chunk;
}

// The order at position i is meant for unit first + i. Its amount is i cut to a byte, so position
// 300 carries 44. The default task of 2 differs from the 0 of a fresh unit, which lets a test see
// whether an order was applied.
Protocol::KelmiteInstructions Orders(std::uint32_t first, std::uint32_t count, std::uint8_t task = 2)
{
    Protocol::KelmiteInstructions chunk;
    chunk.first = Package::Native<unsigned int>(first);
    chunk.instructions.SetSize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        chunk.instructions[i] = Order{task, 0x0F, static_cast<std::uint8_t>(i)};
    return chunk;
}

// Serial bytes serve as the measure of "unchanged": they can be compared with a peer's received
// payload and with what went to the server.
Bytes Form(const SerializableObject& message)
{
    return WireTest::Write(message, false);
}

// Needs an entire log line equal to the text; a fragment does not match.
bool Logged(const ObjectsTest::LogCapture& log, const std::string& text)
{
    const auto texts = log.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Replaces the link's outlets by recorders, so that a test sees what would go to the server, and
// how often the link reports the round as instructed, without any game session.
class RoundCycleTest : public LinkFixture {
protected:
    RoundCycleTest()
    {
        // Asked through the flag at call time, so a test can stop playing a Kelmite faction midway
        // by clearing playing.
        link.outlets.ownKelmites = [this] { return playing ? &own : nullptr; };
        // Keeps the bytes rather than the chunk, which is only lent to the call.
        link.outlets.toServer = [this](const Protocol::KelmiteInstructions& chunk) { toServer.push_back(Form(chunk)); };
        link.outlets.allInstructed = [this] { ++requests; };
    }
    /// n own Kelmites at stacks 1, 2, ... of layer 0.
    void OwnKelmites(std::uint32_t n)
    {
        own.kelmites.Clear();
        // Unit i stands at stack i + 1, so the index that orders use and the stack number differ
        // by one.
        for (std::uint32_t i = 0; i < n; ++i) {
            // The empty braces zero the unit; tests rely on task 0 meaning that no order has
            // reached it.
            Kelmites::Kelmite unit{};
            unit.location = (i + 1) << 8;
            own.kelmites.Append(unit);
        }
    }

    Kelmites::Faction own{StringTemplate<char>("own")};
    bool playing = true;
    std::vector<Bytes> toServer;
    int requests = 0;
};

// Every row starts from the same held set and the same raised flags, so what it expects follows
// from its own chunks and not from the row before.
TEST_F(RoundCycleTest, ChunkFlagSequencesSetTheRoundFlagsAndReachReadyPeers)
{
    ASSERT_TRUE(Open());
    // The session comes before the peer, as Ready waits for the peer's begin-session message.
    link.BeginSession(faction, 1);
    auto peer = Ready();
    struct Case {
        const char* name;
        std::vector<unsigned> flags; ///< one chunk of 3 states each
        bool haveAll;
        std::size_t states;
    };
    // A first flag empties the held set, a last flag completes it, and other chunks only append.
    // The row without a first flag therefore ends with 3 held + 3 + 3 = 9 states, while {1, 2}
    // ends with 6.
    const std::vector<Case> cases = {
        {"one chunk flagged 3", {3}, true, 3},
        {"first, middle, last", {1, 0, 2}, true, 9},
        {"first without last", {1}, false, 3},
        {"first, middle", {1, 0}, false, 6},
        {"no first: appends to the held set", {0, 2}, true, 3 + 6},
        {"a new first starts over", {1, 2}, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three states are held beforehand, so a first chunk that failed to clear them would leave
        // three too many.
        link.kelmiteStates.assign(3, State{});
        // Both flags are raised by hand to show that an arriving chunk lowers them.
        link.executed = true;
        link.logicDone = true;
        // Drops the packages of the row before, since Arrived counts whatever the peer still
        // holds.
        peer->Forget();
        std::vector<Bytes> sent;
        for (unsigned f : c.flags) {
            const Protocol::KelmiteChunk chunk = Chunk(f, 3);
            sent.push_back(Form(chunk));
            link.AppendStates(chunk);
            EXPECT_FALSE(link.executed);
            EXPECT_FALSE(link.logicDone);
        }
        EXPECT_EQ(link.haveAllKelmites, c.haveAll);
        EXPECT_EQ(link.kelmiteStates.size(), c.states);
        ASSERT_TRUE(Arrived(*peer, KP::Channel::kelmiteStates, c.flags.size()));
        std::vector<Bytes> received;
        for (const Peer::Package& p : peer->On(KP::Channel::kelmiteStates))
            received.push_back(p.payload);
        EXPECT_EQ(received, sent) << "passed on unchanged";
    }
    // A peer that has not greeted hears none of them.
    auto quiet = Connected();
    // The greeted peer's copy serves as the clock: once it is there the chunk has been sent out,
    // and only then does an empty inbox of the quiet peer mean something.
    peer->Forget();
    link.AppendStates(Chunk(3, 1));
    ASSERT_TRUE(Arrived(*peer, KP::Channel::kelmiteStates, 1));
    EXPECT_TRUE(quiet->On(KP::Channel::kelmiteStates).empty());
}

// A request that comes before the last chunk is remembered together with its round. The chunk that
// completes the set then runs it, but only while the current round is still the same.
TEST_F(RoundCycleTest, AnEarlyRequestRunsOnceTheSetIsCompleteInItsRound)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto peer = Ready();
    // Flagged first but not last, so the set is incomplete when the request comes.
    link.AppendStates(Chunk(1, 2));
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    EXPECT_TRUE(Logged(log, "Not executing logic(10,0): don't have all kelmites"));
    EXPECT_TRUE(link.executed);
    // The last chunk of the same round asks for the run, once.
    link.AppendStates(Chunk(2, 1));
    // Arriving states normally lower this flag; it stays up here because the waiting request ran.
    EXPECT_TRUE(link.executed);
    EXPECT_TRUE(Logged(log, "ExecuteLogic(10,0)"));
    ASSERT_TRUE(Arrived(*peer, KP::Channel::instructKelmites));
    KP::InstructKelmites request;
    ASSERT_TRUE(Peer::Decode(peer->On(KP::Channel::instructKelmites)[0], request));
    EXPECT_EQ(request.round, 10u);
    // Complete in a single chunk and in the same round, but the earlier request has been used up.
    link.AppendStates(Chunk(3, 1));
    EXPECT_FALSE(link.executed) << "no second run without a new request";

    // A set that completes in a later round waits for that round's own request.
    link.AppendStates(Chunk(1, 2));
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    RuntimeConfig::round.store(RoundNumber{11, 0});
    link.AppendStates(Chunk(2, 1));
    EXPECT_FALSE(link.executed);
    // Still the one run of the first part: the request of round 10 did not carry over into round
    // 11.
    EXPECT_EQ(CountLogged(log, "ExecuteLogic("), 1u);
}

// Calls OnInstructions directly, with no peer. The logic is done when first + count reaches the
// number of held states: 10000 + 2000 = 12000 ends it, 0 + 4 of 5 does not, and 0 + 0 of 0 does at
// once.
TEST_F(RoundCycleTest, InstructionChunksAreForwardedUnchangedAndEndTheLogicAtTheLastState)
{
    ASSERT_TRUE(Open());
    struct Case {
        const char* name;
        std::uint32_t states;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks; ///< first, count
        std::vector<bool> doneAfter;
    };
    const std::vector<Case> cases = {
        {"orders 0..n at once", 5, {{0, 5}}, {true}},
        {"two chunks: done with the second", 12000, {{0, 10000}, {10000, 2000}}, {false, true}},
        {"a chunk short of the end", 5, {{0, 4}}, {false}},
        {"an empty chunk of no states", 0, {{0, 0}}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As many own units as states, so that no chunk here is refused for reaching past the
        // units.
        OwnKelmites(c.states);
        link.kelmiteStates.assign(c.states, State{});
        // Lowered by hand for each row, as no state chunk arrives here to do it.
        link.logicDone = false;
        toServer.clear();
        requests = 0;
        std::vector<Bytes> sent;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const Protocol::KelmiteInstructions chunk = Orders(c.chunks[i].first, c.chunks[i].second);
            sent.push_back(Form(chunk));
            link.OnInstructions(chunk);
            EXPECT_EQ(link.logicDone, c.doneAfter[i]) << "after chunk " << i;
        }
        EXPECT_EQ(toServer, sent);
        // The report goes out once per finished round, not once per chunk, and not at all while
        // states remain without orders.
        EXPECT_EQ(requests, c.doneAfter.back() ? 1 : 0);
        // Applied to the own Kelmites: task, parameter and amount of each order.
        for (const auto& [first, count] : c.chunks)
            for (std::uint32_t i = 0; i < count; ++i) {
                // Later chunks land behind earlier ones through first, while the amount starts
                // again at 0 in every chunk: unit 10300 has i = 300 and so amount 44.
                const Kelmites::Kelmite& unit = own.kelmites[first + i];
                ASSERT_EQ(unit.task, 2);
                ASSERT_EQ(unit.parameter, 0x0F);
                ASSERT_EQ(unit.amount, static_cast<std::uint8_t>(i));
            }
    }
    EXPECT_TRUE(Logged(log, "Forwarding kelmite instruction chunk to server, containing 2000 kelmites, starting from 10000"));
    EXPECT_TRUE(Logged(log, "All kelmites instructed"));
}

// The check comes before anything else happens to a chunk: a refused one is neither forwarded nor
// partly applied, and it does not move the round on.
TEST_F(RoundCycleTest, OrdersPastTheLocalKelmitesAreRefusedAndTheProgramTold)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto peer = Ready();
    // Two units against three states, so the chunk of three would reach the last state but not fit
    // the units. The refusal must come from the unit count.
    OwnKelmites(2);
    link.kelmiteStates.assign(3, State{});
    const auto refusals = [&] { return peer->On(KP::Channel::versionMismatch).size(); };
    ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0, 3)));
    ASSERT_TRUE(Arrived(*peer, KP::Channel::versionMismatch));
    // The refusal arrives on the version mismatch channel and has the form of a hello, plain text.
    KP::Hello text;
    ASSERT_TRUE(Peer::Decode(peer->On(KP::Channel::versionMismatch)[0], text));
    const std::string refusal = "Local kelmite field (2) does not support that many kelmite instructions (3): "
                                "chunk refused, not forwarded";
    EXPECT_EQ(std::string(text.c_str()), refusal);
    EXPECT_TRUE(Logged(log, refusal));
    EXPECT_TRUE(toServer.empty()) << "nothing forwarded";
    // Orders 0 and 1 would have fitted, yet they were not applied either: the chunk is judged as a
    // whole.
    EXPECT_EQ(own.kelmites[0].task, 0);
    EXPECT_EQ(own.kelmites[1].task, 0);
    EXPECT_FALSE(link.logicDone) << "a refused chunk ends nothing";
    EXPECT_EQ(requests, 0);

    // A start near 2^32 does not wrap past the check.
    ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0xFFFFFFFFu, 2)));
    ASSERT_TRUE(Wait([&] { return refusals() == 2; }));
    // The sum is taken in 64 bits: 4294967295 + 2 = 4294967297. In 32 bits it would come to 1,
    // which is below the two units.
    EXPECT_TRUE(Logged(log, "Local kelmite field (2) does not support that many kelmite instructions (4294967297): "
                            "chunk refused, not forwarded"));
    EXPECT_TRUE(toServer.empty());
    // Within the units: forwarded and applied; the peer stays.
    ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0, 2)));
    // 0 + 2 fits the two units exactly, so the bound itself is allowed.
    ASSERT_TRUE(Wait([&] { return toServer.size() == 1; }));
    EXPECT_EQ(own.kelmites[1].task, 2);
    EXPECT_FALSE(peer->Ended());
    // Without an own Kelmite faction the chunk goes out for the server to judge, nothing is applied.
    playing = false;
    // The same span that was refused above now passes, as there are no local units to measure it
    // against.
    link.OnInstructions(Orders(0, 3));
    EXPECT_EQ(toServer.size(), 2u);
    EXPECT_EQ(refusals(), 2u);
}

// The signal carries no round number, so the link has to decide from its own state whether a
// request is open. The steps cover a signal before the request, one after it, a repeated one, and
// one that arrives a round late.
TEST_F(RoundCycleTest, SignalFifteenEndsTheRoundOfTheRequestItAnswers)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto peer = Ready();
    OwnKelmites(4);
    const auto signal = [&] { ASSERT_TRUE(peer->SendRaw(KP::Channel::logicDone, {})); };
    // Packages of one peer are handled in the order they were sent, so a later one proves that the
    // signal was handled. The empty chunk suits this, because it is forwarded and can be counted,
    // yet 0 + 0 does not reach the four states and so ends nothing itself.
    const auto settle = [&] {
        // The signal has been delivered once a later package of the peer has: an empty orders chunk.
        const std::size_t before = toServer.size();
        ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0, 0)));
        ASSERT_TRUE(Wait([&] { return toServer.size() == before + 1; }));
    };

    // States of round 10, not yet asked for: the signal belongs to an earlier round.
    link.AppendStates(Chunk(3, 4));
    signal();
    settle();
    // Without this rule a leftover signal would end round 10 before the program had been asked for
    // it.
    EXPECT_FALSE(link.logicDone);
    EXPECT_EQ(requests, 0);
    // Asked for: two of four units instructed, then the signal ends the round like the last chunk.
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    // The peer answers only once it holds the request, as a real program would.
    ASSERT_TRUE(Arrived(*peer, KP::Channel::instructKelmites));
    // 0 + 2 of 4 states leaves the round open, so only the signal can end it.
    ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0, 2)));
    signal();
    ASSERT_TRUE(Wait([&] { return link.logicDone; }));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(Logged(log, "Logic program done with its orders"));
    signal(); // once done, a second signal changes nothing
    // Gives the second signal time to do harm before the count is checked again.
    settle();
    EXPECT_EQ(requests, 1);

    // A full chunk ends round 11; its late signal comes after round 12's states: ignored there.
    RuntimeConfig::round.store(RoundNumber{11, 0});
    link.AppendStates(Chunk(3, 4));
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{11, 0}, false);
    // 0 + 4 reaches the last state, so the chunk ends round 11 without any signal.
    ASSERT_TRUE(peer->Send(KP::Channel::instructions, Orders(0, 4)));
    ASSERT_TRUE(Wait([&] { return requests == 2; }));
    RuntimeConfig::round.store(RoundNumber{12, 0});
    link.AppendStates(Chunk(3, 4));
    // Sent after the states of round 12 have lowered logicDone, so that flag alone could not tell
    // this signal from a valid one.
    signal();
    settle();
    EXPECT_FALSE(link.logicDone) << "round 12 has not been answered";
    EXPECT_EQ(requests, 2);
    // With the request out, the same empty signal now counts as the answer to round 12.
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{12, 0}, false);
    signal();
    ASSERT_TRUE(Wait([&] { return link.logicDone; }));
    EXPECT_EQ(requests, 3);
}

TEST_F(RoundCycleTest, AWorldDeltaGoesOnAsItsFamilysGridDelta)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto peer = Ready();
    Protocol::WorldDelta delta;
    // The family number shares its byte with the last-of-sequence flag; the flag has to be taken
    // off before the family is looked up.
    delta.family = Package::Native<unsigned char>(5 | Protocol::lastOfSequence);
    delta.types.SetSize(2);
    // Two runs of 1040 * 16 voxels cover the family's 1040 stacks of 32 layers, just as the single
    // faction run does.
    delta.types[0] = Grid::TypeDeltaBlock{1040 * 16, {0}};
    delta.types[1] = Grid::TypeDeltaBlock{1040 * 16, {12}};
    delta.factions.SetSize(1);
    delta.factions[0] = Grid::FactionDeltaBlock{1040 * 32, {0}};
    const Bytes before = Form(delta);
    link.ForwardWorldDelta(delta);
    EXPECT_EQ(Form(delta), before) << "the caller's delta is unchanged";
    // The transfer on greeting has already brought 41 deltas, one for each family from 0 to 40, so
    // the forwarded one is the 42nd and is read from the back.
    ASSERT_TRUE(Arrived(*peer, KP::Channel::gridDelta, 42));
    KP::GridDelta grid;
    ASSERT_TRUE(Peer::Decode(peer->On(KP::Channel::gridDelta).back(), grid));
    // Family 0 has 1962 cells and the families after it 1040, so family 5 starts at 1962 + 4 *
    // 1040 = 6122.
    EXPECT_EQ(grid.firstCell, 6122u);
    EXPECT_EQ(grid.cellCount, 1040u);
    ASSERT_EQ(grid.types.Count(), 2u);
    EXPECT_EQ(grid.types[1], delta.types[1]);
    ASSERT_EQ(grid.factions.Count(), 1u);

    // Family 0, and a family the grid does not have (dropped with a line).
    delta.family = Package::Native<unsigned char>(0);
    link.ForwardWorldDelta(delta);
    ASSERT_TRUE(Arrived(*peer, KP::Channel::gridDelta, 43));
    ASSERT_TRUE(Peer::Decode(peer->On(KP::Channel::gridDelta).back(), grid));
    // Family 0 is the exception in size, and it starts the grid.
    EXPECT_EQ(grid.firstCell, 0u);
    EXPECT_EQ(grid.cellCount, 1962u);
    // The first number past the last family, 40.
    delta.family = Package::Native<unsigned char>(41);
    link.ForwardWorldDelta(delta);
    EXPECT_TRUE(Logged(log, "KelmiteLogicLink: World delta of family 41 not forwarded: no such family"));
}

// Entries are taken in order until one names a unit that does not exist. Those before it stay in
// force; those after it are lost even when their own index is valid.
TEST_F(RoundCycleTest, ColoursStopAtTheFirstIndexOutOfRange)
{
    ASSERT_TRUE(Open());
    OwnKelmites(3);
    KP::KelmiteColorChunk chunk;
    // With three units the valid indices are 0 to 2, so entry 2 with index 3 is the first one out
    // of range.
    chunk.colors.SetSize(4);
    chunk.colors[0] = KP::KelmiteColor{2, 1, 2, 3};
    chunk.colors[1] = KP::KelmiteColor{0, 4, 5, 6};
    chunk.colors[2] = KP::KelmiteColor{3, 7, 7, 7}; // out of range: it and the rest are ignored
    chunk.colors[3] = KP::KelmiteColor{1, 9, 9, 9};
    link.OnColors(chunk);
    // One slot per own unit, not per entry received; the set flag tells coloured units from the
    // rest.
    ASSERT_EQ(link.customColours.size(), 3u);
    EXPECT_TRUE(link.customColours[2].set);
    EXPECT_EQ(link.customColours[2].blue, 3);
    EXPECT_TRUE(link.customColours[0].set);
    EXPECT_EQ(link.customColours[0].red, 4);
    // Unit 1 has a valid entry, but it stands behind the bad one and was not reached.
    EXPECT_FALSE(link.customColours[1].set);
    // A new state set forgets them; a client without own Kelmites takes none.
    link.AppendStates(Chunk(3, 1));
    EXPECT_TRUE(link.customColours.empty());
    playing = false;
    link.OnColors(chunk);
    EXPECT_TRUE(link.customColours.empty());
}

// Texts are held per cell code, with one limit on the texts of a cell and another on the number of
// cells. The order of the steps matters, as later parts use the texts and the round left by
// earlier ones.
TEST_F(RoundCycleTest, DebugTextsKeepFifteenPerCellAndAtMostTheCellLimit)
{
    ASSERT_TRUE(Open());
    const auto text = [](std::uint32_t cell, const std::string& t) {
        KP::KelmiteDebugMessage m;
        m.cell = cell;
        m.text = Package::NetString<512>(t.c_str());
        return m;
    };
    // Stack 7, layer 3: the stack number sits above the low byte, which holds the layer.
    const std::uint32_t cell = 7 << 8 | 3;
    for (int i = 0; i < 15; ++i)
        link.OnDebugMessage(text(cell, "t" + std::to_string(i)));
    ASSERT_EQ(link.debugMessages[cell].size(), 15u);
    // The sixteenth text for the cell; it pushes out t0, so the list runs from t1 to t15.
    link.OnDebugMessage(text(cell, "t15"));
    ASSERT_EQ(link.debugMessages[cell].size(), 15u);
    EXPECT_EQ(link.debugMessages[cell].front().text, StringTemplate<char>("t1")) << "the oldest went";
    EXPECT_EQ(link.debugMessages[cell].back().text, StringTemplate<char>("t15"));
    // A text is stamped with the round in which it arrived, here the fixture's round 10.
    EXPECT_EQ(link.debugMessages[cell].back().round.round, 10u);

    // Codes that name no voxel are dropped.
    for (std::uint32_t bad : {0xFFFFFFu, 43562u << 8, (5u << 8) | 32u}) {
        // The grid has 1962 + 40 * 1040 = 43562 stacks, so that number is the first invalid one,
        // and layer 32 is the first past 31. 0xFFFFFF is beyond both bounds.
        link.OnDebugMessage(text(bad, "x"));
        // Uses count, because the subscript operator would create the very entry whose absence is
        // checked.
        EXPECT_EQ(link.debugMessages.count(bad), 0u) << bad;
    }
    EXPECT_EQ(CountLogged(log, "KelmiteLogic: Dropped a debug text at cell code "), 3u);

    // At the cell limit a text for a further cell is dropped, told once a round.
    for (std::uint32_t c = 0; link.debugMessages.size() < KelmiteLogicLink::maxMessageCells; ++c)
        link.debugMessages[(100 + c) << 8].push_back({});
    // The filled cells begin at stack 100, so stacks 1 and 2 are new cells and both texts are
    // dropped; only the first drop writes a line.
    link.OnDebugMessage(text(1 << 8, "a"));
    link.OnDebugMessage(text(2 << 8, "b"));
    EXPECT_EQ(link.debugMessages.size(), KelmiteLogicLink::maxMessageCells);
    EXPECT_EQ(CountLogged(log, " cells hold texts already"), 1u);
    // The limit is on cells, so a cell already in the map still takes texts when the map is full.
    link.OnDebugMessage(text(cell, "kept"));
    EXPECT_EQ(link.debugMessages[cell].back().text, StringTemplate<char>("kept")) << "a cell with texts takes more";
    RuntimeConfig::round.store(RoundNumber{11, 0});
    // A new round allows the line once more; the text is dropped as before.
    link.OnDebugMessage(text(2 << 8, "b"));
    EXPECT_EQ(CountLogged(log, " cells hold texts already"), 2u);

    // The last state chunk keeps texts only where a Kelmite stands.
    link.debugMessages.clear();
    // Puts a Kelmite at stack 7, layer 3, the voxel that cell names. Stack 8 stays clear, so its
    // text has nothing to stand on.
    Grid::world[7][3] = Grid::CellStack::CompactCell{1, Grid::CellStack::CompactCell::Kelmite, 0};
    link.OnDebugMessage(text(cell, "here"));
    link.OnDebugMessage(text(8 << 8 | 3, "gone"));
    link.AppendStates(Chunk(1, 1));
    // A first chunk alone removes nothing, as the sweep waits for the chunk flagged last.
    EXPECT_EQ(link.debugMessages.size(), 2u) << "not before the set is complete";
    link.AppendStates(Chunk(2, 1));
    EXPECT_EQ(link.debugMessages.size(), 1u);
    EXPECT_EQ(link.debugMessages.count(cell), 1u);
    // Without an own Kelmite faction nothing is taken.
    playing = false;
    link.OnDebugMessage(text(9 << 8, "no"));
    EXPECT_EQ(link.debugMessages.count(9 << 8), 0u);
}

// The cut applies to what is held before the batch, not to the sum, so the list can end above a
// hundred: 250 are cut to 100, and the two valid markers make 102.
TEST_F(RoundCycleTest, DebugMarkersAreCutToAHundredBeforeABatch)
{
    ASSERT_TRUE(Open());
    link.debugMarkers.resize(250);
    KP::DebugMarkers batch;
    batch.SetSize(4);
    // Code 5 << 8 | 16 is stack 5, layer 16. Colour bytes are divided by 255, so 255 becomes 1.0
    // and 51 becomes 0.2.
    batch[0] = KP::KelmiteDebugMarker{5 << 8 | 16, 255, 0, 51};
    batch[1] = KP::KelmiteDebugMarker{0xFFFFFF, 1, 1, 1}; // no such voxel: dropped
    batch[2] = KP::KelmiteDebugMarker{6 << 8 | 20, 0, 255, 0};
    batch[3] = KP::KelmiteDebugMarker{6 << 8 | 32, 0, 255, 0}; // no such layer: dropped
    link.OnDebugMarkers(batch);
    ASSERT_EQ(link.debugMarkers.size(), 102u);
    // The old hundred fill 0 to 99, so the batch's first valid marker is at 100 and the next at
    // 101, in the order sent.
    const KelmiteLogicLink::DebugMarker& m = link.debugMarkers[100];
    EXPECT_EQ(m.cell.stackID, 5u);
    EXPECT_EQ(m.cell.layer, 16u);
    EXPECT_FLOAT_EQ(m.colour.x, 1.0f);
    EXPECT_FLOAT_EQ(m.colour.z, 0.2f);
    // Layer 16 lies at 40 times the cell's grid position, and each layer above adds 0.7. Layer 20
    // is thus at 40 + 0.7 * 4 = 42.8, which the second marker checks.
    const Math::TVec3<float> d = Grid::Setup<6>::grid.GetCell(5).position;
    EXPECT_FLOAT_EQ(m.position.x, d.x * 40.0f);
    const KelmiteLogicLink::DebugMarker& n = link.debugMarkers[101];
    EXPECT_FLOAT_EQ(n.position.y, Grid::Setup<6>::grid.GetCell(6).position.y * (40.0f + 0.7f * 4.0f));
    // A bad marker is dropped with a line of its own and the batch goes on, unlike colours, which
    // stop at the first bad index.
    EXPECT_EQ(CountLogged(log, "KelmiteLogic: Dropped a debug marker at cell code "), 2u);
    // Shutdown empties them.
    link.Shutdown();
    EXPECT_TRUE(link.debugMarkers.empty());
}

} // namespace
