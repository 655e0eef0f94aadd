// The Kelmite chunks a client receives and the instruction receiver's ranges, phases and
// senders, over loopback with scripted clients.
#include <gtest/gtest.h>

#include "server/engine/roundOutput.h"
#include "server/session/kelmiteChunks.h"
#include "server/session/receivers.h"
#include "support/server/sessionScene.h"

namespace {

using Protocol::Send::KelmiteChunk;
using SessionTest::ScriptedClient;

// Checks Kelmite traffic in both directions over one faction whose record bytes are known in
// advance. Towards the client, the server splits the records into flagged chunks and the test
// compares what arrived with the swarm. Towards the server, a client sends orders, and their
// effect is read from the records, the log and the connection. Delivery takes time, so an expected
// result is awaited with PumpUntil, while PumpFor leaves a moment in which an unwanted one would
// show.
class KelmiteChunks : public SessionTest::SessionScene {
protected:
    KelmiteChunks() { Receiver::InstallReceivers(); }

    /// A Kelmite faction of n records; record i has location i << 8 and energy i & 0xFF.
    std::shared_ptr<Kelmites::Faction> Swarm(std::uint32_t n)
    {
        auto faction = Kelmites::Faction::CreateInFreeSlot();
        for (std::uint32_t i = 0; i < n; ++i) {
            Kelmites::Kelmite k;
            // The location stays unique where the energy repeats: record 256 has energy 0 like
            // record 0, but location 65536.
            k.location = i << 8;
            k.energy = static_cast<std::uint8_t>(i);
            // Task 7, parameter 6 and amount 8 all differ from the 1, 2, 3 that Order sends, so an
            // applied order shows in each of the three fields.
            k.task = 7;
            k.state = 1;
            k.flags = 5;
            k.parameter = 6;
            k.gone = 0;
            k.amount = 8;
            faction->kelmites.Append(k);
        }
        return faction;
    }

    /// Sends count orders {1, 2, 3} from start and pumps until the server acted on them.
    void Order(ScriptedClient& c, std::uint32_t start, std::uint32_t count)
    {
        Protocol::KelmiteInstructions orders;
        orders.first = start;
        orders.instructions.SetSize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            orders.instructions[i] = Kelmites::Kelmite::TCompactInstruction{1, 2, 3};
        // Returns once the orders are sent; the callers pump for the effect they expect. Nothing
        // is checked against the faction's size here, so ranges outside it can be sent too.
        ASSERT_TRUE(c.Send<Protocol::Receive::KelmiteInstructions>(orders));
    }
};

TEST_F(KelmiteChunks, RecordsAreSplitIntoChunksOfAtMostTenThousand)
{
    struct Case {
        std::uint32_t units;
        std::vector<unsigned> flags;
        std::vector<std::uint64_t> sizes;
    };
    // Flag 1 marks the first chunk and 2 the last, so a lone chunk has 3 and a middle one 0. 25000
    // records give 10000, 10000 and 5000 with flags 1, 0, 2. An empty faction still gets one empty
    // chunk.
    const Case cases[] = {
        {0, {3}, {0}},
        {1, {3}, {1}},
        {10000, {3}, {10000}},
        {10001, {1, 2}, {10000, 1}},
        {25000, {1, 0, 2}, {10000, 10000, 5000}},
    };
    for (const Case& c : cases) {
        auto faction = Swarm(c.units);
        ScriptedClient* client = nullptr;
        const auto record = Join(faction, &client);
        Receiver::SendKelmiteChunks(*faction, *record->peer.lock());
        // Waits for at least the expected number; the short pump after it lets a surplus chunk
        // arrive, which the exact size check then catches.
        ASSERT_TRUE(PumpUntil([&] { return client->Count(KelmiteChunk::id) >= c.flags.size(); })) << c.units;
        PumpFor(20);
        const auto chunks = client->Received<KelmiteChunk>();
        ASSERT_EQ(chunks.size(), c.flags.size()) << c.units;
        // Runs on across the chunks, so a lost, repeated or reordered record shows. With 10001
        // records the second chunk must hold location 10000 << 8 and energy 16.
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i]->flags.value, c.flags[i]) << c.units << " chunk " << i;
            ASSERT_EQ(chunks[i]->states.Count(), c.sizes[i]) << c.units << " chunk " << i;
            for (std::uint64_t r = 0; r < chunks[i]->states.Count(); ++r, ++next) {
                const auto& s = chunks[i]->states[r];
                ASSERT_EQ(s.location, next << 8);
                ASSERT_EQ(s.energy, static_cast<std::uint8_t>(next));
                ASSERT_EQ(s.state, 1);
                ASSERT_EQ(s.flags, 5);
            }
        }
        EXPECT_EQ(next, c.units);
    }
}

