// png_test.cpp - PNG files: round trips, row order against libpng's own reading, every colour
// type and small bit depth, and broken files.
#include "include/image/converter/png.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "tests/support/image/codec_fixtures.h"
#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::LoadText;
using ImageTest::MakeImage;
using ImageTest::MakePng;
using ImageTest::MemoryFile;
using ImageTest::PixelsOf;
using ImageTest::PngLayout;

// Saves through an in-memory file and returns the complete bytes, so the tests below can reread,
// cut or patch a file without touching the disk.
Bytes SavePng(const RgbImage& image)
{
    MemoryFile f;
    PNG::Instance().SaveToFilePointer(image, f.Get());
    return f.Contents();
}

TEST(PNG, RoundTripsOneToFourChannels)
{
    // The factor 29 is odd, so the at most 24 bytes of a picture all differ and a swapped row,
    // column or channel shows. Three pixels a row give row lengths of 3, 6, 9 and 12 bytes, so
    // padding wrongly added to a row would show too.
    for (std::uint8_t c = 1; c <= 4; ++c) {
        Bytes pixels(3 * 2 * c);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 29 + c);
        const RgbImage image = MakeImage(3, 2, c, pixels);
        RgbImage back;
        ASSERT_EQ(LoadText(PNG::Instance(), SavePng(image), back), "") << int(c) << " channels";
        EXPECT_EQ(back.width, 3u);
        EXPECT_EQ(back.height, 2u);
        EXPECT_EQ(back.channels, c);
        EXPECT_EQ(back.content, 1u);
        EXPECT_EQ(PixelsOf(back), pixels) << int(c) << " channels";
    }
}

TEST(PNG, TheFirstFileRowIsTheTopImageRow)
{
    // Bottom row red, top row blue.
    const Bytes written = SavePng(MakeImage(1, 2, 3, {255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
    // The rows come back in file order, so the blue row, last in memory, has to be first here. A
    // reader and writer that both forgot the flip would still pass the round trip above; this test
    // would not.
    const auto rows = ImageTest::PngRows(written);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Bytes{0, 0, 255}));
    EXPECT_EQ(rows[1], (Bytes{255, 0, 0}));
}

TEST(PNG, OtherChannelCountsAreRefusedBeforeAnythingIsWritten)
{
    // The counts just outside 1 to 4. The empty file shows that the check comes before the
    // signature is written, so a refusal leaves no half-written file.
    for (std::uint8_t c : {0, 5}) {
        MemoryFile f;
        EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                      [&] { PNG::Instance().SaveToFilePointer(RgbImage(1, 1, c, 1), f.Get()); }),
                  "Unexpected number of channels");
        EXPECT_TRUE(f.Contents().empty());
    }
}

// One hand-built file and the picture expected from it. The layout lists rows top first with
// samples packed as in the file, while the expected pixels are unpacked to 8 bits and start with
// the bottom row.
struct ReadCase {
    const char* what;
    PngLayout layout;
    std::uint8_t channels;
    Bytes pixels; ///< image rows bottom-up
};

class PngReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PngReading, GivesThePixels)
{
    const ReadCase& t = GetParam();
    RgbImage image;
    ASSERT_EQ(LoadText(PNG::Instance(), MakePng(t.layout), image), "") << t.what;
    EXPECT_EQ(image.width, t.layout.width);
    EXPECT_EQ(image.height, t.layout.height);
    EXPECT_EQ(image.channels, t.channels);
    EXPECT_EQ(PixelsOf(image), t.pixels) << t.what;
}

// Rows are raw file bytes: below 8 bits one byte holds several pixels, the leftmost in the high
// bits, and at 16 bits a sample is two bytes, high byte first.
PngLayout Spec(std::uint32_t w, std::uint32_t h, int depth, int type, std::vector<Bytes> rows)
{
    PngLayout s;
    s.width = w;
    s.height = h;
    s.bitDepth = depth;
    s.colorType = type;
    s.rows = std::move(rows);
    return s;
}

/// Entries (10, 20, 30), (40, 50, 60), ...; at most 2^bits of them.
PngLayout WithPalette(PngLayout s)
{
    s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    // A 1-bit index reaches entries 0 and 1 only, and PNG allows no more entries than the depth
    // can index.
    if (s.bitDepth == 1)
        s.palette.resize(2);
    return s;
}

