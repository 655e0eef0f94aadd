// blocks.cpp - the serial forms of the cell address and the positive resource vector.
//
// A run of addresses in a window is coded eight (writing) or sixteen (reading) at a time with
// 512-bit vector instructions where the processor has them (checked once, on first use), and one
// at a time otherwise; both give the bytes and refusals of the stream path (cell.h promise 4).
#include <cstring>
#include <typeinfo>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_WIDE_CELL_RUNS 1
#endif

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
    // In unsigned arithmetic: a layer far above the grid keeps its low byte instead of overflowing.
    return static_cast<std::uint8_t>(
        c.height < lowestLayer ? 0u : static_cast<std::uint32_t>(c.height) - static_cast<std::uint32_t>(lowestLayer));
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

#ifdef QV_WIDE_CELL_RUNS
// The wide coders take an address object as its table pointer and then its cell (index, layer).
static_assert(sizeof(LCellIdI) == 16 && sizeof(Grid::LCellIdI) == 8 && sizeof(void*) == 8,
              "an address object is its table pointer and its cell");

// The compiler's own vector headers trip its uninitialised-value warnings (their undefined
// placeholder operands); nothing here reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define QV_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512dq,avx512vbmi,avx512vbmi2,popcnt")))

/// The processor codes runs eight or sixteen addresses at a time (asked once).
bool WideCellRuns()
{
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
    return wide;
}

/// Where PutWide finds the bytes of an address's form: 64-bit lane i of the eight holds the layer
/// byte of address i (first operand) and the four code bytes of address i (second operand), and
/// the lengths' byte indices broadcast address i's length to the lane.
struct PutTables {
    alignas(64) std::uint8_t forms[2][64] = {}; ///< addresses 0 to 7 and 8 to 15
    alignas(64) std::uint8_t lengths[2][64] = {};
    alignas(64) std::uint8_t laneByte[64] = {};  ///< the byte's place in its lane
    constexpr PutTables()
    {
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned i = 0; i < 8; ++i) {
                const unsigned a = 8 * half + i;
                forms[half][8 * i] = static_cast<std::uint8_t>(4 * a);
                for (unsigned b = 0; b < 4; ++b)
                    forms[half][8 * i + 1 + b] = static_cast<std::uint8_t>(64 + 4 * a + b);
                for (unsigned b = 0; b < 8; ++b) {
                    lengths[half][8 * i + b] = static_cast<std::uint8_t>(4 * a);
                    laneByte[8 * i + b] = static_cast<std::uint8_t>(b);
                }
            }
    }
};
constexpr PutTables putTables;

/// The forms of the addresses from c on, sixteen at a time while thirty-two remain before stop (so
/// the window, which holds five bytes for each, has room for every vector stored); stops early at
/// sixteen that hold the invalid address or one without a code. Returns the end of the forms
/// written and moves c past their addresses.
QV_WIDE std::uint8_t* PutWide(std::uint8_t* at, const LCellIdI*& c, const LCellIdI* stop)
{
    const __m512i pick = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    const __m512i swap = _mm512_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10,
                                         11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,
                                         12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m512i formsLow = _mm512_load_si512(putTables.forms[0]);
    const __m512i formsHigh = _mm512_load_si512(putTables.forms[1]);
    const __m512i lengthsLow = _mm512_load_si512(putTables.lengths[0]);
    const __m512i lengthsHigh = _mm512_load_si512(putTables.lengths[1]);
    const __m512i laneByte = _mm512_load_si512(putTables.laneByte);
    for (; stop - c >= 32; c += 16) {
        // Index and layer of the sixteen addresses, each the last two words of its object.
        const __m512i first = _mm512_permutex2var_epi32(_mm512_loadu_si512(c), pick, _mm512_loadu_si512(c + 4));
        const __m512i second = _mm512_permutex2var_epi32(_mm512_loadu_si512(c + 8), pick, _mm512_loadu_si512(c + 12));
        const __m512i v = _mm512_shuffle_i64x2(first, second, 0x44);
        const __m512i height = _mm512_shuffle_i64x2(first, second, 0xEE);
        if (_mm512_cmpgt_epu32_mask(v, _mm512_set1_epi32(static_cast<int>(Package::maxSizeCode))))
            break;
        // LayerByte: heights below the bottom travel as the bottom; the byte keeps the low 8 bits.
        const __m512i layer = _mm512_sub_epi32(_mm512_max_epi32(height, _mm512_set1_epi32(lowestLayer)),
                                               _mm512_set1_epi32(lowestLayer));
        // k, the code's bytes after its first: (bit length + 1) / 8 for 29-bit values (at least 1 bit).
        const __m512i k = _mm512_srli_epi32(
            _mm512_sub_epi32(_mm512_set1_epi32(33), _mm512_lzcnt_epi32(_mm512_or_si512(v, _mm512_set1_epi32(1)))), 3);
        const __m512i eightK = _mm512_slli_epi32(k, 3);
        // PutCell's code: the length bits above the value, shifted to the top, high byte first.
        const __m512i marked = _mm512_or_si512(v, _mm512_sllv_epi32(k, _mm512_add_epi32(eightK, _mm512_set1_epi32(6))));
        const __m512i code = _mm512_shuffle_epi8(
            _mm512_sllv_epi32(marked, _mm512_sub_epi32(_mm512_set1_epi32(24), eightK)), swap);
        const __m512i length = _mm512_add_epi32(k, _mm512_set1_epi32(2));
        // Each half: one 64-bit lane per address, its layer byte then its code; 2 + k bytes count.
        const __mmask64 keepLow =
            _mm512_cmplt_epu8_mask(laneByte, _mm512_permutexvar_epi8(lengthsLow, length));
        const __mmask64 keepHigh =
            _mm512_cmplt_epu8_mask(laneByte, _mm512_permutexvar_epi8(lengthsHigh, length));
        const __m512i low = _mm512_maskz_compress_epi8(keepLow, _mm512_permutex2var_epi8(layer, formsLow, code));
        const __m512i high = _mm512_maskz_compress_epi8(keepHigh, _mm512_permutex2var_epi8(layer, formsHigh, code));
        // The bytes past the forms are scratch of the window.
        _mm512_storeu_si512(at, low);
        at += __builtin_popcountll(keepLow);
        _mm512_storeu_si512(at, high);
        at += __builtin_popcountll(keepHigh);
    }
    return at;
}

