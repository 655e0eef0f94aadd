// kelmite.h - the Kelmite unit: its 12-byte record, the resource pair, the task and result codes,
// the text of a voxel address, and the unit's two wire records (its state as a Kelmite faction's
// client receives it and the order the client sends back).
//
// Purpose: a Kelmite unit is one voxel of the planet. World files store a faction's units as a
// plain array of these records, so the layout below is the stored form. A client addresses units
// by their index in the faction's unit buffer; the state records go out in buffer order, an
// instruction record is written into the unit at its index and touches nothing else of it.
//
// Invariants:
//   1. Kelmite is 12 bytes, no padding: energy, matter, task, state, u32 location (fine stack
//      << 8 | layer, little-endian), flags (bit 7 open above, bits 0 to 6 life), parameter
//      (high nibble layer offset + 1, low nibble neighbour index, 15 the own stack), gone, amount.
//   2. A stored location is valid when it is below validLocationEnd and its layer byte is at
//      most 31; nothing here checks it (the loader's check does, kelmiteFaction.h).
//   3. TCompactState is 8 bytes: location, then energy, matter, state and flags.
//   4. TCompactInstruction is 3 bytes: task, parameter and amount.
//   5. All records are plain, without padding, written raw in little-endian order.
// Everything here is a value type; the records carry no lock (see kelmiteFaction.h for who
// writes which field while the workers run).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "include/string/str_class.h"
#include "shared/grid/cell_id.h"

namespace Kelmites {

/// The order of a unit; every other byte value is invalid.
enum class TaskType : std::uint8_t {
    Idle = 0,
    Consume = 1,
    Gather = 2,
    Replicate = 3,
    TransferEnergy = 4,
    TransferMatter = 5,
    Solidify = 6,
    Scan = 7,
};

/// The outcome of a unit's last execution.
enum class TaskResult : std::uint8_t {
    Idle = 0,
    InvalidParameter = 1,
    Blocked = 2,
    TargetOccupied = 3,
    ReplicationFailed = 4,
    InsufficientResources = 5,
    TargetInvalid = 6,
    PartiallyDone = 7,
    TooLate = 8,
    Pending = 9, ///< the unit waits to act
    Done = 10,
};

/// A voxel address: fine stack and layer index 0 to 31.
using CellIdU = TCellIdU;

/// The address that names no voxel: both halves 0xFFFFFFFF.
inline constexpr CellIdU invalidCell{0xFFFFFFFFu, 0xFFFFFFFFu};

/// "<stack>[<layer>]" in decimal, for example "1962[7]".
inline StringTemplate<char> CellText(const CellIdU& cell)
{
    return StringTemplate<char>(static_cast<unsigned int>(cell.stackID)) + "[" +
           StringTemplate<char>(static_cast<unsigned int>(cell.layer)) + "]";
}

/// One unit (invariant 1).
struct Kelmite {
    static constexpr std::uint8_t openAboveBit = 0x80; ///< flags: every voxel above is Water or Clear
    static constexpr std::uint8_t lifeMask = 0x7F;     ///< flags: Kelmite phases the unit may still survive
    static constexpr std::uint32_t validLocationEnd = 0xAA2A00; ///< 43562 << 8 (invariant 2)

    /// Costs and gains: energy, then matter.
    struct Resources {
        std::uint8_t energy = 0;
        std::uint8_t matter = 0;
        bool operator==(const Resources&) const = default;
    };

    /// One unit as its faction's client sees it (invariant 3).
    struct TCompactState {
        std::uint32_t location = 0; ///< fine stack << 8 | layer
        std::uint8_t energy = 0;    ///< 0 to 255
        std::uint8_t matter = 0;    ///< 0 to 255
        std::uint8_t state = 0;     ///< result of the last task
        std::uint8_t flags = 0;     ///< bit 7 open above, bits 0 to 6 remaining life

        bool operator==(const TCompactState&) const = default;
    };

    /// One unit's order (invariant 4).
    struct TCompactInstruction {
        std::uint8_t task = 0;      ///< the task type
        std::uint8_t parameter = 0; ///< target voxel: layer offset + 1, neighbour index
        std::uint8_t amount = 0;    ///< the task's argument

        bool operator==(const TCompactInstruction&) const = default;
    };

    std::uint8_t energy = 0;    ///< every gain saturates at 255
    std::uint8_t matter = 0;    ///< every gain saturates at 255
    std::uint8_t task = 0;      ///< a TaskType code
    std::uint8_t state = 0;     ///< a TaskResult code; Pending while the unit waits to act
    std::uint32_t location = 0; ///< fine stack << 8 | layer
    std::uint8_t flags = 0;     ///< openAboveBit | life
    std::uint8_t parameter = 0; ///< target voxel: layer offset + 1 (high nibble), neighbour index (low)
    std::uint8_t gone = 0;      ///< 1 once eaten, solidified or dead; kept until the next compaction
    std::uint8_t amount = 0;    ///< amount to transfer, energy of a scan, or the content to solidify into

    /// The packed location of a voxel.
    static constexpr std::uint32_t Location(const CellIdU& cell) { return cell.stackID << 8 | cell.layer; }
    /// The voxel of the unit.
    constexpr CellIdU Cell() const { return CellIdU{location >> 8, location & 0xFFu}; }
    constexpr std::uint8_t Life() const { return flags & lifeMask; }
    constexpr bool OpenAbove() const { return (flags & openAboveBit) != 0; }
    constexpr bool IsGone() const { return gone != 0; }

    /// The state record of the unit.
    constexpr TCompactState CompactState() const { return TCompactState{location, energy, matter, state, flags}; }
    /// Writes an order into the unit; nothing else changes.
    constexpr void Apply(const TCompactInstruction& order)
    {
        task = order.task;
        parameter = order.parameter;
        amount = order.amount;
    }

    bool operator==(const Kelmite&) const = default;
};

static_assert(std::endian::native == std::endian::little, "invariant 5: records are stored in host order");
static_assert(sizeof(Kelmite) == 12 && std::is_trivially_copyable_v<Kelmite> && std::is_standard_layout_v<Kelmite>,
              "invariant 1");
static_assert(offsetof(Kelmite, energy) == 0 && offsetof(Kelmite, matter) == 1 && offsetof(Kelmite, task) == 2 &&
                  offsetof(Kelmite, state) == 3 && offsetof(Kelmite, location) == 4 &&
                  offsetof(Kelmite, flags) == 8 && offsetof(Kelmite, parameter) == 9 &&
                  offsetof(Kelmite, gone) == 10 && offsetof(Kelmite, amount) == 11,
              "invariant 1: the stored field order");
static_assert(sizeof(Kelmite::Resources) == 2, "energy, then matter");
static_assert(sizeof(Kelmite::TCompactState) == 8 && std::is_trivially_copyable_v<Kelmite::TCompactState>,
              "invariant 3");
static_assert(sizeof(Kelmite::TCompactInstruction) == 3 &&
                  std::is_trivially_copyable_v<Kelmite::TCompactInstruction>,
              "invariant 4");

} // namespace Kelmites
