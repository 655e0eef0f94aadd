// texture_field_test.cpp - the texture-field codec: the golden raw field, round trips of every
// codec, channel count and content kind, and the refusals of broken fields.
#include "include/image/converter/texture_field.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <random>
#include <string>
#include <thread>

#include "tests/support/image/codec_fixtures.h"
#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::MakeImage;
using ImageTest::PixelsOf;
using Field = Array<unsigned char, Strategy::Primitive>;

// Copies the header and payload up to Count, so a field can be compared or altered without
// changing the original.
Bytes BytesOf(const Field& f)
{
    return Bytes(f.pointer(), f.pointer() + f.Count());
}

/// A field of the header bytes and payload with a correct CRC.
Bytes Sealed(Bytes headerAndPayload)
{
    // Four places are kept for the CRC, which covers everything after itself and is stored low
    // byte first, unlike in PNG. The caller's bytes start with the header: the base-2 logarithms
    // of width and height, the channel count, then a byte with the codec in its low six bits and
    // the content kind in the top two.
    Bytes field = {0, 0, 0, 0};
    field.insert(field.end(), headerAndPayload.begin(), headerAndPayload.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, field.data() + 4, static_cast<uInt>(field.size() - 4)));
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return field;
}

/// Decode's result and lastError.
std::pair<bool, std::string> DecodeText(const Bytes& field, RgbImage& image)
{
    // Cleared first, so an error left by an earlier call cannot be taken for this one's, and a
    // success is expected to leave it empty.
    TextureField::lastError = "";
    const bool ok = TextureField::Decode(field.data(), field.size(), image);
    return {ok, TextureField::lastError.c_str()};
}

// The whole-number division gives runs of three equal bytes that rise by 5: seed 1 starts 1, 1, 1,
// 6, 6, 6, 11. The values repeat after 256 runs, or 768 bytes, which lets longer patterns
// compress.
Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i / 3) * 5 + seed);
    return b;
}

TEST(TextureField, RawFourByFourIsTheGoldenField)
{
    const Bytes pixels = Pattern(48, 1);
    Field field;
    EXPECT_EQ(TextureField::Encode(MakeImage(4, 4, 3, pixels), field, 0), 56u);
    const Bytes got = BytesOf(field);
    ASSERT_EQ(got.size(), 56u);
    // A 4 x 4 picture has the logarithms 2 and 2, then 3 channels and a last byte of 0 for raw
    // colour. The first four bytes are filled in below.
    Bytes expected = {0, 0, 0, 0, 2, 2, 3, 0};
    expected.insert(expected.end(), pixels.begin(), pixels.end());
    // The CRC is taken over the encoder's own 52 bytes after it. That hides no mistake, because
    // the final comparison checks those bytes against the expected ones as well.
    const auto crc = static_cast<std::uint32_t>(crc32(0, got.data() + 4, 52));
    for (int i = 0; i < 4; ++i)
        expected[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    EXPECT_EQ(got, expected);
}

// The codec number, channel count and content kind of one case; the picture's size is the same for
// the whole suite.
struct RoundTrip {
    unsigned codec;
    std::uint8_t channels;
    std::uint32_t content;
};

class TextureFieldRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextureFieldRoundTrip, GivesBackThePixels)
{
    const RoundTrip& t = GetParam();
    // Large enough that bzip2's stream is smaller than the pixels.
    const RgbImage image = MakeImage(64, 32, t.channels, Pattern(2048u * t.channels, t.codec), t.content);
    Field field;
    // The returned size, not the field's Count, is handed to Decode below, so it has to cover the
    // header and the entire payload. Zero means failure, with the reason in lastError.
    const std::uint64_t size = TextureField::Encode(image, field, t.codec);
    ASSERT_NE(size, 0u) << TextureField::lastError.c_str();
    // The mask drops the two content bits: content 6 with codec 2 is stored as 0xC2. The next two
    // bytes are the logarithms of 64 and 32.
    EXPECT_EQ(field[7] & 63, t.codec);
    EXPECT_EQ(field[4], 6);
    EXPECT_EQ(field[5], 5);
    RgbImage back;
    ASSERT_TRUE(TextureField::Decode(field.pointer(), size, back)) << TextureField::lastError.c_str();
    EXPECT_EQ(back.width, 64u);
    EXPECT_EQ(back.height, 32u);
    EXPECT_EQ(back.channels, t.channels);
    EXPECT_EQ(back.content, t.content);
    EXPECT_EQ(PixelsOf(back), PixelsOf(image));
}