// Packed rows by example: 0xA0 starts with bits 1, 0, 1, which pick palette entries 1, 0, 1; 0xE4
// is 3, 2, 1, 0, of which a width of 3 uses the first three. Grey is scaled to the full range:
// 2-bit values by 85, so 0x1B gives 0, 85, 170, 255, and 4-bit values by 17, so 0xF7 gives 255 and
// 119.
INSTANTIATE_TEST_SUITE_P(
    PNG, PngReading,
    ::testing::Values(
        ReadCase{"grey, rows flipped", Spec(2, 2, 8, PNG_COLOR_TYPE_GRAY, {{1, 2}, {3, 4}}), 1, {3, 4, 1, 2}},
        ReadCase{"grey with alpha", Spec(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {{7, 9}}), 2, {7, 9}},
        ReadCase{"16-bit RGB keeps the high byte", Spec(1, 1, 16, PNG_COLOR_TYPE_RGB, {{0xAB, 0xCD, 1, 2, 0xFF, 0}}), 3,
                 {0xAB, 1, 0xFF}},
        ReadCase{"16-bit grey with alpha", Spec(1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {{0x12, 0x34, 0x56, 0x78}}), 2,
                 {0x12, 0x56}},
        ReadCase{"palette reads as three channels", WithPalette(Spec(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {{2, 0, 3}})), 3,
                 {70, 80, 90, 10, 20, 30, 100, 110, 120}},
        ReadCase{"palette transparency is not applied", [] {
                     PngLayout s = WithPalette(Spec(1, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1}}));
                     // The one pixel uses entry 1, whose alpha is 128. The result must still have
                     // three channels with the entry's colour unchanged.
                     s.transparency = {0, 128};
                     return s;
                 }(),
                 3, {40, 50, 60}},
        ReadCase{"1-bit palette", WithPalette(Spec(3, 1, 1, PNG_COLOR_TYPE_PALETTE, {{0xA0}})), 3,
                 {40, 50, 60, 10, 20, 30, 40, 50, 60}},
        ReadCase{"2-bit palette", WithPalette(Spec(3, 1, 2, PNG_COLOR_TYPE_PALETTE, {{0xE4}})), 3,
                 {100, 110, 120, 70, 80, 90, 40, 50, 60}},
        ReadCase{"4-bit palette", WithPalette(Spec(2, 1, 4, PNG_COLOR_TYPE_PALETTE, {{0x31}})), 3,
                 {100, 110, 120, 40, 50, 60}},
        ReadCase{"1-bit grey scales to 0 and 255", Spec(3, 1, 1, PNG_COLOR_TYPE_GRAY, {{0x40}}), 1, {0, 255, 0}},
        ReadCase{"2-bit grey", Spec(4, 1, 2, PNG_COLOR_TYPE_GRAY, {{0x1B}}), 1, {0, 85, 170, 255}},
        ReadCase{"4-bit grey", Spec(2, 1, 4, PNG_COLOR_TYPE_GRAY, {{0xF7}}), 1, {255, 119}},
        ReadCase{"interlaced RGBA", [] {
                     PngLayout s = Spec(2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}});
                     // With Adam7 a 2 x 2 picture is spread over three non-empty passes: the top
                     // left pixel, the top right one, then the lower row. The rows are complete
                     // only after the last pass.
                     s.interlaced = true;
                     return s;
                 }(),
                 4, {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PNG, BrokenFilesAreReadFaultsWithTheLibrarysText)
{
    const Bytes good = SavePng(MakeImage(4, 4, 3, Bytes(48, 77)));
    RgbImage image;
    EXPECT_EQ(LoadText(PNG::Instance(), good, image), "");
    // The cuts fall before the signature, inside it, inside the header chunk, and at 40 in the
    // length and type of the chunk after the header, which ends at 33. The last drops the 12-byte
    // IEND chunk and one byte of the chunk before it.
    for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{20}, std::size_t{40}, good.size() - 13}) {
        const std::string text = LoadText(PNG::Instance(), Bytes(good.begin(), good.begin() + cut), image);
        // A result of 0 from rfind at position 0 means the text starts with the prefix; the
        // library's words after it may differ from cut to cut.
        EXPECT_EQ(text.rfind("read fault: ", 0), 0u) << "cut at " << cut << ": " << text;
        EXPECT_NE(text, "read fault: Unknown exception") << "cut at " << cut;
    }
    Bytes flipped = good;
    // Byte 20 is the highest byte of the height, so 4 becomes 0x40000004. The checksum has to be
    // reported, not the absurd height.
    flipped[20] ^= 0x40; // inside the header chunk: its CRC no longer matches
    const std::string text = LoadText(PNG::Instance(), flipped, image);
    EXPECT_EQ(text.rfind("read fault: ", 0), 0u) << text;
    EXPECT_NE(text.find("CRC"), std::string::npos) << text;
    Bytes signature = good;
    signature[1] = 'Q';
    EXPECT_EQ(LoadText(PNG::Instance(), signature, image), "read fault: Not a PNG file");
}

TEST(PNG, TooLargeIsRefusedBeforeTheRows)
{
    // A 40000 x 40000 RGBA header needs 6.4 GB; only the header and one row are in the file.
    PngLayout s = Spec(40000, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {Bytes(160000, 1)});
    // The file is built with height 1, so a single row of 40000 * 4 bytes is enough, and the
    // height is raised afterwards to 0x9C40, which is 40000.
    Bytes bytes = MakePng(s);
    // Patch the header's height and its CRC.
    bytes[20] = 0;
    bytes[21] = 0;
    bytes[22] = 0x9C;
    bytes[23] = 0x40;
    // A chunk's CRC covers its type and data, here 4 + 13 bytes from offset 12, and is stored high
    // byte first at 29. Without the new value the file would fail on the checksum and never reach
    // the size check.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    RgbImage image;
    EXPECT_EQ(LoadText(PNG::Instance(), bytes, image), "Image too large (40000 x 40000 x 4)");
}

} // namespace

namespace {

TEST(PNG, LibpngRefusesSidesPastThePictureLimit)
{
    // The limit is shared by the whole process. The destructor puts it back however the test ends,
    // so later tests do not run with 1000.
    struct Restore {
        ~Restore() { Image::SetPictureLimit(Image::maxImageBytes); }
    } restore;
    Image::SetPictureLimit(1000);
    ImageTest::PngLayout layout;
    layout.width = 1001;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    layout.rows = {std::vector<std::uint8_t>(1001, 7)};
    RgbImage image;
    EXPECT_EQ(ImageTest::LoadText(PNG::Instance(), ImageTest::MakePng(layout), image),
              "read fault: Invalid IHDR data") << "libpng's own limit, before the picture's size is looked at";
    // Exactly the limit is still accepted, which fixes the comparison as greater than, not greater
    // or equal.
    layout.width = 1000;
    layout.rows = {std::vector<std::uint8_t>(1000, 7)};
    EXPECT_EQ(ImageTest::LoadText(PNG::Instance(), ImageTest::MakePng(layout), image), "");
}

} // namespace
