// verifySerialization.h - the round-trip check of a wire record: its serial size, its bytes in
// memory, a default copy read back from them, and the copy's equality with the original.
//
// Promises:
//   1. The expected size is GetSerialSize(exportSize), so with the export-size flag the record's
//      own size prefix is counted and written; without it the record is a top-level payload.
//   2. The buffer is 2 x expected + 128 bytes: a record that writes more than it announces is
//      caught by the size check, not by an overrun.
//   3. Each failed step is a fatal report naming the step, with the code location of
//      Protocol::VerifySerialization.
// Main thread only (the marker's read consults the world-file version).
#pragma once

#include <vector>

#include "include/interface/serializable.h"
#include "server/selfTest/selfTest.h"
#include "shared/objects/marker.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/resource_vector.h"

namespace Protocol {

/// A marker's id, location, kind, round number, reference id and both type codes.
inline bool SameRecord(const Objects::Marker& a, const Objects::Marker& b)
{
    return a.id == b.id && a.location.stackID == b.location.stackID && a.location.height == b.location.height &&
        a.kind == b.kind && a.round.round == b.round.round &&
        a.round.subRound == b.round.subRound && a.referenceEntity == b.referenceEntity &&
        a.referenceType[0] == b.referenceType[0] && a.referenceType[1] == b.referenceType[1];
}
/// The cell index and the layer.
inline bool SameRecord(const LCellIdI& a, const LCellIdI& b)
{
    return a.cell.stackID == b.cell.stackID && a.cell.height == b.cell.height;
}
/// The four amounts.
inline bool SameRecord(const PositiveResourceVector& a, const PositiveResourceVector& b)
{
    for (int r = 0; r < 4; ++r)
        if (a.amounts.amount[r] != b.amounts.amount[r])
            return false;
    return true;
}
/// Any other record: its own equality.
template <class T> bool SameRecord(const T& a, const T& b)
{
    return a == b;
}

/// The round trip of serializable (promises 1 to 3).
template <class T> void VerifySerialization(const T& serializable, bool exportSize)
{
    using serial_size_t = ISerializable::serial_size_t;
    const serial_size_t expectedSize = serializable.GetSerialSize(exportSize);
    const serial_size_t bufferSize = 2 * expectedSize + 128;
    std::vector<unsigned char> data(bufferSize);
    serial_size_t actualSize = 0;
    QV_TEST_CHECK_NAMED(SerializeToMemory(serializable, data.data(), bufferSize, exportSize, &actualSize),
                        "SerializeToMemory(serializable,data,(ISerializable::serial_size_t)bufferSize,exportSize,"
                        "&actualSize)");
    QV_TEST_CHECK_EQ(actualSize, expectedSize, "actualSize", "expectedSize");
    T copy;
    QV_TEST_CHECK_NAMED(DeserializeFromMemory(copy, data.data(), actualSize, exportSize),
                        "DeserializeFromMemory(copy,data,actualSize,exportSize)");
    data.clear();
    QV_TEST_CHECK_NAMED(SameRecord(serializable, copy), "serializable == copy");
}

} // namespace Protocol
