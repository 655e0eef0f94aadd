// jpeg_test.cpp - JPEG files made with libjpeg's compressor: grey and colour pictures, row order,
// cut files and the library's texts.
#include "include/image/converter/jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "include/image/converter/png.h"
#include "tests/support/image/codec_fixtures.h"
#include "tests/support/image/image_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using ImageTest::Bytes;
using ImageTest::LoadText;
using ImageTest::MakeJpeg;
using ImageTest::PixelsOf;

/// A smooth colour picture of w x h, rows top-down.
Bytes Smooth(std::uint32_t w, std::uint32_t h)
{
    Bytes p;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            p.push_back(static_cast<std::uint8_t>(x * 255 / (w - 1)));
            p.push_back(static_cast<std::uint8_t>(y * 255 / (h - 1)));
            p.push_back(128);
        }
    return p;
}

TEST(JPEG, ColourPicturesReadWithinASmallToleranceTopRowLast)
{
    const std::uint32_t w = 16, h = 16;
    const Bytes source = Smooth(w, h);
    RgbImage image;
    ASSERT_EQ(LoadText(JPEG::Instance(), MakeJpeg(w, h, 3, source), image), "");
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.content, 1u);
    int worst = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int want = source[(std::size_t{y} * w + x) * 3 + k];
                const int got = image.PixelAt(x, h - 1 - y)[k]; // the file's first row is the top one
                worst = std::max(worst, std::abs(want - got));
            }
    EXPECT_LE(worst, 6);
}

TEST(JPEG, GreyReadsAsThreeEqualChannels)
{
    Bytes grey;
    for (int i = 0; i < 64; ++i)
        grey.push_back(static_cast<std::uint8_t>(i < 32 ? 40 : 200));
    RgbImage image;
    ASSERT_EQ(LoadText(JPEG::Instance(), MakeJpeg(8, 8, 1, grey), image), "");
    EXPECT_EQ(image.channels, 3);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const unsigned char* p = image.PixelAt(x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            EXPECT_NEAR(p[0], y >= 4 ? 40 : 200, 6) << x << "," << y;
        }
}

TEST(JPEG, CutInsideTheDataGivesAPictureAndOneWarning)
{
    const Bytes whole = MakeJpeg(64, 64, 3, Smooth(64, 64));
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
    RgbImage image;
    ::testing::internal::CaptureStderr();
    const std::string text = LoadText(JPEG::Instance(), cut, image);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "");
    EXPECT_EQ(image.width, 64u);
    const std::string warning = "Premature end of JPEG file";
    const std::size_t at = warnings.find(warning);
    EXPECT_NE(at, std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(warning, at + 1), std::string::npos) << "printed once: " << warnings;
}

/// Where the first marker with the code starts.
std::size_t MarkerAt(const Bytes& b, std::uint8_t code)
{
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code)
            return i;
    ADD_FAILURE() << "no marker " << int(code);
    return 0;
}

TEST(JPEG, LibraryErrorsCarryTheUnformattedTableEntry)
{
    const Bytes whole = MakeJpeg(8, 8, 3, Smooth(8, 8));
    const auto cut = [&](std::size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(n)); };
    RgbImage image;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadText(JPEG::Instance(), cut(MarkerAt(whole, 0xC0)), image),
              "read fault: JPEG datastream contains no image\n");
    // The frame header without a scan: libjpeg names the missing scan marker.
    EXPECT_EQ(LoadText(JPEG::Instance(), cut(MarkerAt(whole, 0xDA)), image),
              "read fault: Invalid JPEG file structure: missing SOS marker\n");
    EXPECT_EQ(LoadText(JPEG::Instance(), {0x12, 0x34, 0x56, 0x78}, image),
              "read fault: Not a JPEG file: starts with 0x%02x 0x%02x\n");
    EXPECT_EQ(LoadText(JPEG::Instance(), {}, image), "read fault: Empty input file\n");
    ::testing::internal::GetCapturedStderr();
}

