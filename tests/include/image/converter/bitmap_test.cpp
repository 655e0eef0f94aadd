// bitmap_test.cpp - BMP files: the writer's bytes, decoding of every depth and of RLE4/RLE8, and
// the refusals with their texts.
#include "include/image/converter/bitmap.h"

#include <gtest/gtest.h>

#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::LoadText;
using ImageTest::MakeImage;
using ImageTest::MemoryFile;
using ImageTest::PixelsOf;
using ImageTest::Writer;

/// The fields of a bitmap file; Build() writes header, table and data.
struct Bmp {
    // The defaults describe an uncompressed 24-bit picture of one pixel. Only the data is left to
    // supply: three colour bytes and one of padding.
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    unsigned bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    Bytes table;             ///< blue, green, red, unused per entry
    Bytes data;              ///< pixel data
    long dataOffset = -1;    ///< -1: right after the table
    long imageSize = -1;     ///< -1: the data's size
    std::uint32_t headerSize = 40;
    const char* magic = "BM";

    Bytes Build() const
    {
        Writer w;
        // The headers take 14 + 40 = 54 bytes. A table of 256 entries of four bytes moves the data
        // to 54 + 1024 = 1078.
        const std::uint32_t offset = dataOffset < 0 ? static_cast<std::uint32_t>(54 + table.size())
                                                    : static_cast<std::uint32_t>(dataOffset);
        // The two zeros after the magic are the file size and the reserved word. The file size
        // stays 0 even in files that must load, so the reader does not depend on it.
        w.Text(magic).U32(0).U32(0).U32(offset).U32(headerSize).U32(width).U32(height).U16(1).U16(bits);
        w.U32(compression).U32(imageSize < 0 ? static_cast<std::uint32_t>(data.size()) : imageSize);
        w.U32(0).U32(0).U32(colorsUsed).U32(0).Raw(table).Raw(data);
        return w.bytes;
    }
};

/// A table of n entries where entry i is (red i, green 2i, blue 3i).
Bytes Table(unsigned n)
{
    Bytes t;
    for (unsigned i = 0; i < n; ++i) {
        // The products wrap at 256: entry 200 has blue 600 - 512 = 88. Entry() wraps in the same
        // way, so table and expectation agree for every index.
        t.push_back(static_cast<std::uint8_t>(3 * i));
        t.push_back(static_cast<std::uint8_t>(2 * i));
        t.push_back(static_cast<std::uint8_t>(i));
        t.push_back(0);
    }
    return t;
}

/// The colour of table entry i, as the reader gives it.
Bytes Entry(unsigned i)
{
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i)};
}

// Lets expected pictures be put together from table colours, one Entry per pixel, instead of from
// raw numbers.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Save(const RgbImage& image)
{
    MemoryFile f;
    Bitmap::Instance().SaveToFilePointer(image, f.Get());
    return f.Contents();
}

TEST(Bitmap, OnePixelFileIs58Bytes)
{
    // 54 bytes of headers, three of colour and one that fills the row up to a multiple of four.
    EXPECT_EQ(Save(MakeImage(1, 1, 3, {1, 2, 3})).size(), 58u);
}

TEST(Bitmap, ThreeByTwoWritesTheGoldenBytesAndReadsBack)
{
    // Three pixels make 9 bytes, padded to 12, so two rows need 24 bytes and the file 54 + 24 =
    // 78. The image's first row is also the first in the file; neither writing nor reading turns
    // the picture over.
    const RgbImage image = MakeImage(3, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    const Bytes golden = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                  // magic, file size, reserved, offset
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // header size, width, height, planes, bits
        24, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // image size, 1024 ppm twice, colours
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,                            // row 0, blue green red, padding
        12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0};                  // row 1
    const Bytes written = Save(image);
    EXPECT_EQ(written, golden);
    RgbImage back;
    // Set to a value the reader must replace, so that the check for 1 below cannot pass by chance.
    back.content = 7;
    EXPECT_EQ(LoadText(Bitmap::Instance(), written, back), "");
    EXPECT_EQ(back.width, 3u);
    EXPECT_EQ(back.height, 2u);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.content, 1u);
    EXPECT_EQ(PixelsOf(back), PixelsOf(image));
}

