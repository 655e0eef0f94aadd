// blocks.cpp - the serial forms of the cell address and the positive resource vector.
#include "include/package/size_code.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/resource_vector.h"

namespace Protocol {

namespace {
constexpr std::uint8_t invalidMark = 0xFF; // the first byte of the invalid address
constexpr std::int32_t lowestLayer = -16;

bool IsInvalid(const Grid::LCellIdI& c)
{
    return c == Grid::LCellIdI::Invalid;
}
} // namespace

ISerializable::serial_size_t LCellIdI::GetSerialSize(bool) const
{
    return IsInvalid(cell) ? 1 : 1 + Package::SizeCodeLength(cell.stackID);
}

bool LCellIdI::Serialize(IWriteStream& out, bool) const
{
    if (IsInvalid(cell))
        return out.Write(&invalidMark, 1);
    if (!Package::FitsSizeCode(cell.stackID))
        return false; // promise 2, nothing written
    const auto layer = static_cast<std::uint8_t>(cell.height < lowestLayer ? 0 : cell.height - lowestLayer);
    return out.Write(&layer, 1) && out.WriteSize(cell.stackID);
}

bool LCellIdI::Deserialize(IReadStream& in, serial_size_t)
{
    std::uint8_t layer;
    if (!in.Read(&layer, 1))
        return false;
    if (layer == invalidMark) {
        cell = Grid::LCellIdI::Invalid;
        return true;
    }
    std::uint32_t index;
    if (!Package::ReadSizeCode(in, index))
        return false;
    cell = Grid::LCellIdI{index, static_cast<std::int32_t>(layer) + lowestLayer};
    return true;
}

ISerializable::serial_size_t PositiveResourceVector::GetSerialSize(bool) const
{
    serial_size_t size = 1;
    for (std::int32_t a : amounts.amount)
        if (a > 0)
            size += Package::SizeCodeLength(static_cast<std::uint32_t>(a));
    return size;
}

bool PositiveResourceVector::Serialize(IWriteStream& out, bool) const
{
    std::uint8_t mask = 0;
    for (int i = 0; i < Objects::resourceCount; ++i) {
        if (amounts.amount[i] > 0) {
            if (!Package::FitsSizeCode(static_cast<std::uint32_t>(amounts.amount[i])))
                return false; // promise 2, nothing written
            mask |= static_cast<std::uint8_t>(1u << i);
        }
    }
    if (!out.Write(&mask, 1))
        return false;
    for (int i = 0; i < Objects::resourceCount; ++i)
        if (amounts.amount[i] > 0 && !out.WriteSize(static_cast<std::uint32_t>(amounts.amount[i])))
            return false;
    return true;
}

bool PositiveResourceVector::Deserialize(IReadStream& in, serial_size_t)
{
    std::uint8_t mask;
    if (!in.Read(&mask, 1) || mask >> Objects::resourceCount)
        return false; // promise 1
    for (int i = 0; i < Objects::resourceCount; ++i) {
        std::uint32_t amount = 0;
        if ((mask >> i & 1) && !Package::ReadSizeCode(in, amount))
            return false;
        amounts.amount[i] = static_cast<std::int32_t>(amount);
    }
    return true;
}

} // namespace Protocol
