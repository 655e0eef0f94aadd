// kelmite.h - the Kelmite unit's two wire records: its state as a Kelmite faction's client
// receives it and the order the client sends back.
//
// Purpose: a client addresses units by their index in the faction's unit buffer; the state
// records go out in buffer order, an instruction record is written into the unit at its index
// and touches nothing else of it. The unit record itself and the simulation come with the
// Kelmite simulation.
//
// Invariants:
//   1. TCompactState is 8 bytes: u32 location (fine stack << 8 | layer), then energy, matter,
//      state (the result of the unit's last task) and flags (bit 7 open above, bits 0 to 6 life).
//   2. TCompactInstruction is 3 bytes: task, parameter (high nibble layer offset + 1, low nibble
//      neighbour index, 15 the own stack) and amount.
//   3. Both are plain records without padding, written raw in little-endian order.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Kelmites {

struct Kelmite {
    /// One unit as its faction's client sees it (invariant 1).
    struct TCompactState {
        std::uint32_t location = 0; ///< fine stack << 8 | layer
        std::uint8_t energy = 0;    ///< 0 to 255
        std::uint8_t matter = 0;    ///< 0 to 255
        std::uint8_t state = 0;     ///< result of the last task
        std::uint8_t flags = 0;     ///< bit 7 open above, bits 0 to 6 remaining life

        bool operator==(const TCompactState&) const = default;
    };

    /// One unit's order (invariant 2).
    struct TCompactInstruction {
        std::uint8_t task = 0;      ///< the task type
        std::uint8_t parameter = 0; ///< target voxel: layer offset + 1, neighbour index
        std::uint8_t amount = 0;    ///< the task's argument

        bool operator==(const TCompactInstruction&) const = default;
    };
};

static_assert(sizeof(Kelmite::TCompactState) == 8 && std::is_trivially_copyable_v<Kelmite::TCompactState>,
              "invariant 1");
static_assert(sizeof(Kelmite::TCompactInstruction) == 3 &&
                  std::is_trivially_copyable_v<Kelmite::TCompactInstruction>,
              "invariant 2");

} // namespace Kelmites
