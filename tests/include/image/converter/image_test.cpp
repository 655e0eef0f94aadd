// image_test.cpp - the image model's operations on small pictures: averages, halving, doubling,
// power-of-two scaling, flipping and the area filter against a double-precision reference.
#include "include/image/converter/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::MakeImage;
using ImageTest::PixelsOf;

// The copy must own its pixels: the block addresses differ, and SetPixel on `b` changes only the
// second pixel of that copy. An image with a zero side has no pixel block at all.
TEST(ImageModel, DefaultAndSizedConstructionAndCopy)
{
    RgbImage empty;
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.channels, 3);
    EXPECT_EQ(empty.content, 1u);
    EXPECT_EQ(empty.pixels, nullptr);

    RgbImage a = MakeImage(2, 1, 2, {1, 2, 3, 4}, Image::contentNormal);
    a.name = "stone";
    RgbImage b;
    b = a;
    EXPECT_EQ(b.width, 2u);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.content, Image::contentNormal);
    EXPECT_EQ(b.name, "stone");
    EXPECT_EQ(PixelsOf(b), (Bytes{1, 2, 3, 4}));
    EXPECT_NE(b.pixels.get(), a.pixels.get());

    const unsigned char px[2] = {9, 8};
    b.SetPixel(1, 0, px);
    EXPECT_EQ(PixelsOf(b), (Bytes{1, 2, 9, 8}));
    RgbImage none(0, 5, 3, 1);
    none.SetPixel(0, 0, px); // no block: nothing happens
    EXPECT_EQ(none.pixels, nullptr);
}

// `byWidth` selects HalveWidth() over HalveHeight(), and `changed` is the value that the call must
// return. `c` is the number of channels, and `content` decides whether three-channel pixels are
// averaged as plain bytes or as vectors.
struct HalveCase {
    const char* what;
    std::uint32_t w, h;
    std::uint8_t c;
    std::uint32_t content;
    Bytes in;
    bool byWidth;
    bool changed;
    std::uint32_t outW, outH;
    Bytes out;
};

class Halving : public ::testing::TestWithParam<HalveCase> {};

// Besides the pixels, the channels, the content and the name must survive, since halving replaces
// the picture inside the same object.
TEST_P(Halving, GivesTheAverages)
{
    const HalveCase& t = GetParam();
    RgbImage image = MakeImage(t.w, t.h, t.c, t.in, t.content);
    image.name = "kept";
    EXPECT_EQ(t.byWidth ? image.HalveWidth() : image.HalveHeight(), t.changed);
    EXPECT_EQ(image.width, t.outW);
    EXPECT_EQ(image.height, t.outH);
    EXPECT_EQ(image.channels, t.c);
    EXPECT_EQ(image.content, t.content);
    EXPECT_EQ(image.name, "kept");
    EXPECT_EQ(PixelsOf(image), t.out);
}