/// Where TakeSixteenWide finds the bytes of sixteen forms of one code length (2 + k bytes each).
struct WideTables {
    alignas(64) std::uint8_t layer[3][64] = {}; ///< byte 0 of 32-bit lane i: the layer byte of address i
    alignas(64) std::uint8_t code[3][64] = {};  ///< bytes 0 to k of lane i: address i's code, low byte first
    constexpr WideTables()
    {
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned i = 0; i < 16; ++i) {
                layer[k][4 * i] = static_cast<std::uint8_t>((2 + k) * i);
                for (unsigned b = 0; b <= k; ++b)
                    code[k][4 * i + b] = static_cast<std::uint8_t>((2 + k) * i + 1 + k - b);
            }
    }
};
constexpr WideTables wideTables;

/// The addresses whose forms start at p into c on, sixteen at a time while sixteen remain before
/// stop (the window holds five bytes for each, so the 64 read lie in it) and the sixteen are
/// valid addresses whose codes have the length of the first one's, at most three bytes. Returns
/// the end of the forms taken and moves c past their addresses.
QV_WIDE const std::uint8_t* TakeWide(const std::uint8_t* p, LCellIdI*& c, LCellIdI* stop)
{
  for (; stop - c >= 16 && p[0] != invalidMark && p[1] >> 6 <= 2; c += 16) {
    const unsigned k = p[1] >> 6;
    const __m512i layer = _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, _mm512_load_si512(wideTables.layer[k]), _mm512_loadu_si512(p));
    static const __mmask64 codeBytes[3] = {0x1111111111111111ull, 0x3333333333333333ull, 0x7777777777777777ull};
    const __m512i code = _mm512_maskz_permutexvar_epi8(codeBytes[k], _mm512_load_si512(wideTables.code[k]), _mm512_loadu_si512(p));
    const int valueBits = static_cast<int>(8 * k + 6);
    // Every code has k + 1 bytes and no layer byte is the invalid mark.
    const __mmask16 sameLength = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(code, static_cast<unsigned>(valueBits)),
                                                         _mm512_set1_epi32(static_cast<int>(k)));
    const __mmask16 located = _mm512_cmpneq_epi32_mask(layer, _mm512_set1_epi32(invalidMark));
    if ((sameLength & located) != 0xFFFF)
        break;
    const __m512i v = _mm512_and_si512(code, _mm512_set1_epi32((1 << valueBits) - 1));
    const __m512i height = _mm512_add_epi32(layer, _mm512_set1_epi32(lowestLayer));
    // Each address's two words go to words 2 and 3 of its object, which keeps its first eight bytes.
    for (int j = 0; j < 4; ++j) {
        const int a = 4 * j;
        const __m512i spread = _mm512_setr_epi32(0, 0, a, a + 16, 0, 0, a + 1, a + 17, 0, 0, a + 2, a + 18, 0, 0,
                                                 a + 3, a + 19);
        _mm512_mask_storeu_epi32(c + a, 0xCCCC, _mm512_permutex2var_epi32(v, spread, height));
    }
    p += 16 * (2 + k);
  }
  return p;
}
#undef QV_WIDE
#pragma GCC diagnostic pop
#else
bool WideCellRuns()
{
    return false;
}
std::uint8_t* PutWide(std::uint8_t* at, const LCellIdI*&, const LCellIdI*)
{
    return at;
}
const std::uint8_t* TakeWide(const std::uint8_t* p, LCellIdI*&, LCellIdI*)
{
    return p;
}
#endif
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
    const std::uint8_t layer = LayerByte(cell);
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
        const LCellIdI* const stop = c + stretch;
        const bool wide = WideCellRuns();
        while (c != stop) {
            if (wide)
                at = PutWide(at, c, stop); // to an invalid address or one without a code, or the last few
            // Then up to sixteen one at a time: past what stopped the vectors, or the last ones.
            for (const LCellIdI* const single = stop - c > 16 ? c + 16 : stop; c != single; ++c) {
                const std::uint32_t v = c->cell.stackID;
                const std::uint8_t layer = LayerByte(c->cell);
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
        const bool wide = WideCellRuns();
        for (LCellIdI* const stop = c + stretch; c != stop; ++c) {
            if (wide) {
                p = TakeWide(p, c, stop); // to a change of code length, or the last few
                if (c == stop)
                    break;
            }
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
