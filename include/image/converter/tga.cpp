// tga.cpp - reading TGA files.
#include "include/image/converter/tga.h"

#include <memory>

#include "include/except/assert.h"
#include "include/except/exception.h"

namespace {

using Image::FormatFault;

// Decodes a TGA file into an image whose colour bytes run red, green, blue. Loading first looks at
// the end of the file for a footer that limits the pixel data, then reads the header, the optional
// colour map and the pixel block in file order. The map is expanded to three bytes per entry up
// front, and a small view over both buffers then turns each stored value into a colour, for plain
// rows and for run-length packets alike. Saving is refused.
StringA Decimal(unsigned value)
{
    return StringA(value);
}

bool IsColorMapped(unsigned type)
{
    // 32 and 33 count as colour-mapped, so they pass the type and map checks and are refused only
    // in the loader's final switch.
    return type == 1 || type == 9 || type == 32 || type == 33;
}

bool IsKnownType(unsigned type)
{
    return IsColorMapped(type) || type == 2 || type == 3 || type == 10 || type == 11;
}

/// The pixel decoding of one file: where the values lie and what they mean.
struct Pixels {
    const unsigned char* data;
    std::uint64_t length;
    unsigned bytes;      ///< per pixel value
    unsigned depth;      ///< bits per pixel value
    bool mapped;         ///< values index the colour map
    const unsigned char* map; ///< three bytes per entry
    unsigned mapLength;  ///< entries

    /// Writes the colour of the value at offset into out (three or four bytes).
    void Value(std::uint64_t offset, unsigned char* out) const
    {
        if (!mapped) {
            tgaColor(data, length, offset, depth, out);
            return;
        }
        unsigned index;
        // Two-byte indices are little-endian: at depth 16 the bytes 0x02 0x01 give 0x0102, entry
        // 258.
        if (depth <= 8)
            index = (data[offset] >> (8 - depth)) & ((1u << depth) - 1);
        else
            index = ((data[offset] | data[offset + 1] << 8) >> (16 - depth)) & ((1u << depth) - 1);
        if (index >= mapLength)
            FormatFault(StringA("Index out of bounds (") + Decimal(index) + ")");
        // Map entries were reduced to three bytes at load time, whatever their size in the file,
        // hence the fixed factor of 3.
        std::memcpy(out, map + 3 * index, 3);
    }
};

/// Where the pixel data of a file of length bytes ends: a TGA 2.0 file closes with a 26-byte
/// footer (extension area offset, developer area offset, "TRUEVISION-XFILE.", a zero byte), and
/// the areas it names follow the pixel data. The file is left at its start.
std::uint64_t PixelDataEnd(std::FILE* f, std::uint64_t length)
{
    constexpr unsigned footerSize = 26;
    static const char signature[] = "TRUEVISION-XFILE.";
    // The smallest file that can hold both an 18-byte header and the footer has 44 bytes.
    if (length < 18 + footerSize)
        return length;
    unsigned char footer[footerSize];
    const bool read = std::fseek(f, static_cast<long>(length - footerSize), SEEK_SET) == 0 &&
                      std::fread(footer, 1, footerSize, f) == footerSize;
    // Rewinding happens even after a failed footer read, because the caller goes on to read the
    // header from the start.
    if (std::fseek(f, 0, SEEK_SET) != 0)
        throw Except::IO::DriveAccess::DataReadFault("Assertion failed: 'fseek(f,0,0)==0'");
    // The signature array is 18 bytes with its terminator, so the comparison covers footer bytes 8
    // to 25 exactly.
    if (!read || std::memcmp(footer + 8, signature, sizeof signature) != 0) // the zero byte too
        return length;
    std::uint64_t end = length - footerSize;
    for (unsigned at : {0u, 4u}) {
        const std::uint64_t offset = std::uint64_t{footer[at]} | std::uint64_t{footer[at + 1]} << 8 |
                                     std::uint64_t{footer[at + 2]} << 16 | std::uint64_t{footer[at + 3]} << 24;
        // Comparing with the already lowered end keeps the smaller of the two offsets. With 1000
        // bytes, end starts at 974; an extension area at 900 and no developer area give 900.
        if (offset >= 18 && offset < end) // 0: no such area
            end = offset;
    }
    return end;
}

} // namespace

