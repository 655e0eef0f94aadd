// crafted_files_test.cpp - small files whose headers claim pictures that their fields or their
// data cannot honestly give (tests/data/image): each is refused with a text before the picture
// is allocated, and the size products of the fields saturate instead of wrapping.
#include <gtest/gtest.h>

#include <string>

#include "include/except/exception.h"
#include "include/image/converter/image.h"
#include "include/image/converter/image_format.h"
#include "tests/support/image/image_bytes.h"

namespace {

// One row of the refusal table. `file` is a name under the test data's image folder, and `what`
// only labels a failed comparison.
struct CraftedCase {
    const char* file;
    const char* what;
    std::string text; ///< the refusal
};

class CraftedFile : public ::testing::TestWithParam<CraftedCase> {};

// Turns the outcome into one string, so a single comparison covers both a wrong refusal text and a
// file that loads. "<loaded>" matches none of the expected texts. Only Except::Exception is
// caught: a std::bad_alloc from a picture allocated too early would leave here and fail the test.
std::string LoadFixture(const char* name)
{
    RgbImage image;
    const std::string path = std::string(QV_TEST_DATA_PATH) + "/image/" + name;
    try {
        ImageFormat::LoadFromFile(image, StringW(StringA(path.c_str())));
    } catch (const Except::Exception& e) {
        return e.what();
    }
    return "<loaded>";
}

TEST_P(CraftedFile, IsRefusedBeforeItsPictureIsAllocated)
{
    const CraftedCase& t = GetParam();
    EXPECT_EQ(LoadFixture(t.file), t.text) << t.what;
}

// In the first row width is 2^32 - 65533 and height x 3 is 2^32 + 65534, so their product is 2^64
// + 327674, and 64-bit arithmetic would keep just 327674. In the BMP and TGA bomb rows the text
// counts the bytes after the headers (8 of 70, 4 of 22), while the PNG and JPEG rows count the
// whole file.
INSTANTIATE_TEST_SUITE_P(
    Image, CraftedFile,
    ::testing::Values(
        CraftedCase{"bmp_size_wraps.bmp", "1086 bytes: width x height x 3 wraps past 2^64 to 327674",
                    "Image too large (4294901763 x 1431677610 x 3)"},
        CraftedCase{"bmp_rle_bomb.bmp", "70 bytes of RLE8 claiming 750 MB",
                    "Image too large for its data (15811 x 15811 from 8 bytes)"},
        CraftedCase{"tga_rle_bomb.tga", "22 bytes of run-length TGA claiming 1.2 GB",
                    "Image too large for its data (20000 x 20000 from 4 bytes)"},
        CraftedCase{"png_inflate_bomb.png", "196 bytes of PNG claiming 900 MB",
                    "Image too large for its data (30000 x 30000 from 196 bytes)"},
        CraftedCase{"jpeg_cut_scan.jpg", "334 bytes of JPEG claiming 432 MB, its scan cut",
                    "Image too large for its data (12000 x 12000 from 334 bytes)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ImageByteCount, SaturatesInsteadOfWrapping)
{
    EXPECT_EQ(Image::ByteCount(4294901763u, 1431677610u, 3), UINT64_MAX);
    EXPECT_EQ(Image::ByteCount(1u << 31, 1u << 31, 4), UINT64_MAX); // 2^64 exactly
    // 3 x 2^62 still fits into 64 bits, so it must come back exact and not saturated.
    EXPECT_EQ(Image::ByteCount(1u << 31, 1u << 31, 3), 3ull << 62);
    EXPECT_EQ(Image::ByteCount(0, 0xFFFFFFFFu, 255), 0u);
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [] { Image::CheckImageSize(0xFFFFFFFFu, 0xFFFFFFFFu, 255); }),
              "Image too large (4294967295 x 4294967295 x 255)");
}

TEST(ImagePictureLimit, CanBeLoweredButNotRaisedPastTheOuterBound)
{
    // The limit is kept outside any image, so a lowered value would leak into later tests. The
    // destructor puts it back even when the test ends early through an exception.
    struct Restore {
        ~Restore() { Image::SetPictureLimit(Image::maxImageBytes); }
    } restore;
    Image::SetPictureLimit(1000);
    EXPECT_EQ(Image::PictureLimit(), 1000u);
    EXPECT_NO_THROW(Image::CheckImageSize(10, 10, 10));
    // The limit itself is allowed: 10 x 10 x 10 gives exactly 1000 and passes, 10 x 10 x 11 gives
    // 1100 and is refused.
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [] { Image::CheckImageSize(10, 10, 11); }),
              "Image too large (10 x 10 x 11)");
    Image::SetPictureLimit(UINT64_MAX);
    EXPECT_EQ(Image::PictureLimit(), Image::maxImageBytes);
}

// Up to 1024 x 1024 pixels nothing is compared. One column more and the third argument may not
// exceed the fourth: 100 against 100 passes, 101 against 100 throws. The last argument only
// supplies the byte count in the text.
TEST(ImageExpansion, SmallPicturesPassWhateverTheirData)
{
    EXPECT_NO_THROW(Image::CheckExpansion(1024, 1024, 1u << 20, 0, 0));
    EXPECT_NO_THROW(Image::CheckExpansion(1025, 1024, 100, 100, 1));
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [] { Image::CheckExpansion(1025, 1024, 101, 100, 7); }),
              "Image too large for its data (1025 x 1024 from 7 bytes)");
}

} // namespace