TEST(Bitmap, FourChannelsWriteThreeAndFewerAreRefused)
{
    const Bytes four = Save(MakeImage(1, 1, 4, {1, 2, 3, 4}));
    // The fourth value is dropped, and the last 0 is row padding. A fourth channel can be left
    // out, whereas one channel is not enough to fill blue, green and red and is refused.
    EXPECT_EQ(Bytes(four.begin() + 54, four.end()), (Bytes{3, 2, 1, 0}));
    MemoryFile f;
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [&] { Bitmap::Instance().SaveToFilePointer(MakeImage(1, 1, 1, {1}), f.Get()); }),
              "Unexpected number of channels");
}

struct DecodeCase {
    // Free text shown when a check fails. The tests themselves are named by index, as a test name
    // may not contain blanks or commas.
    const char* what;
    Bmp file;
    Bytes pixels; ///< the image the reader gives
};

class BitmapDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BitmapDecoding, GivesThePicture)
{
    const DecodeCase& t = GetParam();
    RgbImage image;
    // An empty text means that loading threw nothing. The test stops here otherwise, as the image
    // would not be worth comparing.
    ASSERT_EQ(LoadText(Bitmap::Instance(), t.file.Build(), image), "") << t.what;
    EXPECT_EQ(image.width, t.file.width);
    EXPECT_EQ(image.height, t.file.height);
    EXPECT_EQ(PixelsOf(image), t.pixels) << t.what;
}

// Sets what the decoding cases vary. Magic, header size, data offset and image size keep the
// defaults of Bmp, so the last two follow from the table and the data.
Bmp File(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t compression, std::uint32_t colorsUsed,
         Bytes table, Bytes data)
{
    Bmp b;
    b.width = w;
    b.height = h;
    b.bits = bits;
    b.compression = compression;
    b.colorsUsed = colorsUsed;
    b.table = std::move(table);
    b.data = std::move(data);
    return b;
}

/// 36 one-bit pixels per row: 5 bytes and 3 padding bytes.
Bytes OneBitRows()
{
    // The highest bit is the leftmost pixel. 0xAA is 10101010, so row 0 sets the even pixels and
    // 0xA0 supplies its last four. In row 1 only 0x10 has a bit set, the fourth of the fifth byte,
    // which is pixel 4 * 8 + 3 = 35.
    return {0xAA, 0xAA, 0xAA, 0xAA, 0xA0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x10, 0, 0, 0};
}

Bytes OneBitPixels()
{
    Bytes out;
    for (int x = 0; x < 36; ++x)
        out = Concat({out, Entry(x % 2 == 0 ? 1 : 0)});
    for (int x = 0; x < 36; ++x)
        out = Concat({out, Entry(x == 35 ? 1 : 0)});
    return out;
}

TEST(Bitmap, PictureWhoseFileSizesPassThirtyTwoBitsIsNotWritten)
{
    // 2^31 x 2^31 without a pixel block, as a wrapped byte count once left it: 32-bit sizes wrap
    // and the writer would walk rows it does not have.
    RgbImage image;
    image.width = 1u << 31;
    image.height = 1u << 31;
    image.channels = 3;
    MemoryFile f;
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [&] { Bitmap::Instance().SaveToFilePointer(image, f.Get()); }),
              "Image too large for a bitmap");
    // The size is checked before anything is written, so a refused picture leaves no half header
    // behind.
    EXPECT_TRUE(f.Contents().empty());
}

TEST(Bitmap, RunLengthPictureLargerThanItsDataCanFillIsRefused)
{
    // 128 pixels per byte of RLE data, small pictures excepted.
    Bmp b = File(2048, 1024, 8, 1, 256, Table(256), Bytes(16383, 0xFF));
    // 2048 x 1024 are 2097152 pixels, which at 128 per byte need 16384 bytes. The data above is
    // one byte short of that, the data below meets it exactly.
    RgbImage image;
    EXPECT_EQ(LoadText(Bitmap::Instance(), b.Build(), image),
              "Image too large for its data (2048 x 1024 from 16383 bytes)");
    b.data = Bytes(16384, 0);
    // The zeros before this are 8191 end-of-line codes, far more than the 1024 rows. Moving past
    // the top is no fault as long as no pixel is written there, and the closing pair 0, 1 ends the
    // picture.
    b.data[16382] = 0x00;
    b.data[16383] = 0x01;
    EXPECT_EQ(LoadText(Bitmap::Instance(), b.Build(), image), "");
}

