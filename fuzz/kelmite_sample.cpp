// kelmite_sample.cpp - fuzz target for what the project's Kelmite tools read from a peer: the
// sample logic program's picture of the world (fed by the client's logic link) and the seat's
// terrain (fed by the server's world deltas).
//
// The input is a sequence of packages, each a selector byte, a 16-bit little-endian payload size
// and the payload: selector 0 a node chunk, 1 the grid configuration, 2 a grid delta, 3 a state
// chunk, 4 the core terrain type (the sample's picture), 5 a world delta (the seat's terrain);
// a payload that does not read whole is dropped, as the programs' channels drop it. After the
// packages the sample decides a round and the seat chooses eight seeds. Promises checked for every
// input: no crash; one order per state; every order's target names a neighbour the picture holds
// or the own stack; the chunks cover the orders from 0 in order, at most 10000 each; every seed
// is a Clear voxel of the grid above solid ground.
//
// The picture and the seat's terrain are made once (megabytes each) and every input puts back
// only the stacks it wrote: the families its node chunks and deltas named.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/interface/mem_stream.h"
#include "tools/ai_seat/kelmiteSeeds.h"
#include "tools/kelmite_logic/logic.h"

namespace {

namespace KP = KelmiteProtocol;

template <class T> bool Read(T& out, const std::uint8_t* data, std::uint32_t size)
{
    MemReadStream in(data, data + size);
    return out.Deserialize(in, size) && in.GetRemaining() == 0;
}

/// A stack range an input wrote, in the picture (nodes or terrain) or in the seat's terrain.
struct Written {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes, terrain, seats; ///< first stack, count
};

/// The stacks of family f of the layout.
std::pair<std::uint32_t, std::uint32_t> FamilyStacks(std::uint32_t f)
{
    return f == 0 ? std::pair<std::uint32_t, std::uint32_t>{0, 1962}
                  : std::pair<std::uint32_t, std::uint32_t>{1962 + (f - 1) * 1040, 1040};
}

/// Puts the picture and the seat's terrain back into the state of new ones where the input wrote.
void PutBack(KelmiteLogic::World& world, Seat::KelmiteSeeds& seeds, const Written& written)
{
    for (const auto& [first, count] : written.nodes)
        for (std::uint32_t s = first; s < first + count; ++s) {
            world.neighbourCount[s] = 0;
            world.neighbours[s] = {};
        }
    for (const auto& [first, count] : written.terrain)
        std::memset(world.terrain.data() + std::size_t{first} * KelmiteLogic::layers, KelmiteLogic::unknown,
                    std::size_t{count} * KelmiteLogic::layers);
    for (const auto& [first, count] : written.seats)
        std::memset(seeds.terrain.data() + std::size_t{first} * Seat::KelmiteSeeds::layers, 0,
                    std::size_t{count} * Seat::KelmiteSeeds::layers);
    world.matterYield = {};
    world.core = KelmiteLogic::granite;
    world.nextFamily = 0;
    world.states.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KelmiteLogic::World& world = *new KelmiteLogic::World();
    static Seat::KelmiteSeeds& seedsKept = *new Seat::KelmiteSeeds();
    Seat::KelmiteSeeds* const seeds = &seedsKept;
    Written written;
    std::size_t at = 0;
    while (size - at >= 3) {
        const std::uint8_t selector = data[at];
        std::uint32_t length = static_cast<std::uint32_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        length = static_cast<std::uint32_t>(std::min<std::size_t>(length, size - at));
        const std::uint8_t* payload = data + at;
        at += length;
        // Each message is read whole or dropped, then given to its reader.
        const auto take = [&](auto message, const auto& apply) {
            if (Read(message, payload, length))
                apply(message);
        };
        switch (selector) {
        case 0:
            take(KP::NodeChunk(), [&](const KP::NodeChunk& m) {
                const std::uint32_t family = world.nextFamily;
                if (world.TakeNodes(m))
                    written.nodes.push_back(FamilyStacks(family));
            });
            break;
        case 1: take(KP::GridConfig(), [&](const KP::GridConfig& m) { world.TakeConfig(m); }); break;
        case 2:
            take(KP::GridDelta(), [&](const KP::GridDelta& m) {
                if (world.TakeDelta(m))
                    written.terrain.emplace_back(m.firstCell, m.cellCount);
            });
            break;
        case 3: take(Protocol::KelmiteChunk(), [&](const Protocol::KelmiteChunk& m) { world.TakeStates(m); }); break;
        case 4: take(KP::CoreTerrainType(), [&](const KP::CoreTerrainType& m) { world.core = m.value; }); break;
        case 5:
            take(Protocol::WorldDelta(), [&](const Protocol::WorldDelta& m) {
                seeds->Take(m);
                if ((m.family.value & 0x7Fu) <= 40)
                    written.seats.push_back(FamilyStacks(m.family.value & 0x7Fu));
            });
            break;
        default: break;
        }
    }
    const KelmiteLogic::Decision d = KelmiteLogic::Decide(world);
    QV_FUZZ_CHECK(d.orders.size() == world.states.size());
    for (std::size_t i = 0; i < d.orders.size(); ++i) {
        const std::uint8_t n = d.orders[i].parameter & 0x0F;
        QV_FUZZ_CHECK(n == 15 || n < world.neighbourCount[world.states[i].location >> 8]);
    }
    std::uint64_t next = 0;
    for (const Protocol::KelmiteInstructions& chunk : KelmiteLogic::Chunks(d.orders)) {
        QV_FUZZ_CHECK(chunk.first.value == next && chunk.instructions.Count() <= KelmiteLogic::ordersPerChunk);
        next += chunk.instructions.Count();
    }
    QV_FUZZ_CHECK(next == d.orders.size());
    for (const TCellIdU& cell : seeds->Choose(8)) {
        QV_FUZZ_CHECK(cell.stackID < Seat::KelmiteSeeds::cells && cell.layer > 0 && cell.layer < Seat::KelmiteSeeds::layers);
        const std::uint8_t below = seeds->terrain[cell.stackID * Seat::KelmiteSeeds::layers + cell.layer - 1];
        QV_FUZZ_CHECK(seeds->terrain[cell.stackID * Seat::KelmiteSeeds::layers + cell.layer] == 12 && below >= 1 &&
                      below <= 8);
    }
    PutBack(world, *seeds, written);
    return 0;
}
