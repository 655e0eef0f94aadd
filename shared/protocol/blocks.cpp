// blocks.cpp - the serial forms of the cell address and the positive resource vector.
#include <cstring>
#include <typeinfo>

#include "include/interface/mem_stream.h"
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

std::uint8_t LayerByte(const Grid::LCellIdI& c)
{
    return static_cast<std::uint8_t>(c.height < lowestLayer ? 0 : c.height - lowestLayer);
}

/// The most bytes one address takes, and the room PutCell needs (it stores the code as four
/// bytes of which only the code's own count are kept).
constexpr unsigned cellRoom = 5;

/// One address's form at out (cellRoom bytes of room), whose index has a code; returns its end.
/// The code is the one IWriteStream::WriteSize writes: the count of the bytes after the first
/// in the top two bits, big-endian.
inline std::uint8_t* PutCell(std::uint8_t* out, const Grid::LCellIdI& c)
{
    if (IsInvalid(c)) {
        *out = invalidMark;
        return out + 1;
    }
    out[0] = LayerByte(c);
    const std::uint32_t v = c.stackID;
    // The count of bytes after the code's first, without a branch: the lengths of a path's
    // indices vary from cell to cell, and a mispredicted branch costs more than the cell.
    const unsigned k = static_cast<unsigned>(v > 0x3Fu) + static_cast<unsigned>(v > 0x3FFFu) +
                       static_cast<unsigned>(v > 0x3FFFFFu);
    const std::uint32_t code = (v | (k << (8 * k + 6))) << (8 * (3 - k));
    const std::uint32_t bigEndian = __builtin_bswap32(code);
    std::memcpy(out + 1, &bigEndian, 4);
    return out + 2 + k;
}

/// One address from [p, end) into c, as LCellIdI::Deserialize reads it; the end of its form, or
/// null where Deserialize would refuse.
inline const std::uint8_t* TakeCell(const std::uint8_t* p, const std::uint8_t* end, Grid::LCellIdI& c)
{
    if (p == end)
        return nullptr;
    const std::uint8_t layer = p[0];
    if (layer == invalidMark) {
        c = Grid::LCellIdI::Invalid;
        return p + 1;
    }
    if (end - p < 2)
        return nullptr;
    const unsigned k = p[1] >> 6;
    std::uint32_t v;
    if (end - p >= static_cast<std::ptrdiff_t>(cellRoom)) {
        std::uint32_t bigEndian;
        std::memcpy(&bigEndian, p + 1, 4);
        v = (__builtin_bswap32(bigEndian) >> (8 * (3 - k))) & ((1u << (8 * k + 6)) - 1);
    } else {
        if (end - p < static_cast<std::ptrdiff_t>(2 + k))
            return nullptr;
        v = p[1] & 0x3Fu;
        for (unsigned i = 0; i < k; ++i)
            v = (v << 8) | p[2 + i];
    }
    if (v > Package::maxSizeCode)
        return nullptr; // as ReadSizeCode refuses it
    c = Grid::LCellIdI{v, static_cast<std::int32_t>(layer) + lowestLayer};
    return p + 2 + k;
}
/// Reads count bytes already decoded in place, through a scratch block.
bool ReadPast(IReadStream& in, std::uint64_t count)
{
    std::uint8_t scratch[1024];
    while (count > 0) {
        const auto n = static_cast<ISerializable::serial_size_t>(count < sizeof scratch ? count : sizeof scratch);
        if (!in.Read(scratch, n))
            return false;
        count -= n;
    }
    return true;
}