void tgaColor(const unsigned char* bytes, std::uint64_t length, std::uint64_t offset, unsigned bits,
              unsigned char* out)
{
    // The file stores blue, green, red, so the first three bytes are swapped round; a fourth is
    // copied unchanged.
    if (bits >= 24) {
        out[0] = bytes[offset + 2];
        out[1] = bytes[offset + 1];
        out[2] = bytes[offset];
        if (bits > 24)
            out[3] = bytes[offset + 3];
        return;
    }
    QV_ASSERT_LT(offset + 1, length);
    const unsigned v = bytes[offset] | bytes[offset + 1] << 8;
    // Each five-bit channel is scaled so that 31 becomes 255 and 16 becomes 131. The top bit of
    // the value is ignored: 0x7C00 gives 255, 0, 0.
    out[0] = static_cast<unsigned char>(((v >> 10) & 31) * 255 / 31);
    out[1] = static_cast<unsigned char>(((v >> 5) & 31) * 255 / 31);
    out[2] = static_cast<unsigned char>((v & 31) * 255 / 31);
}

TGA::TGA() : ImageFormat("TGA", "tga", nullptr, 0) {}

TGA& TGA::Instance()
{
    static TGA format;
    return format;
}

void TGA::SaveToFilePointer(const RgbImage&, std::FILE*)
{
    SaveNotImplemented();
}

