// logic.h - the sample Kelmite logic program's picture of the world and its rule.
//
// The picture is what the client's link tells a logic program: the fine grid's neighbours (node
// chunks), the rule tables (grid configuration), the terrain of every voxel (grid deltas, applied
// to a store that starts all zero), the core terrain type and the own Kelmites' states of the
// round (state chunks). The rule, for each unit in index order:
//   1. Replicate into the first Clear voxel of its layer among its neighbours (in the grid's
//      order) that stands on solid ground and that no unit before it chose this round, when its
//      energy is at least 7 and its matter at least 5;
//   2. else, with energy of at least 1, Gather from the solid voxel below it (parameter 0x0F),
//      or from the solid neighbour of its layer whose terrain yields most matter (the first of
//      equals);
//   3. else Idle (at its own voxel, parameter 0x1F).
// Solid is Granite to Road (codes 1 to 8); the voxel below layer 0 is the core terrain type.
//
// Promises:
//   1. The rule is deterministic: the same picture gives the same orders, byte for byte.
//   2. Nothing the link sends is trusted: a node, delta or state that names a cell or layer
//      outside the grid is refused whole (Take* answers false) and the picture stays as it was.
//   3. Chunks cut the orders into pieces of at most 10000 from index 0; the last ends at the
//      number of states (one empty chunk for no states).
// Single-threaded: the caller serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/kelmite/kelmite.h"
#include "shared/kelmiteProtocol/messages.h"
#include "shared/protocol/session_messages.h"

namespace KelmiteLogic {

inline constexpr std::uint32_t cellCount = 43562; ///< fine cells
inline constexpr std::uint32_t layers = 32;       ///< voxels per stack
inline constexpr std::uint32_t families = 41;     ///< node chunks of the layout
inline constexpr std::uint32_t ordersPerChunk = 10000;

using Order = Kelmites::Kelmite::TCompactInstruction;
using State = Kelmites::Kelmite::TCompactState;

/// Terrain type codes the rule reads.
enum : std::uint8_t { unknown = 0, granite = 1, road = 8, clear = 12 };

/// Parameter of an order's target: same layer (offset 0, stored + 1) and neighbour n; or the
/// voxel below the own stack.
inline constexpr std::uint8_t SameLayer(std::uint8_t neighbour) { return static_cast<std::uint8_t>(0x10 | neighbour); }
inline constexpr std::uint8_t below = 0x0F;

struct World {
    World();

    /// The next family of the grid layout (they come in order); false when the chunk does not
    /// hold that family's cells or a node names a cell outside the grid.
    bool TakeNodes(const KelmiteProtocol::NodeChunk& chunk);
    /// The rule tables.
    void TakeConfig(const KelmiteProtocol::GridConfig& config);
    /// One family's terrain runs (0: unchanged); false for a family outside the grid.
    bool TakeDelta(const KelmiteProtocol::GridDelta& delta);
    /// A state chunk (the first flag starts the set anew); false for a state outside the grid.
    bool TakeStates(const Protocol::KelmiteChunk& chunk);

    std::uint8_t& Type(std::uint32_t stack, std::uint32_t layer) { return terrain[stack * layers + layer]; }
    std::uint8_t Type(std::uint32_t stack, std::uint32_t layer) const { return terrain[stack * layers + layer]; }
    /// Solid ground at (stack, layer); layer -1 is the core.
    bool Solid(std::uint32_t stack, std::int32_t layer) const;

    std::vector<std::array<std::uint32_t, 6>> neighbours; ///< by cell
    std::vector<std::uint8_t> neighbourCount;             ///< 0 until its node arrived
    std::array<std::uint8_t, 13> matterYield{};           ///< by terrain type
    std::vector<std::uint8_t> terrain;                    ///< by stack, then layer
    std::uint8_t core = granite;                          ///< below layer 0
    std::uint32_t nextFamily = 0;                         ///< of the next node chunk
    std::vector<State> states;                            ///< the own units, by index
};

/// What the rule chose for a round.
struct Decision {
    std::vector<Order> orders;                                  ///< one per state, in index order
    std::vector<KelmiteProtocol::KelmiteDebugMarker> replications; ///< a marker at each new unit's voxel
    std::uint32_t replicate = 0, gather = 0, idle = 0;
};

/// The rule (promise 1).
Decision Decide(const World& world);

/// The orders as instruction chunks (promise 3).
std::vector<Protocol::KelmiteInstructions> Chunks(const std::vector<Order>& orders);
/// A colour per unit by its task.
KelmiteProtocol::KelmiteColorChunk Colours(const std::vector<Order>& orders);
/// The one stdout line of a round.
std::string Summary(std::uint32_t round, std::uint32_t subRound, const Decision& decision);

} // namespace KelmiteLogic
