// logic.cpp - the sample logic program's picture and rule (see logic.h).
#include "tools/kelmite_logic/logic.h"

#include <algorithm>

namespace KelmiteLogic {

namespace {

// Turns the link's messages into a World, and the World into the orders of one round. The node,
// delta and state messages are checked before anything is stored, and Decide relies on that: it
// indexes the tables by stored cells and layers without checking again. Decide gives each unit
// exactly one order in index order, so an order's index is its unit's index, which Chunks and
// Colours pass on. What lasts between rounds is held in World; the functions after it only read
// their arguments.
constexpr std::uint8_t replicateEnergy = 7;
constexpr std::uint8_t replicateMatter = 5;
constexpr std::uint8_t gatherEnergy = 1;

Order Make(Kelmites::TaskType task, std::uint8_t parameter)
{
    return Order{static_cast<std::uint8_t>(task), parameter, 0};
}

} // namespace

// The terrain starts as unknown, which is neither solid nor clear, so Decide picks no voxel as a
// target before a delta has described it.
World::World() : neighbours(cellCount), neighbourCount(cellCount, 0), terrain(std::size_t{cellCount} * layers, unknown) {}

bool World::TakeNodes(const KelmiteProtocol::NodeChunk& chunk)
{
    // The chunks come in family order; the last flag ends the layout.
    const std::uint32_t family = nextFamily;
    // Family 0 holds 1962 cells and each later one 1040: family 2 starts at 1962 + 1040 = 3002,
    // and family 40 ends at 43562, which is cellCount.
    const std::uint32_t first = family == 0 ? 0 : 1962 + (family - 1) * 1040;
    const std::uint32_t count = family == 0 ? 1962 : 1040;
    if (family >= families || chunk.nodes.Count() != count)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const KelmiteProtocol::GridNode& node = chunk.nodes[i];
        if (node.neighbors.Count() > 6)
            return false;
        for (std::uint64_t n = 0; n < node.neighbors.Count(); ++n)
            if (node.neighbors[n] >= cellCount)
                return false;
    }
    // Storing is a second pass because the first may still refuse the chunk at its last node; a
    // single pass would leave half a family behind.
    for (std::uint32_t i = 0; i < count; ++i) {
        const KelmiteProtocol::GridNode& node = chunk.nodes[i];
        neighbourCount[first + i] = static_cast<std::uint8_t>(node.neighbors.Count());
        for (std::uint64_t n = 0; n < node.neighbors.Count(); ++n)
            neighbours[first + i][n] = node.neighbors[n];
    }
    // After the last chunk the count returns to 0, so a layout sent again is taken from family 0.
    // A refused chunk does not get here, and the same family stays expected.
    nextFamily = chunk.last ? 0 : family + 1;
    return true;
}

bool World::Solid(std::uint32_t stack, std::int32_t layer) const
{
    // Any negative layer stands for the core, whose type goes through the same range test as a
    // voxel's.
    const std::uint8_t type = layer < 0 ? core : Type(stack, static_cast<std::uint32_t>(layer));
    return type >= granite && type <= road;
}

void World::TakeConfig(const KelmiteProtocol::GridConfig& config)
{
    // Stops at the shorter of the two tables; entries the message does not hold keep their earlier
    // value.
    for (std::size_t t = 0; t < matterYield.size() && t < config.matterYield.Count(); ++t)
        matterYield[t] = config.matterYield[t];
}

bool World::TakeDelta(const KelmiteProtocol::GridDelta& delta)
{
    const std::uint64_t first = delta.firstCell;
    const std::uint64_t count = delta.cellCount;
    if (count == 0 || first + count > cellCount)
        return false;
    const std::uint64_t positions = count * layers;
    std::uint64_t n = 0;
    for (std::uint64_t r = 0; r < delta.types.Count() && n < positions; ++r) {
        const auto& run = delta.types[r];
        // A run that reaches past the block is cut at its end. Runs that stop short leave the
        // remaining voxels as they were.
        const std::uint64_t end = std::min<std::uint64_t>(positions, n + run.count);
        if (run.value.code != 0)
            for (std::uint64_t p = n; p < end; ++p)
                Type(static_cast<std::uint32_t>(first + p % count), static_cast<std::uint32_t>(p / count)) =
                    run.value.code;
        n = end;
    }
    return true;
}

bool World::TakeStates(const Protocol::KelmiteChunk& chunk)
{
    const State* records = chunk.states.SentRecords();
    const std::uint64_t n = chunk.states.SentCount();
    // A location packs the stack above the low 8 bits, which hold the layer: 0x0305 is stack 3,
    // layer 5. Every record is checked before the old set is cleared, so a refused first chunk
    // does not lose it.
    for (std::uint64_t i = 0; i < n; ++i)
        if ((records[i].location >> 8) >= cellCount || (records[i].location & 0xFF) >= layers)
            return false;
    if (chunk.flags.value & Protocol::KelmiteChunk::firstChunk)
        states.clear();
    states.insert(states.end(), records, records + n);
    return true;
}