// Averages are truncated: 30 and 41 give 35, not 36. An odd last column or row has no partner and
// is dropped, and a side of 1 returns false. The opposite normals decode to (1, 0, 0) and (-1, 0,
// 0); their sum has no length to divide by, so a fixed unit vector is expected. With four channels
// the same content is averaged byte by byte: 255 and 1 give 128, 0 and 255 give 127.
INSTANTIATE_TEST_SUITE_P(
    ImageModel, Halving,
    ::testing::Values(
        HalveCase{"five wide drops the last column", 5, 1, 1, 1, {10, 20, 30, 41, 99}, true, true, 2, 1, {15, 35}},
        HalveCase{"one wide is left alone", 1, 2, 1, 1, {7, 8}, true, false, 1, 2, {7, 8}},
        HalveCase{"one high is left alone", 2, 1, 1, 1, {7, 8}, false, false, 2, 1, {7, 8}},
        HalveCase{"0 and 255 average to 127, 254 and 255 to 254", 2, 1, 3, 1, {0, 254, 255, 255, 255, 255}, true,
                  true, 1, 1, {127, 254, 255}},
        HalveCase{"opposite normals give (1, 0, 0)", 2, 1, 3, 6, {255, 128, 128, 1, 128, 128}, true, true, 1, 1,
                  {255, 128, 128}},
        HalveCase{"second vector kind as well", 1, 2, 3, 7, {255, 128, 128, 1, 128, 128}, false, true, 1, 1,
                  {255, 128, 128}},
        HalveCase{"four-channel normal maps channel by channel", 2, 1, 4, 6, {255, 128, 128, 0, 1, 128, 128, 255},
                  true, true, 1, 1, {128, 128, 128, 127}},
        HalveCase{"halving the height pairs rows", 2, 3, 1, 1, {0, 10, 100, 20, 5, 5}, false, true, 2, 1, {50, 15}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ImageModel, AveragedNormalsAreRenormalised)
{
    // (1, 0, 0) and (0, 1, 0) average to (0.707, 0.707, 0).
    RgbImage image = MakeImage(2, 1, 3, {255, 128, 128, 128, 255, 128}, Image::contentNormal);
    ASSERT_TRUE(image.HalveWidth());
    const Bytes out = PixelsOf(image);
    EXPECT_EQ(out[0], 217); // trunc(0.7071 * 127 + 128)
    EXPECT_EQ(out[1], 217);
    EXPECT_EQ(out[2], 128);
}

// Each source pixel is kept and followed by the truncated average with its successor: 0, 100, 201
// becomes 0, 50, 100, 150, 201, 201. The last pixel has no successor and is repeated. An empty
// image stays at size 0.
TEST(ImageModel, DoublingCopiesAndAveragesNeighbours)
{
    RgbImage wide = MakeImage(3, 1, 1, {0, 100, 201});
    wide.DoubleWidth();
    EXPECT_EQ(wide.width, 6u);
    EXPECT_EQ(PixelsOf(wide), (Bytes{0, 50, 100, 150, 201, 201}));

    RgbImage tall = MakeImage(1, 3, 2, {0, 1, 100, 3, 201, 5});
    tall.DoubleHeight();
    EXPECT_EQ(tall.height, 6u);
    EXPECT_EQ(PixelsOf(tall), (Bytes{0, 1, 50, 2, 100, 3, 150, 4, 201, 5, 201, 5}));

    RgbImage none;
    none.DoubleWidth();
    none.DoubleHeight();
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.height, 0u);
}

// The inserted pixel is the plain mean of each channel, fourth one included: (255 + 1) / 2 = 128
// and (0 + 255) / 2 = 127. It is not renormalised.
TEST(ImageModel, FourChannelNormalMapsDoubleChannelByChannel)
{
    RgbImage image = MakeImage(2, 1, 4, {255, 128, 128, 0, 1, 128, 128, 255}, Image::contentNormal);
    image.DoubleWidth();
    EXPECT_EQ(PixelsOf(image), (Bytes{255, 128, 128, 0, 128, 128, 128, 127, 1, 128, 128, 255, 1, 128, 128, 255}));
}

// With 0 channels there is no block to read or write, yet the sizes must follow each call: 3 x 1
// doubles to 6 x 2, is halved to 3 x 2 and resampled to 5 x 3. The final flip only has to return
// without touching the null block.
TEST(ImageModel, ImagesWithoutChannelsOnlyChangeSize)
{
    RgbImage image(3, 1, 0, 1);
    image.DoubleWidth();
    image.DoubleHeight();
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_TRUE(image.HalveWidth());
    EXPECT_TRUE(image.Resample(5, 3));
    EXPECT_EQ(image.width, 5u);
    EXPECT_EQ(image.pixels, nullptr);
    image.FlipVertical();
}

// The sides move independently by factors of two: 32 goes down over 16 to 8, while 2 goes up over
// 4 to 8. From 6 neither 3 nor 12 is 8, so nothing is done. From 3 one doubling still fits. A
// false result therefore does not mean that the image is unchanged.
TEST(ImageModel, ScaleByPowersOfTwo)
{
    Bytes pixels(32 * 2 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i);
    RgbImage flat = MakeImage(32, 2, 3, pixels);
    EXPECT_TRUE(flat.ScaleByPowersOfTwo(8, 8));
    EXPECT_EQ(flat.width, 8u);
    EXPECT_EQ(flat.height, 8u);

    RgbImage six = MakeImage(6, 6, 1, Bytes(36, 4));
    EXPECT_FALSE(six.ScaleByPowersOfTwo(8, 8));
    EXPECT_EQ(six.width, 6u);
    EXPECT_EQ(six.height, 6u);

    RgbImage three = MakeImage(3, 3, 1, Bytes(9, 4));
    EXPECT_FALSE(three.ScaleByPowersOfTwo(8, 8));
    EXPECT_EQ(three.width, 6u); // keeps the size the steps reached
    EXPECT_EQ(three.height, 6u);
}

// A target side of 0 must be refused before any step, so the size and all sixteen bytes stay as
// they were. Bytes(16, 9) means sixteen nines, unlike the braced lists elsewhere.
TEST(ImageModel, TargetSidesOfZeroChangeNothing)
{
    RgbImage image = MakeImage(4, 4, 1, Bytes(16, 9));
    EXPECT_FALSE(image.ScaleByPowersOfTwo(0, 4));
    EXPECT_FALSE(image.ScaleByPowersOfTwo(4, 0));
    EXPECT_FALSE(image.Resample(0, 0));
    EXPECT_FALSE(image.Resample(3, 0));
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 4u);
    EXPECT_EQ(PixelsOf(image), Bytes(16, 9));
}

