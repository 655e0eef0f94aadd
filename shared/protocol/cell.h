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
#pragma once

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
};

} // namespace Protocol