/// The two bytes of v, high first, at at.
inline void PutBigEndian16(std::uint8_t* at, std::uint32_t v)
{
    const auto bigEndian = __builtin_bswap16(static_cast<std::uint16_t>(v));
    std::memcpy(at, &bigEndian, 2);
}
/// The four bytes of v, high first, at at.
inline void PutBigEndian32(std::uint8_t* at, std::uint32_t v)
{
    const std::uint32_t bigEndian = __builtin_bswap32(v);
    std::memcpy(at, &bigEndian, 4);
}
inline std::uint32_t BigEndian16(const std::uint8_t* p)
{
    std::uint16_t bigEndian;
    std::memcpy(&bigEndian, p, 2);
    return __builtin_bswap16(bigEndian);
}
inline std::uint32_t BigEndian32(const std::uint8_t* p)
{
    std::uint32_t bigEndian;
    std::memcpy(&bigEndian, p, 4);
    return __builtin_bswap32(bigEndian);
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

std::uint64_t LCellIdI::RunSerialSize(const LCellIdI* cells, std::uint64_t count)
{
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t v = cells[i].cell.stackID;
        size += IsInvalid(cells[i].cell) ? 1 : 2 + static_cast<unsigned>(v > 0x3Fu) + static_cast<unsigned>(v > 0x3FFFu) +
                                                static_cast<unsigned>(v > 0x3FFFFFu);
    }
    return size;
}

bool LCellIdI::WriteRun(IWriteStream& out, const LCellIdI* cells, std::uint64_t count)
{
    // Coded into a block on the stack, which goes out whenever it may not hold one more address.
    std::uint8_t block[2048];
    std::uint8_t* at = block;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (at > block + sizeof block - cellRoom) {
            if (!out.Write(block, static_cast<serial_size_t>(at - block)))
                return false;
            at = block;
        }
        const Grid::LCellIdI& c = cells[i].cell;
        if (!IsInvalid(c) && !Package::FitsSizeCode(c.stackID)) {
            out.Write(block, static_cast<serial_size_t>(at - block)); // the addresses before it (promise 3)
            return false;
        }
        at = PutCell(at, c);
    }
    return out.Write(block, static_cast<serial_size_t>(at - block));
}

bool LCellIdI::ReadRun(IReadStream& in, LCellIdI* cells, std::uint64_t count)
{
    // A memory stream's bytes are decoded in place and then read past; any other stream gives
    // them one address at a time.
    if (typeid(in) != typeid(MemReadStream)) {
        for (std::uint64_t i = 0; i < count; ++i)
            if (!cells[i].Deserialize(in, sizeInStream))
                return false;
        return true;
    }
    const std::uint8_t* const begin = static_cast<MemReadStream&>(in).Cursor();
    const std::uint8_t* const end = begin + in.GetRemaining();
    const std::uint8_t* p = begin;
    for (std::uint64_t i = 0; i < count; ++i) {
        p = TakeCell(p, end, cells[i].cell);
        if (!p)
            return false;
    }
    return ReadPast(in, static_cast<std::uint64_t>(p - begin));
}

std::uint8_t* LCellIdI::PutRun(std::uint8_t* at, std::uint8_t* end, const LCellIdI* cells, std::uint64_t count)
{
    const LCellIdI* c = cells;
    const LCellIdI* const last = cells + count;
    while (c != last) {
        // A stretch whose longest forms the window holds goes with plain stores and no bounds
        // check; the addresses of a path have codes of one length for long runs, so the branch on
        // the length is predicted and no address waits for the one before.
        std::uint64_t stretch = Serial::Room(at, end) / cellRoom;
        if (stretch == 0) {
            // The window's last bytes: one address at a time through a scratch of its longest form.
            std::uint8_t scratch[cellRoom];
            if (!IsInvalid(c->cell) && !Package::FitsSizeCode(c->cell.stackID))
                return nullptr; // promise 2
            const std::uint8_t* const formEnd = PutCell(scratch, c->cell);
            if (!(at = Serial::PutBytes(at, end, scratch, static_cast<std::uint64_t>(formEnd - scratch))))
                return nullptr;
            ++c;
            continue;
        }
        if (stretch > static_cast<std::uint64_t>(last - c))
            stretch = static_cast<std::uint64_t>(last - c);
        for (const LCellIdI* const stop = c + stretch; c != stop; ++c) {
            const std::uint32_t v = c->cell.stackID;
            const std::int32_t height = c->cell.height;
            // LayerByte, in unsigned arithmetic: a layer far above the grid wraps as it does there.
            const auto layer = static_cast<std::uint8_t>(
                height < lowestLayer ? 0u : static_cast<std::uint32_t>(height) - static_cast<std::uint32_t>(lowestLayer));
            if (v <= 0x3Fu) {
                at[0] = layer;
                at[1] = static_cast<std::uint8_t>(v);
                at += 2;
            } else if (v <= 0x3FFFu) {
                at[0] = layer;
                PutBigEndian16(at + 1, 0x4000u | v);
                at += 3;
            } else if (v <= 0x3FFFFFu) {
                at[0] = layer;
                at[1] = static_cast<std::uint8_t>(0x80u | (v >> 16));
                PutBigEndian16(at + 2, v);
                at += 4;
            } else if (v <= Package::maxSizeCode) {
                at[0] = layer;
                PutBigEndian32(at + 1, 0xC0000000u | v);
                at += 5;
            } else if (IsInvalid(c->cell)) {
                *at++ = invalidMark;
            } else {
                return nullptr; // promise 2
            }
        }
    }
    return at;
}