// Turning a picture upside down reverses the vertical direction, so vectors need their second
// channel negated around 128, as 256 - g in a byte: 1 becomes 255, 200 becomes 56 and 128 stays. A
// 0 also stays 0, since 256 wraps. The other channels only change rows, and the plain colour image
// keeps all its values.
TEST(ImageModel, FlipExchangesRowsAndNegatesTheGreenOfVectors)
{
    // Three rows of one pixel; the middle row stays.
    RgbImage colour = MakeImage(1, 3, 2, {1, 2, 3, 4, 5, 6});
    colour.FlipVertical();
    EXPECT_EQ(PixelsOf(colour), (Bytes{5, 6, 3, 4, 1, 2}));

    RgbImage normals = MakeImage(3, 2, 4,
                                 {10, 0, 20, 30, 11, 1, 21, 31, 12, 200, 22, 32, //
                                  40, 128, 50, 60, 41, 255, 51, 61, 42, 128, 52, 62},
                                 Image::contentNormal);
    normals.FlipVertical();
    EXPECT_EQ(PixelsOf(normals), (Bytes{40, 128, 50, 60, 41, 1, 51, 61, 42, 128, 52, 62, //
                                        10, 0, 20, 30, 11, 255, 21, 31, 12, 56, 22, 32}));
}

// Every target pixel lies within the single source pixel. Whatever weight it receives, dividing by
// the sum of the weights gives the source value back.
TEST(ImageModel, ResampleOneToTwoGivesCopies)
{
    RgbImage image = MakeImage(1, 1, 3, {10, 20, 30});
    EXPECT_TRUE(image.Resample(2, 2));
    EXPECT_EQ(PixelsOf(image), (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
}

// There are no source pixels to weigh, so the call must still succeed and create the new size with
// each byte set to 0.
TEST(ImageModel, ResamplingAnEmptySourceGivesZeros)
{
    RgbImage image(0, 0, 3, 1);
    EXPECT_TRUE(image.Resample(2, 1));
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 1u);
    EXPECT_EQ(PixelsOf(image), Bytes(6, 0));
}

/// The area filter in double precision, as a slow reference.
Bytes ReferenceResample(const RgbImage& src, std::uint32_t tw, std::uint32_t th)
{
    const unsigned c = src.channels;
    Bytes out(std::size_t{tw} * th * c);
    // Handles one direction. a0 and a1 are the target pixel's edges on a scale from 0 to 1, n is
    // the number of source cells, c0 and c1 become the first and last cell, and w0 and w1 their
    // weights.
    const auto axis = [](double a0, double a1, std::uint32_t n, long& c0, long& c1, double& w0, double& w1) {
        const double p = 1.0 / n;
        const double f0 = std::fmod(a0, p) / p;
        const double f1 = std::fmod(a1, p) / p;
        // A cosine falloff instead of a linear share: w0 is 1 when the left edge sits at the start
        // of its cell and 0 at its end, and w1 runs the other way for the right edge.
        w0 = (std::cos(f0 * M_PI) + 1) * 0.5;
        w1 = (std::cos((1 - f1) * M_PI) + 1) * 0.5;
        c0 = static_cast<long>(n * a0);
        c1 = static_cast<long>(n * a1);
        // The target pixel lies inside one cell, and the next cell is blended in. From 3 to 4
        // columns, column 0 spans 0 to 0.25: w0 is 1, f1 is 0.75 and w1 about 0.854, so cells 0
        // and 1 are mixed in that ratio.
        if (c0 == c1) {
            c1 = c0 + 1;
            // An edge at the very end of its cell gives a w0 near 0, so the weight is taken from
            // w1 instead.
            if (w0 < 1e-6)
                w0 = 1 - w1;
        } else if (p >= a1 - a0) {
            w1 = 1 - w0;
        }
    };
    for (std::uint32_t y = 0; y < th; ++y) {
        for (std::uint32_t x = 0; x < tw; ++x) {
            long cx0, cx1, cy0, cy1;
            double wx0, wx1, wy0, wy1;
            axis(double(x) / tw, double(x + 1) / tw, src.width, cx0, cx1, wx0, wx1);
            axis(double(y) / th, double(y + 1) / th, src.height, cy0, cy1, wy0, wy1);
            std::vector<double> sum(c, 0.0);
            double total = 0;
            for (long cy = cy0; cy <= cy1; ++cy) {
                for (long cx = cx0; cx <= cx1; ++cx) {
                    // The last target pixel ends at 1.0, which makes c1 equal to n, one past the
                    // last cell. Such cells are skipped and add nothing to `total`, so the
                    // division below still gives a true mean.
                    if (cx >= long(src.width) || cy >= long(src.height))
                        continue;
                    // Only the outermost cells are partly weighted. Cells between them are fully
                    // covered and count as 1, which happens only when shrinking.
                    const double wx = cx == cx0 ? wx0 : cx == cx1 ? wx1 : 1.0;
                    const double wy = cy == cy0 ? wy0 : cy == cy1 ? wy1 : 1.0;
                    for (unsigned k = 0; k < c; ++k)
                        sum[k] += wx * wy * src.PixelAt(cx, cy)[k];
                    total += wx * wy;
                }
            }
            for (unsigned k = 0; k < c; ++k)
                out[(std::size_t{y} * tw + x) * c + k] = static_cast<std::uint8_t>(sum[k] / total);
        }
    }
    return out;
}

TEST(ImageModel, ResampleThreeByFiveToFourByEightFollowsTheAreaFilter)
{
    Bytes pixels(3 * 5 * 3);
    // Steps of 37 modulo 256 give neighbours that differ strongly, so a wrong cell or weight shows
    // in the result.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    RgbImage image = MakeImage(3, 5, 3, pixels);
    // Must be computed first, because Resample() replaces the pixels of `image` itself.
    const Bytes expected = ReferenceResample(image, 4, 8);
    EXPECT_TRUE(image.Resample(4, 8));
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 8u);
    const Bytes got = PixelsOf(image);
    ASSERT_EQ(got.size(), expected.size());
    // A difference of 1 is allowed, because both sides end as whole bytes and a tiny rounding
    // difference can move a value across an integer.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::abs(int(got[i]) - int(expected[i])), 1) << "byte " << i;
}