std::vector<RoundTrip> AllRoundTrips()
{
    std::vector<RoundTrip> all;
    // Codec 1 is left out because Encode refuses it. Three codecs, four channel counts and three
    // content kinds make 36 cases.
    for (unsigned codec : {0u, 2u, 3u})
        for (std::uint8_t c = 1; c <= 4; ++c)
            for (std::uint32_t content : {1u, 6u, 7u})
                all.push_back({codec, c, content});
    return all;
}

INSTANTIATE_TEST_SUITE_P(TextureField, TextureFieldRoundTrip, ::testing::ValuesIn(AllRoundTrips()),
                         [](const auto& info) {
                             // GoogleTest needs names that are unique within the suite and made of
                             // letters, digits and underscores, for example
                             // codec2_channels3_content6.
                             return "codec" + std::to_string(info.param.codec) + "_channels" +
                                    std::to_string(info.param.channels) + "_content" +
                                    std::to_string(info.param.content);
                         });

TEST(TextureField, PngPayloadRowsRunInImageOrder)
{
    const RgbImage image = MakeImage(1, 2, 3, {255, 0, 0, 0, 0, 255});
    Field field;
    ASSERT_NE(TextureField::Encode(image, field, 3), 0u);
    // The PNG starts after the 8 header bytes. Its rows are not flipped: the same red and blue
    // picture saved as a PNG file has the blue row first, so the two paths must not share one row
    // order.
    const auto rows = ImageTest::PngRows(Bytes(field.pointer() + 8, field.pointer() + field.Count()));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Bytes{255, 0, 0})); // image row 0 is the first PNG row
}

TEST(TextureField, OtherSizesAreResampledToPowersOfTwoOnACopy)
{
    const RgbImage image = MakeImage(3, 5, 3, Pattern(45, 9));
    Field field;
    ASSERT_NE(TextureField::Encode(image, field, 0), 0u);
    // The 3 x 5 picture grows to 4 x 8, giving logarithms 2 and 3 and 8 + 96 bytes. The source
    // must keep its size and pixels, since the resampling works on a copy.
    EXPECT_EQ(field.Count(), 8u + 4 * 8 * 3);
    EXPECT_EQ(field[4], 2);
    EXPECT_EQ(field[5], 3);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(PixelsOf(image), Pattern(45, 9));

    unsigned char header[8] = {};
    // MakeHeader does not resample. It reports false for sides that have no whole logarithm, while
    // 1 x 2 gives 0 and 1.
    EXPECT_FALSE(TextureField::MakeHeader(image, header));
    EXPECT_TRUE(TextureField::MakeHeader(MakeImage(1, 2, 1, {1, 2}), header));
    EXPECT_EQ(header[4], 0);
    EXPECT_EQ(header[5], 1);

    // An empty picture encodes as one zero pixel.
    ASSERT_EQ(TextureField::Encode(RgbImage(0, 0, 3, 1), field, 0), 11u);
    // Both logarithms are 0, which means 1 x 1, followed by one pixel of three zero bytes.
    EXPECT_EQ(BytesOf(field), Sealed({0, 0, 3, 0, 0, 0, 0}));
}

TEST(TextureField, ContentKindBits)
{
    const RgbImage normals = MakeImage(32, 32, 3, Bytes(3072, 128), Image::contentNormal);
    Field field;
    ASSERT_NE(TextureField::Encode(normals, field, 2), 0u) << TextureField::lastError.c_str();
    // The top two bits, 0xC0, mark normals and the low bits hold codec 2.
    EXPECT_EQ(field[7], 0xC2);
    RgbImage back;
    ASSERT_TRUE(TextureField::Decode(field.pointer(), field.Count(), back));
    EXPECT_EQ(back.content, Image::contentNormal);

    // Each field is one raw grey pixel, so only the top two bits vary. Four bit patterns map to
    // three kinds: 0x40 and 0x00 both read as 1.
    for (auto [flags, content] : {std::pair{0x80u, 7u}, {0x40u, 1u}, {0x00u, 1u}, {0xC0u, 6u}}) {
        RgbImage image;
        EXPECT_EQ(DecodeText(Sealed({0, 0, 1, static_cast<std::uint8_t>(flags), 9}), image),
                  std::make_pair(true, std::string()));
        EXPECT_EQ(image.content, content) << flags;
        EXPECT_EQ(PixelsOf(image), (Bytes{9}));
    }
}