void TGA::LoadFromFilePointer(RgbImage& image, std::FILE* f)
{
    using namespace Image;
    const std::uint64_t length = FileLengthFromStart(f);
    if (length < 18)
        FormatFault("File size mismatch");
    // This must come before the first header read, since it moves the file position and leaves it
    // at the start.
    const std::uint64_t dataEnd = PixelDataEnd(f, length);
    const unsigned identSize = ReadU8(f);
    const unsigned mapType = ReadU8(f);
    const unsigned type = ReadU8(f);
    // Type 0 means no picture: the result is an empty three-channel image, and nothing further is
    // read.
    if (type == 0) {
        image.content = contentColor;
        image.SetSize(0, 0, 3);
        return;
    }
    if (!IsKnownType(type))
        FormatFault(StringA("Unsupported type: ") + Decimal(type));
    const bool mapped = IsColorMapped(type);
    if (mapped && mapType == 0)
        FormatFault("Color map missing");
    const unsigned mapFirst = ReadU16(f);
    const unsigned mapLength = ReadU16(f);
    const unsigned entrySize = ReadU8(f);
    if (mapped && entrySize != 16 && entrySize != 24 && entrySize != 32)
        FormatFault(StringA("Invalid bit per color value: ") + Decimal(entrySize));
    const unsigned mapStride = entrySize / 8;
    ReadU16(f); // x origin
    ReadU16(f); // y origin
    const std::uint32_t width = ReadU16(f);
    const std::uint32_t height = ReadU16(f);
    const unsigned depth = ReadU8(f);
    const unsigned descriptor = ReadU8(f);
    if (std::fseek(f, static_cast<long>(identSize + mapFirst * mapStride), SEEK_CUR) != 0)
        throw Except::IO::DriveAccess::DataReadFault(
            "Assertion failed: 'fseek(f,ident_size+(unsigned)map_first*map_stride,1)==0'");
    const std::uint64_t mapSize = std::uint64_t{mapLength} * mapStride;
    if (mapSize + 18 > length)
        FormatFault("File size mismatch");
    std::unique_ptr<unsigned char[]> map;
    if (mapped) {
        RequireBytes(f, length, mapSize);
        std::unique_ptr<unsigned char[]> raw(new unsigned char[mapSize + 1]);
        ReadExact(raw.get(), mapSize, f);
        map.reset(new unsigned char[3ull * mapLength + 1]);
        for (unsigned i = 0; i < mapLength; ++i) {
            // Four bytes are needed because a 32-bit entry writes a fourth, which is then dropped.
            unsigned char entry[4];
            tgaColor(raw.get(), mapSize, std::uint64_t{i} * mapStride, entrySize, entry);
            std::memcpy(map.get() + 3ull * i, entry, 3);
        }
    } else if (std::fseek(f, static_cast<long>(mapSize), SEEK_CUR) != 0) {
        throw Except::IO::DriveAccess::DataReadFault("Assertion failed: 'fseek(f,map_size,1)==0'");
    }

    // Rounds up to whole bytes: depth 15 takes 2, and depth 0 gives 0, which is refused below.
    const unsigned bytes = (depth + 7) / 8;
    const bool trueColor = type == 2 || type == 10;
    // A true-colour value is read as at least two bytes; a one-byte one would be read past.
    if ((mapped && bytes > 2) || bytes < 1 || bytes > 4 || (trueColor && bytes < 2))
        FormatFault(StringA("Invalid bit per pixel value: ") + Decimal(bytes));
    // Mapped pixels have at most 16 bits, so they get three channels, matching the three bytes a
    // map entry supplies.
    const std::uint8_t channels = depth > 24 ? 4 : 3;
    CheckImageSize(width, height, channels);
    const bool runLength = type >= 9;
    // Run-length data has no stored length, so everything up to dataEnd is taken. The packet count
    // in the check below rounds up: 10 bytes at 3 bytes per pixel count as 3 packets, at most 384
    // pixels.
    const std::uint64_t dataLength =
        runLength ? BytesLeft(f, dataEnd) : std::uint64_t{width} * height * bytes;
    // A packet of 1 + bytes bytes gives at most 128 pixels: a picture its data cannot fill is refused.
    if (runLength)
        CheckExpansion(width, height, std::uint64_t{width} * height, (dataLength + bytes) / (1 + bytes) * 128,
                       dataLength);
    RequireBytes(f, length, dataLength);
    std::unique_ptr<unsigned char[]> data(new unsigned char[dataLength + 1]);
    ReadExact(data.get(), dataLength, f);

    image.content = contentColor;
    image.SetSize(width, height, channels);
    // This only borrows the buffers; map is null for true colour, where it is not used.
    const Pixels pixels{data.get(), dataLength, bytes, depth, mapped, map.get(), mapLength};
    switch (type) {
    case 1:
    case 2:
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                pixels.Value((std::uint64_t{width} * y + x) * bytes, image.PixelAt(x, y));
        break;
    case 9:
    case 10: {
        if (image.pixels)
            std::memset(image.pixels.get(), 0, image.ByteCount());
        std::uint64_t p = 0;
        std::uint64_t n = 0;
        unsigned char value[4] = {};
        // Pixels are placed by a running count, so a packet may cross row ends: at width 10, pixel
        // 23 lands at x 3, y 2. Pixels beyond the picture are counted but dropped, and the width
        // test guards the division.
        const auto store = [&](const unsigned char* v) {
            if (width != 0 && n / width < height)
                std::memcpy(image.PixelAt(static_cast<std::uint32_t>(n % width), static_cast<std::uint32_t>(n / width)),
                            v, channels);
            ++n;
        };
        while (p < dataLength) {
            // The top bit marks a repeat and the low seven bits hold the count less one: 0x83
            // repeats one value 4 times, 0x03 is followed by 4 separate values.
            const unsigned h = data[p++];
            const unsigned k = (h & 127) + 1;
            const std::uint64_t need = h >= 128 ? bytes : std::uint64_t{k} * bytes;
            // p never exceeds dataLength here, so the subtraction cannot wrap.
            if (dataLength - p < need) {
                if (type == 9)
                    FormatFault("File size error");
                break; // a cut true-colour file keeps what was decoded
            }
            if (h >= 128) {
                pixels.Value(p, value);
                for (unsigned i = 0; i < k; ++i)
                    store(value);
            } else {
                for (unsigned i = 0; i < k; ++i) {
                    pixels.Value(p + std::uint64_t{i} * bytes, value);
                    store(value);
                }
            }
            p += need;
        }
        break;
    }
    // Types 3, 11, 32 and 33 pass the earlier type check but have no decoder, so they end here.
    default:
        FormatFault(StringA("Compression not supported: ") + Decimal(type));
    }
    if (descriptor & 0x20) // top-left origin: the first file row is the top one
        image.FlipVertical();
}