TEST(JPEG, TooLargeIsRefusedAfterTheHeader)
{
    Bytes bytes = MakeJpeg(8, 8, 3, Smooth(8, 8));
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) { // the frame header: height then width
            bytes[i + 5] = 0xFF;
            bytes[i + 6] = 0xDC;
            bytes[i + 7] = 0xFF;
            bytes[i + 8] = 0xDC;
            break;
        }
    RgbImage image;
    EXPECT_EQ(LoadText(JPEG::Instance(), bytes, image), "Image too large (65500 x 65500 x 3)");
}

class JpegLoader : public FileSystemTest::TempFolderTest {};

TEST_F(JpegLoader, MagicNeedsTheJfifMarkerAndExtensionsAreCaseSensitive)
{
    const Bytes exif = MakeJpeg(8, 8, 3, Smooth(8, 8), true);
    ASSERT_EQ(Bytes(exif.begin(), exif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    FileSystemTest::WriteFile(root / "a.jpg", std::string(exif.begin(), exif.end()));
    FileSystemTest::WriteFile(root / "a.JPG", std::string(exif.begin(), exif.end()));
    RgbImage image;
    ImageFormat::LoadFromFile(image, At("a.jpg"));
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(ImageTest::ThrownText<Except::Program::UnsupportedRequest>(
                  [&] { ImageFormat::LoadFromFile(image, At("a.JPG")); }),
              "'" + (root / "a.JPG").string() + "': Unable to find matching image format");

    // PNG bytes named .bmp are read as PNG: the magic goes first.
    ImageTest::MemoryFile f;
    PNG::Instance().SaveToFilePointer(ImageTest::MakeImage(1, 1, 1, {42}), f.Get());
    const Bytes png = f.Contents();
    FileSystemTest::WriteFile(root / "p.bmp", std::string(png.begin(), png.end()));
    ImageFormat::LoadFromFile(image, At("p.bmp"));
    EXPECT_EQ(PixelsOf(image), (Bytes{42}));
}

} // namespace

namespace {

/// A progressive grey 8 x 8 JPEG of the given number of DC scans, each of one block whose DC
/// difference is 0 (the two bits 00 of the standard table, padded with ones).
Bytes ManyScans(int scans)
{
    Bytes f = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    f.insert(f.end(), {0xFF, 0xDB, 0, 67, 0});
    f.insert(f.end(), 64, 1);
    f.insert(f.end(), {0xFF, 0xC2, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    f.insert(f.end(), {0xFF, 0xC4, 0, 31, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    for (int v = 0; v < 12; ++v)
        f.push_back(static_cast<std::uint8_t>(v));
    for (int s = 0; s < scans; ++s)
        f.insert(f.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 0, 0, 0x3F});
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

TEST(JPEG, FilesOfMoreThan500ScansAreRefused)
{
    // Each scan of a progressive file passes over the whole picture: many tiny scans would cost
    // time out of all proportion to the file.
    RgbImage image;
    EXPECT_EQ(LoadText(JPEG::Instance(), ManyScans(400), image), "");
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(LoadText(JPEG::Instance(), ManyScans(501), image), "read fault: JPEG has more than 500 scans\n");
}

TEST(JPEG, PicturesLargerThanTheFileCanCodeAreRefusedAfterTheHeader)
{
    // 1024 pixels a byte of the file, pictures up to 2^20 pixels excepted.
    RgbImage image;
    Bytes header = ManyScans(1);
    const std::size_t sof = 20 + 5 + 64 + 5; // height and width follow the precision byte
    header[sof] = 0x04;                      // 1024 x 1025: just past the small pictures
    header[sof + 1] = 0x01;
    header[sof + 2] = 0x04;
    header[sof + 3] = 0x00;
    EXPECT_EQ(LoadText(JPEG::Instance(), header, image),
              "Image too large for its data (1024 x 1025 from " + std::to_string(header.size()) + " bytes)");
    header[sof] = 0x04;
    header[sof + 1] = 0x00; // 1024 x 1024
    EXPECT_EQ(LoadText(JPEG::Instance(), header, image), "") << "a small picture may come from few bytes";
    EXPECT_EQ(image.height, 1024u);
}

} // namespace