TEST(TextureField, Bzip2PayloadIsOneStreamOfThePixels)
{
    const Bytes pixels(16 * 16 * 3, 7);
    Field field;
    ASSERT_NE(TextureField::Encode(MakeImage(16, 16, 3, pixels), field, 2), 0u);
    // The ten spare bytes let a slightly too long stream show up as a wrong length. The length
    // goes in as the room available and comes back as the number of bytes written.
    Bytes out(pixels.size() + 10);
    unsigned int length = static_cast<unsigned int>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                         reinterpret_cast<char*>(field.pointer() + 8),
                                         static_cast<unsigned int>(field.Count() - 8), 0, 0),
              BZ_OK);
    out.resize(length);
    EXPECT_EQ(out, pixels);
}

TEST(TextureField, RandomPixelsDoNotShrinkWithBzip2AndTheSmallestKeepsRaw)
{
    // With a fixed seed the generator gives the same numbers on each run, so the outcome does not
    // vary.
    std::mt19937 random(5);
    Bytes pixels(32 * 32 * 3);
    for (auto& b : pixels)
        b = static_cast<std::uint8_t>(random());
    const RgbImage image = MakeImage(32, 32, 3, pixels);
    Field field;
    // Noise of 3072 bytes grows under bzip2, and the codec reports the full output buffer instead
    // of returning a field larger than the raw one. Choosing the smallest codec then falls back to
    // raw, 8 + 3072 bytes.
    EXPECT_EQ(TextureField::Encode(image, field, 2), 0u);
    EXPECT_EQ(std::string(TextureField::lastError.c_str()), "Compression failed (BZ2_error: 'BZ_OUTBUFF_FULL')");
    EXPECT_EQ(TextureField::lastBzip2Error, BZ_OUTBUFF_FULL);
    EXPECT_EQ(TextureField::EncodeSmallest(image, field), 8u + pixels.size());
    EXPECT_EQ(field[7] & 63, 0);
    // The special codec number has to lead to the same choice as calling EncodeSmallest directly.
    EXPECT_EQ(TextureField::Encode(image, field, TextureField::codecSmallest), 8u + pixels.size());

    // A flat picture is smaller with a compressing codec.
    const RgbImage flat = MakeImage(32, 32, 3, Bytes(pixels.size(), 3));
    EXPECT_LT(TextureField::EncodeSmallest(flat, field), 8u + pixels.size());
    EXPECT_NE(field[7] & 63, 0);
}

TEST(TextureField, RetiredAndUnknownCodecs)
{
    const RgbImage image = MakeImage(2, 2, 1, {1, 2, 3, 4});
    Field field;
    EXPECT_EQ(TextureField::Encode(image, field, 1), 0u);
    EXPECT_EQ(std::string(TextureField::lastError.c_str()), "Built-in compression is no longer supported");
    // The retired codec sets a text of its own, but an unknown number returns 0 and leaves
    // lastError as it was. A caller therefore cannot rely on the text alone after a failure.
    TextureField::lastError = "before";
    EXPECT_EQ(TextureField::Encode(image, field, 7), 0u);
    EXPECT_EQ(std::string(TextureField::lastError.c_str()), "before");
    // A channel count the PNG writer refuses comes out as an exception, not as a return of 0, so
    // callers of Encode have to expect both.
    EXPECT_THROW(TextureField::Encode(RgbImage(2, 2, 5, 1), field, 3), Except::IO::DriveAccess::FileFormatFault);

    RgbImage out;
    EXPECT_EQ(DecodeText(Sealed({1, 1, 1, 5, 0, 0, 0, 0}), out), std::make_pair(false, std::string("Codec not supported (5)")));
    // 63 is the largest number six bits can hold. One payload byte is too few for 2 x 2 pixels,
    // yet the codec is what gets named, so it is checked before the payload's size.
    EXPECT_EQ(DecodeText(Sealed({1, 1, 1, 63, 0}), out), std::make_pair(false, std::string("Codec not supported (63)")));
    EXPECT_EQ(DecodeText(Sealed({1, 1, 1, 1, 0}), out),
              std::make_pair(false, std::string("Built-in compression is no longer supported")));
}