TEST_F(KelmiteChunks, TheKelmitePhaseSendsTheRecordsThroughTheServersRoundOutput)
{
    auto faction = Swarm(3);
    ScriptedClient* client = nullptr;
    const auto record = Join(faction, &client);
    Evolver::InstalledRoundOutput().SendKelmiteChunks(faction, record->peer.lock());
    ASSERT_TRUE(PumpUntil([&] { return client->Count(KelmiteChunk::id) == 1; }));
    EXPECT_EQ(client->Received<KelmiteChunk>()[0]->states.Count(), 3u);
}

TEST_F(KelmiteChunks, InstructionsWithinTheRecordsAreAppliedAndOthersEndTheConnection)
{
    constexpr std::uint32_t n = 4;
    struct Case {
        std::uint32_t start;
        std::uint32_t count;
        bool accepted;
    };
    // In the last case a 32-bit sum of start and count gives 1, which lies within the 4 records,
    // so only a check that does not wrap refuses it.
    const Case cases[] = {
        {0, n, true},
        {2, 2, true},      // a part of the units
        {n, 0, true},      // empty at the end
        {1, n, false},     // one past the end
        {n + 1, 0, false}, // starts past the end
        {0xFFFFFFFFu, 2, false}, // wraps to 1 in 32 bits
    };
    for (const Case& c : cases) {
        auto faction = Swarm(n);
        ScriptedClient* client = nullptr;
        const auto record = Join(faction, &client);
        // Earlier cases may have logged the same refusal, so this case waits for the count to rise
        // above this one.
        const int refused = Seen("Received invalid kelmite instruction range");
        Order(*client, c.start, c.count);
        if (c.accepted) {
            ASSERT_TRUE(PumpUntil([&] { return Seen("Receiving kelmite instruction chunk, containing " + std::to_string(c.count) +
                                                    " kelmites, starting from " + std::to_string(c.start)) > 0; }));
            EXPECT_TRUE(client->IsConnected());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return Seen("Received invalid kelmite instruction range") > refused; }))
                << c.start << "+" << c.count;
            EXPECT_TRUE(PumpUntil([&] { return !client->IsConnected(); }));
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const Kelmites::Kelmite& k = faction->kelmites[i];
            // The first comparison keeps the unsigned subtraction from wrapping. For start 2 and
            // count 2, records 2 and 3 are ordered while 0 and 1 keep their values, as all four do
            // after a refusal.
            const bool ordered = c.accepted && i >= c.start && i - c.start < c.count;
            EXPECT_EQ(k.task, ordered ? 1 : 7) << i;
            EXPECT_EQ(k.parameter, ordered ? 2 : 6) << i;
            EXPECT_EQ(k.amount, ordered ? 3 : 8) << i;
            // the other bytes stay as they were
            EXPECT_EQ(k.location, i << 8);
            EXPECT_EQ(k.energy, static_cast<std::uint8_t>(i));
            EXPECT_EQ(k.state, 1);
            EXPECT_EQ(k.flags, 5);
            EXPECT_EQ(k.gone, 0);
        }
    }
}

TEST_F(KelmiteChunks, InstructionsOutsideTheCommandPhasesOrFromOtherFactionsChangeNothing)
{
    auto faction = Swarm(2);
    ScriptedClient* kelmite = nullptr;
    Join(faction, &kelmite);
    ScriptedClient* regular = nullptr;
    Join(ada, &regular);

    RuntimeConfig::phase.store(RuntimeConfig::Phase::KelmiteCommandPhase);
    Order(*kelmite, 0, 1);
    ASSERT_TRUE(PumpUntil([&] { return faction->kelmites[0].task == 1; }));
    // Puts back the starting task, so the loop at the end can expect 7 in both records.
    faction->kelmites[0].task = 7;

    RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
    Order(*kelmite, 0, 2);
    EXPECT_TRUE(PumpUntil([&] { return Seen("Cannot issue commands in current phase (AnimationPhase)") == 1; }));

    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    Order(*regular, 0, 9000); // far out of range, but not a Kelmite faction: dropped silently
    // A silent drop leaves nothing to wait for, hence a fixed time. Had the 9000 orders reached
    // the range check, the refusal would be logged and the connection ended.
    PumpFor(100);
    EXPECT_EQ(Seen("Received invalid kelmite instruction range"), 0);
    EXPECT_TRUE(regular->IsConnected());
    EXPECT_TRUE(kelmite->IsConnected());
    for (std::uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(faction->kelmites[i].task, 7);
}

} // namespace
