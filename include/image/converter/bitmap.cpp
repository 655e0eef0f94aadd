// bitmap.cpp - reading and writing Windows bitmaps.
#include "include/image/converter/bitmap.h"

#include <memory>

#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/general/parallel_for.h"
#include "include/string/conversion.h"
#include "platform/stdio_file.h"

namespace {

// Turns BMP files into three-channel pictures and writes pictures back as 24-bit BMP files.
// Loading goes from header to colour table to pixel data, checking sizes before it allocates, and
// depends on the file position, so its reads must stay in file order. Uncompressed rows are then
// decoded in parallel, while run-length data needs one sequential pass over a zeroed image. Saving
// checks the sizes first, then writes a 54-byte header and the padded rows.
constexpr unsigned char bitmapMagic[2] = {'B', 'M'};

using Image::FormatFault;

StringA DecimalText(std::uint32_t value)
{
    return StringA(static_cast<int>(value)); // the texts show fields as signed 32-bit numbers
}

void WriteBytes(const void* bytes, std::size_t n, std::FILE* file)
{
    // fwrite returns the number of bytes it wrote, so a partial write is a failure too.
    if (n != 0 && std::fwrite(bytes, 1, n, file) != n)
        throw Except::IO::DriveAccess::DataWriteFault(static_cast<const char*>(nullptr));
}

void WriteU16(std::uint16_t v, std::FILE* file)
{
    // Shifting puts the low byte first on any host: 0x4D42 is written as 0x42, 0x4D, the letters
    // BM.
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    WriteBytes(b, 2, file);
}

void WriteU32(std::uint32_t v, std::FILE* file)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteBytes(b, 4, file);
}

/// Red, green, blue of colour-table entry i (stored blue, green, red, unused).
inline void PutEntry(unsigned char* out, const unsigned char* table, unsigned i)
{
    out[0] = table[4 * i + 2];
    out[1] = table[4 * i + 1];
    out[2] = table[4 * i];
}