TEST(TextureField, BrokenFieldsAreRefusedWithTheirTexts)
{
    Field good;
    ASSERT_NE(TextureField::Encode(MakeImage(2, 2, 3, Pattern(12, 4)), good, 0), 0u);
    const Bytes valid = BytesOf(good);
    RgbImage image;
    // Eight bytes are a header without payload; at least nine are needed. This is tested before
    // the CRC.
    EXPECT_EQ(DecodeText(Bytes(valid.begin(), valid.begin() + 8), image), std::make_pair(false, std::string("Field is empty")));
    EXPECT_EQ(DecodeText({}, image), std::make_pair(false, std::string("Field is empty")));
    // The loop also flips the stored CRC and the header bytes. The CRC is compared before the
    // header is interpreted, so damage there gives the same text.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        Bytes flipped = valid;
        flipped[i] ^= 0xFF;
        EXPECT_EQ(DecodeText(flipped, image), std::make_pair(false, std::string("CRC mismatch"))) << "byte " << i;
    }

    const std::pair<bool, std::string> header{false, "Field header invalid"};
    // The payload is a single byte in these cases, so the header has to be judged before the
    // payload's size. Refused are logarithms of 32 and 40, channel counts of 0 and 5, and 2^16 x
    // 2^16 bytes, one more than a 32-bit length can hold.
    EXPECT_EQ(DecodeText(Sealed({32, 0, 1, 0, 0}), image), header);
    EXPECT_EQ(DecodeText(Sealed({0, 40, 1, 0, 0}), image), header);
    EXPECT_EQ(DecodeText(Sealed({0, 0, 0, 0, 0}), image), header);
    EXPECT_EQ(DecodeText(Sealed({0, 0, 5, 0, 0}), image), header);
    EXPECT_EQ(DecodeText(Sealed({16, 16, 1, 2, 0}), image), header) << "4 GB picture";
    // 2^31 x 2^31 x 4 is 2^64 bytes, which a 64-bit product wraps to 0: no picture to fill.
    EXPECT_EQ(DecodeText(Sealed({31, 31, 4, 0, 0}), image), header) << "2^64 bytes";
    EXPECT_EQ(DecodeText(Sealed({31, 31, 4, 3, 0}), image), header) << "2^64 bytes as PNG";
    EXPECT_EQ(DecodeText(Sealed({31, 31, 4, 2, 0}), image), header) << "2^64 bytes as bzip2";

    const std::pair<bool, std::string> size{false, "Payload size mismatch"};
    // The header asks for 2 x 2 x 3 = 12 bytes and three are there.
    EXPECT_EQ(DecodeText(Sealed({1, 1, 3, 0, 1, 2, 3}), image), size) << "short raw payload";
    // Refused before the picture is allocated: the image keeps its old size.
    image = MakeImage(1, 1, 1, {9});
    // 2^14 x 2^14 x 4 is 2^30 bytes. A few bytes must not cause an allocation of that size, in
    // either codec.
    EXPECT_EQ(DecodeText(Sealed({14, 14, 4, 0, 1, 2, 3}), image), size) << "1 GB from 3 raw bytes";
    EXPECT_EQ(DecodeText(Sealed({14, 14, 4, 3, 1, 2, 3}), image), size) << "1 GB from 3 PNG bytes";
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(PixelsOf(image), (Bytes{9}));
    EXPECT_EQ(DecodeText(Sealed({0, 0, 1, 0, 1, 2}), image), std::make_pair(true, std::string()))
        << "bytes after the picture are not read";
    EXPECT_EQ(PixelsOf(image), (Bytes{1}));
}