// Pixels that no code reaches take table entry 0. In the delta case 01 09 sets the first pixel, 00
// 00 goes to row 1, 00 02 01 01 moves one right and one up to column 1 of row 2, and 01 04 sets
// index 7. Its data then simply stops, which is accepted between codes. In the 16-bit case 0x4210
// holds 16 in each colour, and 16 * 255 / 31 gives 131, rounded down. RLE4 run 03 12 alternates
// its nibbles as 1, 2, 1.
INSTANTIATE_TEST_SUITE_P(
    Bitmap, BitmapDecoding,
    ::testing::Values(
        DecodeCase{"1 bit, 36 wide", File(36, 2, 1, 0, 0, Table(2), OneBitRows()), OneBitPixels()},
        DecodeCase{"4 bit, high nibble first", File(3, 1, 4, 0, 0, Table(16), {0x5A, 0x30, 0, 0}),
                   Concat({Entry(5), Entry(10), Entry(3)})},
        DecodeCase{"8 bit tables have 256 entries whatever colours-used says",
                   File(2, 1, 8, 0, 16, Table(256), {200, 7, 0, 0}), Concat({Entry(200), Entry(7)})},
        DecodeCase{"16 bit is 5-5-5, the top bit unused",
                   File(4, 1, 16, 0, 0, {}, {0x00, 0xFC, 0x1F, 0x00, 0xE0, 0x03, 0x10, 0x42}),
                   {255, 0, 0, 0, 0, 255, 0, 255, 0, 131, 131, 131}},
        DecodeCase{"24 bit, blue green red", File(1, 2, 24, 0, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {3, 2, 1, 6, 5, 4}},
        DecodeCase{"32 bit, fourth byte unused", File(2, 1, 32, 0, 0, {}, {1, 2, 3, 99, 4, 5, 6, 99}),
                   {3, 2, 1, 6, 5, 4}},
        DecodeCase{"RLE8 run then end of picture", File(4, 1, 8, 1, 256, Table(256), {0x03, 0x05, 0x00, 0x01}),
                   Concat({Entry(5), Entry(5), Entry(5), Entry(0)})},
        DecodeCase{"RLE8 absolute run with its padding byte",
                   File(3, 1, 8, 1, 256, Table(256), {0x00, 0x03, 0x01, 0x02, 0x03, 0x00}),
                   Concat({Entry(1), Entry(2), Entry(3)})},
        DecodeCase{"RLE8 end of line, delta, and data ending between codes",
                   File(3, 3, 8, 1, 256, Table(256), {0x01, 0x09, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x01, 0x04}),
                   Concat({Entry(9), Entry(0), Entry(0), Entry(0), Entry(0), Entry(0), Entry(0), Entry(4),
                           Entry(0)})},
        DecodeCase{"RLE8 absolute run whose padding byte is missing",
                   File(3, 1, 8, 1, 256, Table(256), {0x00, 0x03, 0x01, 0x02, 0x03}),
                   Concat({Entry(1), Entry(2), Entry(3)})},
        DecodeCase{"RLE4 runs alternate nibbles, absolute runs pack two per byte",
                   File(7, 1, 4, 2, 16, Table(16), {0x03, 0x12, 0x00, 0x03, 0x45, 0x60, 0x00, 0x00, 0x00, 0x01}),
                   Concat({Entry(1), Entry(2), Entry(1), Entry(4), Entry(5), Entry(6), Entry(0)})},
        DecodeCase{"RLE8 run past the right edge drops the pixels past it",
                   File(2, 1, 8, 1, 256, Table(256), {0x03, 0x01}), Concat({Entry(1), Entry(1)})},
        DecodeCase{"RLE8 absolute run with a padding pixel past the width, then the next row",
                   File(3, 2, 8, 1, 256, Table(256),
                        {0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x07, 0x00, 0x01}),
                   Concat({Entry(1), Entry(2), Entry(3), Entry(7), Entry(7), Entry(0)})},
        DecodeCase{"RLE4 run past the right edge drops the pixels past it",
                   File(3, 1, 4, 2, 16, Table(16), {0x04, 0x12, 0x00, 0x01}),
                   Concat({Entry(1), Entry(2), Entry(1)})},
        DecodeCase{"image size 0 takes the rest of the file", [] {
                       Bmp b = File(1, 1, 24, 0, 0, {}, {7, 8, 9, 0});
                       // File() leaves the size at -1, which Build() replaces by the data's
                       // length, so the 0 has to be set afterwards.
                       b.imageSize = 0;
                       return b;
                   }(),
                   {9, 8, 7}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct ErrorCase {
    const char* what;
    Bmp file;
    // The complete text of the exception. Comparing all of it also shows which check refused the
    // file, and so the order of the checks where several could fail.
    std::string text;
};

class BitmapRefusal : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BitmapRefusal, NamesTheFault)
{
    const ErrorCase& t = GetParam();
    RgbImage image;
    EXPECT_EQ(LoadText(Bitmap::Instance(), t.file.Build(), image), t.text) << t.what;
}

// Starts from a one-pixel 24-bit file with its padding and lets change alter it, so each case
// differs from that file only in what it names. The cases pass lambdas without captures, which
// convert to a plain function pointer.
Bmp With(void (*change)(Bmp&))
{
    Bmp b = File(1, 1, 24, 0, 0, {}, {1, 2, 3, 0});
    change(b);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Bitmap, BitmapRefusal,
    ::testing::Values(
        ErrorCase{"magic", With([](Bmp& b) { b.magic = "MB"; }), "Bitmap header broken: Magic bytes not 'BM'"},
        ErrorCase{"header size", With([](Bmp& b) { b.headerSize = 12; }),
                  "Bitmap header broken: Header size mismatch (should be 0x28 but is 0x000C)"},
        ErrorCase{"compression", With([](Bmp& b) { b.compression = 3; }), "Bitmap uses unsupported data format 3"},
        ErrorCase{"8-bit table is always 256 entries", With([](Bmp& b) {
                      b.bits = 8;
                      b.colorsUsed = 16;
                      b.table = Table(256);
                      // 54 + 16 * 4 = 118 would be right if 16 colours were stored. The reader
                      // takes 256 entries at 8 bits and arrives at 1078; the message gives the
                      // header's offset first and the reached position second.
                      b.dataOffset = 118;
                  }),
                  "Data offset mismatch (should be 118 but is 1078)"},
        ErrorCase{"no pixel data", With([](Bmp& b) {
                      b.data.clear();
                      // Size 0 stands for the rest of the file, as in the decoding case above, but
                      // here nothing is left after the headers.
                      b.imageSize = 0;
                  }),
                  "Data size mismatch (0)"},
        ErrorCase{"short pixel data", With([](Bmp& b) {
                      b.width = 2;
                      // Two pixels need six bytes, eight with padding.
                      b.data = {1, 2, 3, 4, 5};
                  }),
                  "Data size mismatch (5)"},
        ErrorCase{"bit count", With([](Bmp& b) { b.bits = 2; }), "Bit count not supported (2)"},
        ErrorCase{"negative height", With([](Bmp& b) { b.height = 0xFFFFFFFF; }),
                  "Bitmap with negative height not supported"},
        ErrorCase{"too large", With([](Bmp& b) {
                      // The pixel count is 2^32, which is 0 in 32 bits. The message is about the
                      // picture and not about its four bytes of data, so the size limit is tested
                      // first.
                      b.width = 0x10000;
                      b.height = 0x10000;
                  }),
                  "Image too large (65536 x 65536 x 3)"},
        ErrorCase{"width near 2^32", With([](Bmp& b) {
                      // In 32 bits three bytes per pixel would come to 4294967293, and rounding
                      // that up to a multiple of four would wrap to 0. The row length must
                      // therefore be worked out in a wider type or limited beforehand.
                      b.width = 0xFFFFFFFF;
                      b.height = 1;
                  }),
                  "Image too large (4294967295 x 1 x 3)"},
        ErrorCase{"RLE table too small", With([](Bmp& b) {
                      b.bits = 8;
                      b.compression = 1;
                      // One entry short of what an 8-bit index can address. Unlike the
                      // uncompressed 8-bit case, the colours-used field counts here.
                      b.colorsUsed = 255;
                      b.table = Table(255);
                  }),
                  "Insufficient color table size"},
        ErrorCase{"RLE run past the top row", With([](Bmp& b) {
                      b.width = 2;
                      b.height = 1;
                      b.bits = 8;
                      b.compression = 1;
                      b.colorsUsed = 256;
                      b.table = Table(256);
                      // The delta 0, 2, 0, 1 moves up one row, and the run that follows would put
                      // its pixel into row 1 of a picture that has only row 0.
                      b.data = {0x00, 0x02, 0x00, 0x01, 0x01, 0x01};
                  }),
                  "Decompression pixel out of range"},
        ErrorCase{"RLE end of line past the top", With([](Bmp& b) {
                      b.bits = 8;
                      b.compression = 1;
                      b.colorsUsed = 256;
                      b.table = Table(256);
                      // The end-of-line code leads to the same place as the delta above. Leaving
                      // by the top is refused once a pixel follows, while pixels past the right
                      // edge are dropped.
                      b.data = {0x00, 0x00, 0x01, 0x01};
                  }),
                  "Decompression pixel out of range"},
        ErrorCase{"RLE ends inside a code", With([](Bmp& b) {
                      b.bits = 8;
                      b.compression = 1;
                      b.colorsUsed = 256;
                      b.table = Table(256);
                      // A run length without its value. Data may end between two codes but not
                      // within one.
                      b.data = {0x01};
                  }),
                  "Unexpected decompression end-of-line"},
        ErrorCase{"RLE ends inside a delta", With([](Bmp& b) {
                      b.bits = 4;
                      b.compression = 2;
                      b.colorsUsed = 16;
                      b.table = Table(16);
                      // A delta needs a step right and a step up; only the first is present.
                      b.data = {0x00, 0x02, 0x01};
                  }),
                  "Unexpected decompression end-of-line"},
        ErrorCase{"RLE ends inside an absolute run", With([](Bmp& b) {
                      b.width = 4;
                      b.bits = 8;
                      b.compression = 1;
                      b.colorsUsed = 256;
                      b.table = Table(256);
                      // Four indices are announced and two are there. Only the padding byte after
                      // an absolute run may be missing, not the indices themselves.
                      b.data = {0x00, 0x04, 0x01, 0x02};
                  }),
                  "Unexpected decompression end-of-line"},
        ErrorCase{"a colour table longer than the file is a short read", With([](Bmp& b) {
                      // 2^30 entries of four bytes are 2^32 bytes, which is 0 in 32 bits. Taken as
                      // an empty table, the offset of 54 would match and the file would load, so
                      // the read fault shows that the full length counts.
                      b.colorsUsed = 0x40000000;
                  }),
                  "read fault: Unknown exception"},
        ErrorCase{"pixel data longer than the file is a short read", With([](Bmp& b) { b.imageSize = 0x7FFFFFFF; }),
                  "read fault: Unknown exception"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Bitmap, ShortHeadersAreReadFaults)
{
    // An empty change gives the unaltered file, which is then cut short.
    const Bytes whole = With([](Bmp&) {}).Build();
    // The lengths are an empty file, half the magic, the magic alone, one byte less than the
    // 14-byte file header and one less than both headers together.
    for (std::size_t n : {0, 1, 2, 13, 53}) {
        RgbImage image;
        EXPECT_EQ(LoadText(Bitmap::Instance(), Bytes(whole.begin(), whole.begin() + n), image),
                  "read fault: Unknown exception")
            << n << " bytes";
    }
}

} // namespace
