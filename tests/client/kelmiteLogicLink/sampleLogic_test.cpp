// The sample logic program's rule on a hand-made picture: replication into a Clear, supported
// neighbour voxel (never two into one), gathering below or beside, idling; its orders, colours
// and markers as the bytes it sends; and the picture's refusal of what names no cell.
#include <gtest/gtest.h>

#include "support/wire/wire_bytes.h"
#include "tools/kelmite_logic/logic.h"

namespace {

namespace KL = KelmiteLogic;
namespace KP = KelmiteProtocol;
using Bytes = std::vector<std::uint8_t>;

enum : std::uint8_t { granite = 1, earth = 2, rock = 4, water = 11, clear = 12 };

/// Stacks 10 to 29 with hand-made neighbours, everything Clear; yields as the rules have them.
struct Picture {
    Picture()
    {
        for (std::uint32_t s = 10; s < 30; ++s)
            for (std::uint32_t l = 0; l < KL::layers; ++l)
                world.Type(s, l) = clear;
        const std::uint8_t yields[13] = {0, 10, 1, 2, 7, 3, 0, 10, 5, 0, 0, 0, 0};
        std::copy(std::begin(yields), std::end(yields), world.matterYield.begin());
    }
    void Link(std::uint32_t stack, std::vector<std::uint32_t> around)
    {
        world.neighbourCount[stack] = static_cast<std::uint8_t>(around.size());
        for (std::size_t n = 0; n < around.size(); ++n)
            world.neighbours[stack][n] = around[n];
    }
    void Unit(std::uint32_t stack, std::uint32_t layer, std::uint8_t energy, std::uint8_t matter)
    {
        world.states.push_back(KL::State{stack << 8 | layer, energy, matter, 0, 0x80});
    }
    KL::World world;
};

TEST(SampleLogic, ChoosesReplicationGatheringAndIdlingByTheRule)
{
    Picture p;
    // Stack 11 layer 5 is Clear on Rock: both 10 and 12 may replicate there, only 10 does.
    p.world.Type(11, 4) = rock;
    p.world.Type(13, 4) = earth;
    p.world.Type(14, 5) = water; // not Clear: no replication into it
    p.world.Type(14, 4) = rock;
    p.Link(10, {11, 14});
    p.Link(12, {14, 11, 13});
    p.world.Type(15, 4) = rock; // below unit 3
    p.Link(15, {16});
    // Unit 4 floats: nothing below, neighbours Earth (yield 1) and Granite (yield 10) beside it.
    p.world.Type(18, 5) = earth;
    p.world.Type(19, 5) = granite;
    p.Link(17, {18, 19, 20});
    p.Link(20, {21});

    p.Unit(10, 5, 7, 5);  // 0: replicate into 11 (neighbour 0)
    p.Unit(12, 5, 9, 9);  // 1: 11 is taken, 14 is Water: replicate into 13 (neighbour 2)
    p.Unit(15, 5, 3, 0);  // 2: gather from below
    p.Unit(15, 5, 7, 4);  // 3: too little matter to replicate: gather from below
    p.Unit(17, 5, 1, 0);  // 4: gather from the best-yield neighbour, Granite (neighbour 1)
    p.Unit(20, 5, 7, 5);  // 5: no supported Clear neighbour, nothing solid near: idle
    p.Unit(15, 5, 0, 50); // 6: no energy: idle
    p.Unit(15, 0, 1, 0);  // 7: layer 0 gathers nothing below (the core): idle without neighbours

    const KL::Decision d = KL::Decide(p.world);
    const std::vector<KL::Order> expected = {
        {3, 0x10, 0}, {3, 0x12, 0}, {2, 0x0F, 0}, {2, 0x0F, 0}, {2, 0x11, 0}, {0, 0x1F, 0}, {0, 0x1F, 0}, {0, 0x1F, 0},
    };
    EXPECT_EQ(d.orders, expected);
    EXPECT_EQ(d.replicate, 2u);
    EXPECT_EQ(d.gather, 3u);
    EXPECT_EQ(d.idle, 3u);
    EXPECT_EQ(KL::Decide(p.world).orders, d.orders) << "deterministic";

    // The chunk as it goes out: start 0, then task, parameter, amount per unit.
    const auto chunks = KL::Chunks(d.orders);
    ASSERT_EQ(chunks.size(), 1u);
    const Bytes bytes = WireTest::Write(chunks[0], false);
    const Bytes want = {0, 0, 0, 0, 3, 0x10, 0, 3, 0x12, 0, 2, 0x0F, 0, 2, 0x0F, 0, 2, 0x11, 0, 0, 0x1F, 0, 0, 0x1F, 0, 0, 0x1F, 0};
    EXPECT_EQ(bytes, want);
    // A marker per replication, at the new unit's voxel; a colour per unit by task.
    ASSERT_EQ(d.replications.size(), 2u);
    // The records are packed as on the wire: their fields are read by value, never bound.
    EXPECT_EQ(static_cast<std::uint32_t>(d.replications[0].cell), 11u << 8 | 5);
    EXPECT_EQ(static_cast<std::uint32_t>(d.replications[1].cell), 13u << 8 | 5);
    const Bytes colours = WireTest::Write(KL::Colours(d.orders), false);
    ASSERT_EQ(colours.size(), 4 + 7 * 8u);
    EXPECT_EQ(Bytes(colours.begin() + 4, colours.begin() + 11), (Bytes{0, 0, 0, 0, 40, 220, 40}));
    EXPECT_EQ(KL::Summary(3, 0, d), "round 3,0: 8 units, replicate 2, gather 3, idle 3");
}

TEST(SampleLogic, OrdersGoInChunksOfTenThousandEndingAtTheStateCount)
{
    struct Case {
        std::size_t orders;
        std::vector<std::pair<unsigned, std::size_t>> chunks;
    };
    for (const Case& c : std::vector<Case>{{0, {{0, 0}}},
                                           {1, {{0, 1}}},
                                           {10000, {{0, 10000}}},
                                           {25000, {{0, 10000}, {10000, 10000}, {20000, 5000}}}}) {
        const auto chunks = KL::Chunks(std::vector<KL::Order>(c.orders));
        std::vector<std::pair<unsigned, std::size_t>> got;
        for (const auto& chunk : chunks)
            got.emplace_back(chunk.first.value, chunk.instructions.Count());
        EXPECT_EQ(got, c.chunks) << c.orders;
    }
}

TEST(SampleLogic, ThePictureRefusesWhatNamesNoCell)
{
    KL::World world;
    // A node chunk of the wrong size, and one whose neighbour is outside the grid.
    KP::NodeChunk chunk;
    chunk.nodes.SetSize(5);
    EXPECT_FALSE(world.TakeNodes(chunk));
    chunk.nodes.SetSize(1962);
    chunk.nodes[3].neighbors.SetSize(1);
    chunk.nodes[3].neighbors[0] = KL::cellCount;
    EXPECT_FALSE(world.TakeNodes(chunk));
    chunk.nodes[3].neighbors[0] = 4;
    EXPECT_TRUE(world.TakeNodes(chunk));
    EXPECT_EQ(world.neighbourCount[3], 1);
    EXPECT_EQ(world.nextFamily, 1u);
    // A delta past the grid's last cell; one that fills a family.
    KP::GridDelta delta;
    delta.firstCell = KL::cellCount - 10;
    delta.cellCount = 1040;
    EXPECT_FALSE(world.TakeDelta(delta));
    delta.firstCell = 1962;
    delta.types.SetSize(2);
    delta.types[0] = Grid::TypeDeltaBlock{1040, {rock}};
    delta.types[1] = Grid::TypeDeltaBlock{1040 * 40, {0}}; // longer than the family: cut
    EXPECT_TRUE(world.TakeDelta(delta));
    EXPECT_EQ(world.Type(1962, 0), rock);
    EXPECT_EQ(world.Type(1962 + 1039, 0), rock);
    EXPECT_EQ(world.Type(1962, 1), 0);
    // A state outside the grid refuses the chunk; a first chunk starts the set anew.
    Protocol::KelmiteChunk states;
    states.flags = Package::Native<unsigned char>(3);
    states.states.SetSize(1);
    states.states[0] = KL::State{KL::cellCount << 8, 1, 1, 0, 0};
    EXPECT_FALSE(world.TakeStates(states));
    states.states[0] = KL::State{5 << 8 | 31, 1, 1, 0, 0};
    EXPECT_TRUE(world.TakeStates(states));
    EXPECT_TRUE(world.TakeStates(states));
    EXPECT_EQ(world.states.size(), 1u);
}

} // namespace