TEST(TextureField, BrokenCompressedPayloadsAreRefusedAndTheProcessLives)
{
    RgbImage image;
    // A bzip2 stream of 8 bytes for a picture of 16.
    const Bytes eight(8, 1);
    Bytes stream(64);
    unsigned int length = static_cast<unsigned int>(stream.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &length,
                                       const_cast<char*>(reinterpret_cast<const char*>(eight.data())), 8, 9, 0, 0),
              BZ_OK);
    stream.resize(length);
    // The header asks for 4 x 4 x 1 = 16 bytes, while the stream is complete and valid but ends
    // after 8. That counts as a failure, not as a partly filled picture.
    Bytes field = {2, 2, 1, 2};
    field.insert(field.end(), stream.begin(), stream.end());
    EXPECT_EQ(DecodeText(Sealed(field), image),
              std::make_pair(false, std::string("Decompression failed (BZ2_error: 'BZ_UNEXPECTED_EOF')")));
    // The stream's opening bytes are right and the rest is not, so only the refusal is checked.
    // The next case lacks the opening bytes and has a definite error name.
    EXPECT_EQ(DecodeText(Sealed({2, 2, 1, 2, 'B', 'Z', 'h', '9', 1, 2, 3}), image).first, false);
    EXPECT_EQ(DecodeText(Sealed({2, 2, 1, 2, 1, 2, 3}), image),
              std::make_pair(false, std::string("Decompression failed (BZ2_error: 'BZ_DATA_ERROR_MAGIC')")));

    // Garbage, a cut stream, a 1-bit PNG and a PNG of another size in codec 3.
    const auto png = [](const Bytes& payload, std::uint8_t s, std::uint8_t t, std::uint8_t c) {
        // Sealing gives each broken payload a correct CRC; otherwise the test would stop at the
        // checksum and never reach the PNG decoder.
        Bytes f = {s, t, c, 3};
        f.insert(f.end(), payload.begin(), payload.end());
        return Sealed(f);
    };
    const auto text = DecodeText(png({1, 2, 3, 4, 5, 6, 7, 8}, 1, 1, 1), image);
    EXPECT_FALSE(text.first);
    EXPECT_EQ(text.second.rfind("PNG decoding failed (", 0), 0u) << text.second;

    Field good;
    ASSERT_NE(TextureField::Encode(MakeImage(4, 4, 1, Pattern(16, 2)), good, 3), 0u);
    const Bytes whole(good.pointer() + 8, good.pointer() + good.Count());
    // The 20 bytes removed are the 12-byte IEND chunk and the last 8 of the chunk before it.
    EXPECT_EQ(DecodeText(png(Bytes(whole.begin(), whole.end() - 20), 2, 2, 1), image),
              std::make_pair(false, std::string("PNG decoding failed (read past the end of the payload)")));
    // The PNG itself is intact, but the header says 8 x 4 where the PNG is 4 x 4; the next case
    // says three channels where it is grey.
    EXPECT_EQ(DecodeText(png(whole, 3, 2, 1), image), std::make_pair(false, std::string("Payload size mismatch")));
    EXPECT_EQ(DecodeText(png(whole, 2, 2, 3), image), std::make_pair(false, std::string("Payload size mismatch")));

    // Size and colour type agree with the header here and only the depth differs. The PNG file
    // reader widens such pixels to 8 bits, but a field's payload must already have 8-bit samples.
    ImageTest::PngLayout oneBit;
    oneBit.width = 4;
    oneBit.height = 4;
    oneBit.bitDepth = 1;
    oneBit.colorType = PNG_COLOR_TYPE_GRAY;
    oneBit.rows.assign(4, Bytes{0xA0});
    EXPECT_EQ(DecodeText(png(ImageTest::MakePng(oneBit), 2, 2, 1), image),
              std::make_pair(false, std::string("Payload size mismatch")));
}

TEST(TextureField, ThreadsKeepTheirOwnErrors)
{
    std::string other;
    std::thread t([&] {
        RgbImage image;
        const Bytes eight(8, 0);
        TextureField::Decode(eight.data(), eight.size(), image);
        other = TextureField::lastError.c_str();
    });
    // Set while the other thread may be running: if lastError were shared, one text could
    // overwrite the other.
    TextureField::lastError = "mine";
    // The thread writes its copy of the text before it ends, so it may be read only after the
    // join.
    t.join();
    EXPECT_EQ(other, "Field is empty");
    EXPECT_EQ(std::string(TextureField::lastError.c_str()), "mine");
}

} // namespace