/// Decodes one uncompressed file row into one image row of three channels.
void DecodeRow(const unsigned char* src, unsigned char* out, std::uint32_t width, unsigned bits,
               const unsigned char* table)
{
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        switch (bits) {
        case 1:
            // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by
            // 5.
            PutEntry(out, table, (src[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            // Even pixels take the high four bits, odd ones the low four: x = 5 is the low half of
            // byte 2.
            PutEntry(out, table, (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4);
            break;
        case 8:
            PutEntry(out, table, src[x]);
            break;
        case 16: { // without bit-field masks a 16-bit pixel is 5-5-5, the top bit unused
            const unsigned v = src[2 * x] | src[2 * x + 1] << 8;
            // Scales 0..31 to 0..255 with truncation: 31 becomes 255 and 16 becomes 131.
            out[0] = static_cast<unsigned char>(((v >> 10) & 31) * 255 / 31);
            out[1] = static_cast<unsigned char>(((v >> 5) & 31) * 255 / 31);
            out[2] = static_cast<unsigned char>((v & 31) * 255 / 31);
            break;
        }
        case 24:
            out[0] = src[3 * x + 2];
            out[1] = src[3 * x + 1];
            out[2] = src[3 * x];
            break;
        default: // 32
            // The fourth byte of the pixel is ignored.
            out[0] = src[4 * x + 2];
            out[1] = src[4 * x + 1];
            out[2] = src[4 * x];
            break;
        }
    }
}

} // namespace

Bitmap::Bitmap() : ImageFormat("Windows Bitmap", "bmp", bitmapMagic, sizeof bitmapMagic) {}

Bitmap& Bitmap::Instance()
{
    static Bitmap format;
    return format;
}

void Bitmap::LoadFromFilePointer(RgbImage& image, std::FILE* f)
{
    using namespace Image;
    const std::uint64_t length = FileLengthFromStart(f);
    // The two bytes are read as one little-endian number, so the constant is combined the same
    // way.
    if (ReadU16(f) != (bitmapMagic[0] | bitmapMagic[1] << 8))
        FormatFault("Bitmap header broken: Magic bytes not 'BM'");
    ReadU32(f); // file size
    ReadU32(f); // reserved
    const std::uint32_t dataOffset = ReadU32(f);
    const std::uint32_t headerSize = ReadU32(f);
    if (headerSize != 40)
        FormatFault(StringA("Bitmap header broken: Header size mismatch (should be 0x28 but is 0x") +
                    IntToHex(static_cast<int>(headerSize), 4) + ")");
    const std::uint32_t width = ReadU32(f);
    const std::uint32_t height = ReadU32(f);
    ReadU16(f); // planes
    const unsigned bits = ReadU16(f);
    const std::uint32_t compression = ReadU32(f);
    // Passes 0 (uncompressed), 1 (RLE8) and 2 (RLE4).
    if (compression > 2)
        FormatFault(StringA("Bitmap uses unsupported data format ") + DecimalText(compression));
    std::uint32_t imageSize = ReadU32(f);
    ReadU32(f); // horizontal pixels per metre
    ReadU32(f); // vertical pixels per metre
    const std::uint32_t colorsUsed = ReadU32(f);
    ReadU32(f); // colours important
    if (static_cast<std::int32_t>(height) < 0)
        FormatFault("Bitmap with negative height not supported");
    // Counts three channels, the decoded size, whatever the file's own bit depth is.
    CheckImageSize(width, height, 3);

    const bool rle = compression != 0;
    std::uint64_t entries = colorsUsed;
    // Indexed pixels can name any of the 2^bits colours, so a full table is read whatever the
    // header's count says. That is why DecodeRow can look up entries without a range check.
    // Run-length files keep the header's count, which DecodeRle checks itself.
    if (!rle && (bits == 1 || bits == 4 || bits == 8))
        entries = 1ull << bits;
    RequireBytes(f, length, entries * 4);
    // The extra byte keeps the block non-empty when there is no colour table.
    std::unique_ptr<unsigned char[]> table(new unsigned char[entries * 4 + 1]);
    ReadExact(table.get(), entries * 4, f);

    const long position = std::ftell(f);
    // Pixel data must follow the table directly; a gap is refused. A 24-bit file without a table
    // needs offset 54, an 8-bit one 54 + 256 * 4 = 1078.
    if (position != static_cast<long>(dataOffset))
        FormatFault(StringA("Data offset mismatch (should be ") + DecimalText(dataOffset) + " but is " +
                    DecimalText(static_cast<std::uint32_t>(position)) + ")");
    // A size of zero means the header leaves it open, so the rest of the file is taken as pixel
    // data.
    if (imageSize == 0) {
        imageSize = static_cast<std::uint32_t>(BytesLeft(f, length));
        if (imageSize == 0)
            FormatFault("Data size mismatch (0)");
    }
    RequireBytes(f, length, imageSize);
    std::unique_ptr<unsigned char[]> data(new unsigned char[imageSize]);
    ReadExact(data.get(), imageSize, f);

    // For example, 1000 bytes of data may claim up to 128000 pixels before CheckExpansion
    // considers refusing the picture.
    if (rle) {
        // A code of two bytes gives at most 255 pixels; a picture that its data could not fill
        // even so is refused before its block is allocated.
        CheckExpansion(width, height, std::uint64_t{width} * height, SaturatingProduct(imageSize, 128), imageSize);
        image.content = contentColor;
        image.SetSize(width, height, 3);
        // Delta and end-of-line codes skip pixels without writing them; clearing the block first
        // gives those a defined value.
        if (image.pixels)
            std::memset(image.pixels.get(), 0, image.ByteCount());
        DecodeRle(data.get(), imageSize, table.get(), entries, image, compression == 1 ? 8 : 4);
        return;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        FormatFault(StringA("Bit count not supported (") + DecimalText(bits) + ")");
    // Rounds the row up to whole bytes, then to a multiple of four. Five 24-bit pixels are 15
    // bytes and take 16; ten 1-bit pixels are 2 bytes and take 4.
    const std::uint64_t rowLength = ((std::uint64_t{width} * bits + 7) / 8 + 3) & ~std::uint64_t{3};
    // Only too little data is an error; surplus bytes after the last row are ignored.
    if (rowLength * height > imageSize)
        FormatFault(StringA("Data size mismatch (") + DecimalText(imageSize) + ")");
    image.content = contentColor;
    image.SetSize(width, height, 3);
    // A picture without columns has nothing to decode, however many rows it claims: a loop over
    // millions of empty rows would only burn time.
    if (width == 0)
        return;
    const unsigned char* src = data.get();
    const unsigned char* colors = table.get();
    // Each row has its own source offset and target row, so rows can be decoded in any order.
    System::ParallelFor(0, height, [&](std::uint64_t y) {
        DecodeRow(src + y * rowLength, image.Row(static_cast<std::uint32_t>(y)), width, bits, colors);
    });
}

void Bitmap::DecodeRle(const unsigned char* d, std::uint64_t length, const unsigned char* table,
                       std::uint64_t entries, RgbImage& image, unsigned bitsPerIndex)
{
    // Ensures that the largest index, 255 or 15, lies inside the table, so put needs no check of
    // its own.
    if (entries < (1ull << bitsPerIndex))
        FormatFault("Insufficient color table size");
    const bool rle8 = bitsPerIndex == 8;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t p = 0;
    const auto put = [&](unsigned index) {
        // Tested before the width, so even a pixel that would be dropped is an error once y has
        // passed the top row.
        if (y >= image.height)
            FormatFault("Decompression pixel out of range");
        // Encoders pad a row's last run to whole bytes or codes: a pixel past the width is dropped.
        if (x < image.width)
            PutEntry(image.PixelAt(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), table, index);
        ++x;
    };
    const auto need = [&](std::uint64_t n) {
        // p never exceeds length, so the subtraction cannot wrap, as p + n might.
        if (length - p < n)
            FormatFault("Unexpected decompression end-of-line");
    };
    // Data that runs out between two codes ends the picture normally, just as the end-of-picture
    // code does.
    while (p < length) {
        const unsigned n = d[p++];
        need(1);
        const unsigned code = d[p++];
        if (n > 0) { // encoded run of n pixels of one value
            // In RLE4 the two halves of the code alternate, high half first: n = 5 with code 0x3A
            // gives 3, 10, 3, 10, 3.
            for (unsigned i = 0; i < n; ++i)
                put(rle8 ? code : (i & 1) ? code & 15 : code >> 4);
            continue;
        }
        // A first byte of zero makes the second an escape: 0, 1 and 2 are commands, 3 to 255 a
        // count of literal pixels.
        if (code == 0) { // end of line
            x = 0;
            ++y;
        } else if (code == 1) { // end of picture
            return;
        } else if (code == 2) { // delta
            need(2);
            // The offsets are added to the current position; x is not reset to the row's start.
            x += d[p];
            y += d[p + 1];
            p += 2;
        } else { // absolute run of code pixels
            // Two RLE4 pixels share a byte, rounded up: 5 pixels take 3 bytes, and the padding
            // below then skips a fourth.
            const std::uint64_t bytes = rle8 ? code : (code + 1) / 2;
            need(bytes);
            for (unsigned i = 0; i < code; ++i)
                put(rle8 ? d[p + i] : (i & 1) ? d[p + i / 2] & 15 : d[p + i / 2] >> 4);
            p += bytes;
            if ((bytes & 1) && p < length) // a missing padding byte ends the data normally
                ++p;
        }
    }
}

void Bitmap::SaveToFilePointer(const RgbImage& image, std::FILE* f)
{
    if (image.channels < 3)
        FormatFault("Unexpected number of channels");
    // Computed in 64 bits so that the size check below sees the true value rather than a wrapped
    // one. A width of 5 gives 15 + 1 = 16 bytes, a width of 4 gives 12 with no padding.
    const std::uint64_t rowPixels = 3ull * image.width;
    const std::uint64_t padding = (4 - rowPixels % 4) % 4;
    const std::uint64_t rowLength64 = rowPixels + padding;
    const std::uint32_t data_offset = 54;
    // The header's sizes are 32-bit fields; a picture that does not fit them (or whose pixels
    // are missing) is refused before anything is written.
    if (Image::SaturatingProduct(rowLength64, image.height) > 0xFFFFFFFFull - data_offset ||
        (image.ByteCount() != 0) != (image.pixels != nullptr))
        FormatFault("Image too large for a bitmap");
    const auto rowLength = static_cast<std::uint32_t>(rowLength64);
    // Cannot overflow, nor can the file size written below, because of the check above.
    const std::uint32_t imageSize = image.height * rowLength;
    // The fields go out in exactly the order in which LoadFromFilePointer reads them.
    WriteU16(bitmapMagic[0] | bitmapMagic[1] << 8, f);
    WriteU32(data_offset + imageSize, f);
    WriteU32(0, f);
    WriteU32(data_offset, f);
    WriteU32(40, f);
    WriteU32(image.width, f);
    WriteU32(image.height, f);
    WriteU16(1, f);
    WriteU16(24, f);
    WriteU32(0, f);
    WriteU32(imageSize, f);
    WriteU32(1024, f);
    WriteU32(1024, f);
    WriteU32(0, f);
    WriteU32(0, f);
    QV_ASSERT_EQ(ftell(f), (long)data_offset);
    // The zeroed buffer serves every row. Pixels overwrite only the first 3 * width bytes, so the
    // padding bytes stay zero.
    std::unique_ptr<unsigned char[]> row(new unsigned char[rowLength + 1]());
    const unsigned c = image.channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const unsigned char* src = image.Row(y);
        // Stepping by the image's own channel count skips the channels beyond the third.
        for (std::uint32_t x = 0; x < image.width; ++x, src += c) {
            row[3 * x] = src[2];
            row[3 * x + 1] = src[1];
            row[3 * x + 2] = src[0];
        }
        WriteBytes(row.get(), rowLength, f);
    }
}

void Bitmap::SaveImageToFile(const RgbImage& image, const StringW& path)
{
    Platform::File file(path.c_str(), path.Length(), "wb");
    if (!file.IsOpen()) {
        const StringW text = StringW(u"File not found or inaccessible for writing: '") + path + u"'";
        throw Except::IO::DriveAccess::FileOpenFault(StringConversion::ToStaticAnsi(text.c_str()));
    }
    Instance().SaveToFilePointer(image, file.Get());
    // Buffered bytes may reach the disk only on closing, so a full disk can first show up here;
    // the result has to be checked.
    if (!file.Close())
        throw Except::IO::DriveAccess::DataWriteFault(static_cast<const char*>(nullptr));
}