// The sources are the three axis vectors, and their plain blends would be shorter than 1. Bytes
// decode as (p - 128) / 127, so cutting off fractions shifts a component by less than 1/127, which
// the tolerance of 0.05 on the squared length covers.
TEST(ImageModel, ResampledNormalsStayUnitVectors)
{
    RgbImage image = MakeImage(3, 1, 3, {255, 128, 128, 128, 255, 128, 128, 128, 255}, Image::contentNormal);
    EXPECT_TRUE(image.Resample(5, 1));
    for (std::uint32_t x = 0; x < 5; ++x) {
        const unsigned char* p = image.PixelAt(x, 0);
        double s = 0;
        for (int k = 0; k < 3; ++k)
            s += std::pow((p[k] - 128.0) / 127.0, 2);
        EXPECT_NEAR(s, 1.0, 0.05) << "column " << x;
    }
}

TEST(ImageModel, LargeImagesRunOnThePoolWithTheSameResult)
{
    // Wider than one pool block, so rows and columns are spread over workers.
    const std::uint32_t w = 300, h = 130;
    Bytes pixels(std::size_t{w} * h);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    RgbImage image = MakeImage(w, h, 1, pixels);
    ASSERT_TRUE(image.HalveWidth());
    ASSERT_TRUE(image.HalveHeight());
    for (std::uint32_t y = 0; y < h / 2; ++y) {
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            const auto at = [&](std::uint32_t xx, std::uint32_t yy) { return pixels[std::size_t{yy} * w + xx]; };
            // The expected value truncates after each of the two steps, as two separate halvings
            // do. For 0, 1 above 1, 2 this gives (0 + 1) / 2 = 0, whereas dividing the sum of all
            // four by 4 would give 1.
            const int top = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y)) / 2;
            const int bottom = (at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 2;
            // A fatal check, so a broken result stops at the first wrong pixel instead of
            // reporting up to 150 x 65 of them.
            ASSERT_EQ(image.PixelAt(x, y)[0], (top + bottom) / 2) << x << "," << y;
        }
    }
}

// 32768 x 65536 x 1 is exactly 2^31 bytes and must pass, so the limit may not be lower than that.
// 65535 x 65535 x 4 is about 17 billion bytes and is refused.
TEST(ImageModel, TooLargeTextNamesTheSides)
{
    EXPECT_NO_THROW(Image::CheckImageSize(32768, 65536, 1));
    EXPECT_EQ(ImageTest::ThrownText<Except::IO::DriveAccess::FileFormatFault>(
                  [] { Image::CheckImageSize(65535, 65535, 4); }),
              "Image too large (65535 x 65535 x 4)");
}

} // namespace
