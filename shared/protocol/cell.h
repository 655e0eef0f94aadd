// cell.h - Protocol::LCellIdI, the wire form of a coarse-grid cell address.
//
// Form (the same in both forms; the embedded size is not used): one byte 0xFF for the address
// Grid::LCellIdI::Invalid and nothing after it; otherwise the layer plus 16 (0 for a layer below
// -16) and the cell index as a serial size code. 1 to 5 bytes.
//
// Promises:
//   1. Reading is total: every first byte but 0xFF is a layer (byte - 16) and every index up to
//      0x1FFFFFFF is taken; the address is not checked against the grid here, receivers
//      validate it before use (Grid::IsValid).
//   2. Writing does not check the layer: the sending code keeps it within -16 to 15 (a layer
//      above 238 would be taken for the invalid mark). A cell index above 0x1FFFFFFF has no code:
//      Serialize returns false.
//   3. A run of addresses (a path, a focus or target list: RunSerialSize, WriteRun, ReadRun) is
//      byte for byte the addresses' own forms one after the other, and fails where they would:
//      WriteRun writes the addresses before the first without a code, ReadRun refuses what the
//      first address that does not read refuses. The run is coded in place, without a call per
//      address, when the stream is a memory stream.
//   4. The direct form (include/interface/direct.h) of an address and of a run is the same bytes
//      with the same refusals; a run is coded with plain loads and stores and one bounds check
//      per stretch of addresses whose longest forms the window holds.
#pragma once

#include <cstdint>

#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "shared/sphereGrid/cell_address.h"

namespace Protocol {

class LCellIdI : public SerializableObject {
public:
    Grid::LCellIdI cell = Grid::LCellIdI::Invalid; ///< the address; no location at first

    LCellIdI() = default;
    LCellIdI(const Grid::LCellIdI& c) : cell(c) {} ///< carries c
    LCellIdI& operator=(const Grid::LCellIdI& c)
    {
        cell = c;
        return *this;
    }
    operator const Grid::LCellIdI&() const { return cell; } ///< the address
    friend bool operator==(const LCellIdI& a, const Grid::LCellIdI& b) { return a.cell == b; }

    serial_size_t GetSerialSize(bool exportSize) const override;
    bool Serialize(IWriteStream& out, bool exportSize) const override;
    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override;

    /// Bytes of the count addresses' forms together (promise 3).
    static std::uint64_t RunSerialSize(const LCellIdI* cells, std::uint64_t count);
    /// Writes the count addresses' forms one after the other (promise 3).
    static bool WriteRun(IWriteStream& out, const LCellIdI* cells, std::uint64_t count);
    /// Reads count addresses' forms one after the other (promise 3).
    static bool ReadRun(IReadStream& in, LCellIdI* cells, std::uint64_t count);

    static constexpr std::uint64_t longestForm = 5; ///< bytes of the longest address form

    using DirectType = LCellIdI; ///< promise 4
    std::uint64_t DirectBound() const { return longestForm; }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool) const { return PutRun(at, end, this, 1); }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t)
    {
        return TakeRun(p, end, this, 1);
    }
    /// WriteRun into [at, end): the end of the run, or null where WriteRun fails or the window ends.
    static std::uint8_t* PutRun(std::uint8_t* at, std::uint8_t* end, const LCellIdI* cells, std::uint64_t count);
    /// ReadRun from [p, end): the end of the run, or null where ReadRun refuses.
    static const std::uint8_t* TakeRun(const std::uint8_t* p, const std::uint8_t* end, LCellIdI* cells,
                                       std::uint64_t count);
};

} // namespace Protocol