Decision Decide(const World& world)
{
    Decision out;
    out.orders.reserve(world.states.size());
    // Voxels chosen for a new unit this round: no two units replicate into one.
    std::vector<std::uint64_t> claimed;
    const auto isClaimed = [&](std::uint64_t voxel) {
        return std::find(claimed.begin(), claimed.end(), voxel) != claimed.end();
    };
    for (const State& unit : world.states) {
        const std::uint32_t stack = unit.location >> 8;
        const std::uint32_t layer = unit.location & 0xFF;
        const std::uint8_t around = world.neighbourCount[stack];
        // 1.
        if (unit.energy >= replicateEnergy && unit.matter >= replicateMatter) {
            bool chosen = false;
            // A cell whose node has not arrived has a count of 0, so this loop and the one below
            // skip it and no placeholder neighbour is used.
            for (std::uint8_t n = 0; n < around && !chosen; ++n) {
                const std::uint32_t next = world.neighbours[stack][n];
                const std::uint64_t voxel = std::uint64_t{next} * layers + layer;
                // For a unit in layer 0 the support asked for is layer -1, the core.
                if (world.Type(next, layer) == clear && world.Solid(next, static_cast<std::int32_t>(layer) - 1) &&
                    !isClaimed(voxel)) {
                    // The claim is what later units see; the terrain is not changed here, so
                    // without it two units could pick the same voxel.
                    claimed.push_back(voxel);
                    out.orders.push_back(Make(Kelmites::TaskType::Replicate, SameLayer(n)));
                    out.replications.push_back(KelmiteProtocol::KelmiteDebugMarker{next << 8 | layer, 0, 255, 0});
                    ++out.replicate;
                    chosen = true;
                }
            }
            if (chosen)
                continue;
        }
        // 2.
        if (unit.energy >= gatherEnergy) {
            // The test for layer 0 keeps a unit there from gathering from the core, although Solid
            // would answer for it.
            if (layer > 0 && world.Solid(stack, static_cast<std::int32_t>(layer) - 1)) {
                out.orders.push_back(Make(Kelmites::TaskType::Gather, below));
                ++out.gather;
                continue;
            }
            int best = -1;
            std::uint8_t bestYield = 0;
            for (std::uint8_t n = 0; n < around; ++n) {
                const std::uint32_t next = world.neighbours[stack][n];
                if (!world.Solid(next, static_cast<std::int32_t>(layer)))
                    continue;
                // Solid has passed by now, so the type is 1 to 8 and lies inside the 13 entries of
                // the table.
                const std::uint8_t yield = world.matterYield[world.Type(next, layer)];
                // The first solid neighbour is taken even when it yields 0; after that only a
                // strictly higher yield replaces it. Yields 2, 5, 5 choose the second neighbour.
                if (best < 0 || yield > bestYield) {
                    best = n;
                    bestYield = yield;
                }
            }
            if (best >= 0) {
                out.orders.push_back(Make(Kelmites::TaskType::Gather, SameLayer(static_cast<std::uint8_t>(best))));
                ++out.gather;
                continue;
            }
        }
        // 3.
        out.orders.push_back(Make(Kelmites::TaskType::Idle, SameLayer(15)));
        ++out.idle;
    }
    return out;
}

std::vector<Protocol::KelmiteInstructions> Chunks(const std::vector<Order>& orders)
{
    std::vector<Protocol::KelmiteInstructions> out;
    std::size_t first = 0;
    // The body runs before the test, so no orders still give one empty chunk. 25000 orders give
    // chunks starting at 0, 10000 and 20000, the last holding 5000.
    do {
        const std::size_t n = std::min<std::size_t>(ordersPerChunk, orders.size() - first);
        Protocol::KelmiteInstructions chunk;
        chunk.first = Package::Native<unsigned int>(static_cast<unsigned int>(first));
        chunk.instructions.SetSize(n);
        for (std::size_t i = 0; i < n; ++i)
            chunk.instructions[i] = orders[first + i];
        out.push_back(std::move(chunk));
        first += n;
    } while (first < orders.size());
    return out;
}

KelmiteProtocol::KelmiteColorChunk Colours(const std::vector<Order>& orders)
{
    KelmiteProtocol::KelmiteColorChunk chunk;
    chunk.colors.SetSize(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        KelmiteProtocol::KelmiteColor& c = chunk.colors[i];
        c.kelmite = static_cast<std::uint32_t>(i);
        switch (static_cast<Kelmites::TaskType>(orders[i].task)) {
        case Kelmites::TaskType::Replicate: c.red = 40, c.green = 220, c.blue = 40; break;
        case Kelmites::TaskType::Gather: c.red = 230, c.green = 200, c.blue = 30; break;
        default: c.red = 120, c.green = 120, c.blue = 120; break;
        }
    }
    return chunk;
}

std::string Summary(std::uint32_t round, std::uint32_t subRound, const Decision& decision)
{
    return "round " + std::to_string(round) + "," + std::to_string(subRound) + ": " +
           std::to_string(decision.orders.size()) + " units, replicate " + std::to_string(decision.replicate) +
           ", gather " + std::to_string(decision.gather) + ", idle " + std::to_string(decision.idle);
}

} // namespace KelmiteLogic