const std::uint8_t* LCellIdI::TakeRun(const std::uint8_t* p, const std::uint8_t* end, LCellIdI* cells,
                                      std::uint64_t count)
{
    LCellIdI* c = cells;
    LCellIdI* const last = cells + count;
    while (c != last) {
        // As PutRun: a stretch whose longest forms the window holds is read without a bounds
        // check, and the branch on the code's length lets the next address start before this one
        // is decoded.
        std::uint64_t stretch = Serial::Room(p, end) / cellRoom;
        if (stretch == 0) {
            if (!(p = TakeCell(p, end, c->cell)))
                return nullptr;
            ++c;
            continue;
        }
        if (stretch > static_cast<std::uint64_t>(last - c))
            stretch = static_cast<std::uint64_t>(last - c);
        for (LCellIdI* const stop = c + stretch; c != stop; ++c) {
            const std::uint8_t layer = p[0];
            if (layer == invalidMark) {
                c->cell = Grid::LCellIdI::Invalid;
                p += 1;
                continue;
            }
            const std::uint8_t first = p[1];
            std::uint32_t v;
            switch (first >> 6) {
            case 0:
                v = first;
                p += 2;
                break;
            case 1:
                v = BigEndian16(p + 1) & 0x3FFFu;
                p += 3;
                break;
            case 2:
                v = (static_cast<std::uint32_t>(first & 0x3Fu) << 16) | BigEndian16(p + 2);
                p += 4;
                break;
            default:
                v = BigEndian32(p + 1) & 0x3FFFFFFFu;
                if (v > Package::maxSizeCode)
                    return nullptr; // as ReadSizeCode refuses it
                p += 5;
                break;
            }
            c->cell = Grid::LCellIdI{v, static_cast<std::int32_t>(layer) + lowestLayer};
        }
    }
    return p;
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

std::uint8_t* PositiveResourceVector::PutDirect(std::uint8_t* at, std::uint8_t* end, bool) const
{
    std::uint8_t mask = 0;
    for (int i = 0; i < Objects::resourceCount; ++i)
        if (amounts.amount[i] > 0)
            mask |= static_cast<std::uint8_t>(1u << i);
    if (!(at = Serial::PutBytes(at, end, &mask, 1)))
        return nullptr;
    for (int i = 0; i < Objects::resourceCount && at; ++i)
        if (amounts.amount[i] > 0)
            at = Serial::PutSizeCode(at, end, static_cast<std::uint32_t>(amounts.amount[i])); // promise 2
    return at;
}

const std::uint8_t* PositiveResourceVector::TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t)
{
    if (p == end || *p >> Objects::resourceCount)
        return nullptr; // promise 1
    const std::uint8_t mask = *p++;
    for (int i = 0; i < Objects::resourceCount; ++i) {
        std::uint32_t amount = 0;
        if ((mask >> i & 1) && (!(p = Serial::TakeSizeCode(p, end, amount)) || amount > Package::maxSizeCode))
            return nullptr;
        amounts.amount[i] = static_cast<std::int32_t>(amount);
    }
    return p;
}

} // namespace Protocol
