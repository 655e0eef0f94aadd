// stb_differential_test.cpp - the image readers and writers against an independent decoder and
// encoder, stb_image and stb_image_write (Debian libstb-dev): files the project writes decode in
// stb as the source pixels, files stb writes read here as the source pixels, and hand-built
// variants of every depth decode here as stb decodes them. A reader that drifts from what the
// world writes and reads shows here.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "include/image/converter/bitmap.h"
#include "include/image/converter/jpeg.h"
#include "include/image/converter/png.h"
#include "include/image/converter/tga.h"
#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::LoadText;
using ImageTest::MemoryFile;
using ImageTest::Writer;

/// A w x h picture of c channels with a pattern that differs in every channel, row and column.
RgbImage Pattern(std::uint32_t w, std::uint32_t h, std::uint8_t c)
{
    RgbImage image(w, h, c, Image::contentColor);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (unsigned k = 0; k < c; ++k)
                image.PixelAt(x, y)[k] = static_cast<unsigned char>(x * 37 + y * 91 + k * 53 + (x ^ y) * 7);
    return image;
}

/// What stb decodes from the bytes: size, channels as stored, and the top row first.
struct StbPicture {
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};
};

StbPicture StbDecode(const Bytes& bytes)
{
    StbPicture p;
    p.pixels.reset(stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &p.width, &p.height,
                                         &p.channels, 0));
    return p;
}

/// The largest difference between our picture (bottom row first) and stb's (top row first);
/// 256 when sizes or channels differ. ourChannels of every pixel are compared with stb's first ones.
int Difference(const RgbImage& ours, const StbPicture& stb, unsigned channels)
{
    if (!stb.pixels || stb.width != static_cast<int>(ours.width) || stb.height != static_cast<int>(ours.height) ||
        static_cast<int>(channels) > stb.channels || channels > ours.channels)
        return 256;
    int worst = 0;
    for (std::uint32_t y = 0; y < ours.height; ++y)
        for (std::uint32_t x = 0; x < ours.width; ++x)
            for (unsigned k = 0; k < channels; ++k) {
                const int a = ours.PixelAt(x, y)[k];
                const int b = stb.pixels.get()[(std::uint64_t{ours.height - 1 - y} * ours.width + x) * stb.channels + k];
                worst = std::max(worst, std::abs(a - b));
            }
    return worst;
}

/// The source picture in stb_image_write's order (top row first).
Bytes TopDown(const RgbImage& image)
{
    Bytes out;
    for (std::uint32_t y = image.height; y-- > 0;)
        out.insert(out.end(), image.Row(y), image.Row(y) + image.RowBytes());
    return out;
}

void Append(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

Bytes Saved(ImageFormat& format, const RgbImage& image)
{
    MemoryFile f;
    format.SaveToFilePointer(image, f.Get());
    return f.Contents();
}

/// Our reader's picture of the bytes; fails the test when it refuses them.
RgbImage Ours(ImageFormat& format, const Bytes& bytes)
{
    RgbImage image;
    const std::string refusal = LoadText(format, bytes, image);
    EXPECT_EQ(refusal, "");
    return image;
}

/// Byte-equal pictures, our own from two readers or a reader and its source.
bool SamePixels(const RgbImage& a, const RgbImage& b, unsigned channels)
{
    if (a.width != b.width || a.height != b.height || a.channels < channels || b.channels < channels)
        return false;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            if (std::memcmp(a.PixelAt(x, y), b.PixelAt(x, y), channels) != 0)
                return false;
    return true;
}

const std::uint32_t sizes[][2] = {{1, 1}, {3, 2}, {17, 5}, {64, 33}};

TEST(StbDifferential, FilesWeWriteDecodeInStbAsTheSource)
{
    for (const auto& s : sizes) {
        for (std::uint8_t c = 1; c <= 4; ++c) {
            const RgbImage source = Pattern(s[0], s[1], c);
            EXPECT_EQ(Difference(source, StbDecode(Saved(PNG::Instance(), source)), c), 0)
                << "PNG " << s[0] << " x " << s[1] << " x " << int(c);
        }
        const RgbImage rgb = Pattern(s[0], s[1], 3);
        EXPECT_EQ(Difference(rgb, StbDecode(Saved(Bitmap::Instance(), rgb)), 3), 0) << "BMP " << s[0] << " x " << s[1];
    }
}

TEST(StbDifferential, FilesStbWritesReadHereAsTheSource)
{
    for (const auto& s : sizes) {
        const int w = static_cast<int>(s[0]), h = static_cast<int>(s[1]);
        for (std::uint8_t c = 1; c <= 4; ++c) {
            const RgbImage source = Pattern(s[0], s[1], c);
            const Bytes pixels = TopDown(source);
            Bytes png;
            ASSERT_TRUE(stbi_write_png_to_func(Append, &png, w, h, c, pixels.data(), w * c));
            EXPECT_TRUE(SamePixels(Ours(PNG::Instance(), png), source, c)) << "PNG " << w << " x " << h << " x " << int(c);
            if (c < 3)
                continue; // stb writes grey TGA files, types 3 and 11, which the TGA reader refuses
            for (int rle : {0, 1}) {
                stbi_write_tga_with_rle = rle;
                Bytes tga;
                ASSERT_TRUE(stbi_write_tga_to_func(Append, &tga, w, h, c, pixels.data()));
                const RgbImage ours = Ours(TGA::Instance(), tga);
                EXPECT_TRUE(SamePixels(ours, source, c)) << "TGA rle " << rle << " " << w << " x " << h << " x " << int(c);
                EXPECT_EQ(Difference(ours, StbDecode(tga), c), 0);
            }
            stbi_write_tga_with_rle = 1;
        }
        const RgbImage rgb = Pattern(s[0], s[1], 3);
        Bytes bmp;
        ASSERT_TRUE(stbi_write_bmp_to_func(Append, &bmp, w, h, 3, TopDown(rgb).data()));
        EXPECT_TRUE(SamePixels(Ours(Bitmap::Instance(), bmp), rgb, 3)) << "BMP " << w << " x " << h;
    }
}

TEST(StbDifferential, JpegDecodesAsStbDecodesIt)
{
    // libjpeg and stb_image use different inverse transforms and colour conversions: a few
    // levels apart, never more. Quality 100 keeps stb's encoder from subsampling the colours.
    for (const auto& s : sizes) {
        const int w = static_cast<int>(s[0]), h = static_cast<int>(s[1]);
        const RgbImage rgb = Pattern(s[0], s[1], 3);
        Bytes jpg;
        ASSERT_TRUE(stbi_write_jpg_to_func(Append, &jpg, w, h, 3, TopDown(rgb).data(), 100));
        ASSERT_GE(jpg.size(), 4u);
        jpg[3] = 0xE0; // stb writes no JFIF segment: its APP0 marker is what the loader knows
        const RgbImage ours = Ours(JPEG::Instance(), jpg);
        EXPECT_LE(Difference(ours, StbDecode(jpg), 3), 4) << w << " x " << h;
    }
}

/// A bitmap of the fields with the given table and data (40-byte header).
Bytes Bmp(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t colors, const Bytes& table, const Bytes& data)
{
    Writer b;
    b.Text("BM").U32(static_cast<std::uint32_t>(54 + table.size() + data.size())).U32(0);
    b.U32(static_cast<std::uint32_t>(54 + table.size())).U32(40).U32(w).U32(h).U16(1).U16(bits).U32(0);
    b.U32(static_cast<std::uint32_t>(data.size())).U32(2835).U32(2835).U32(colors).U32(0).Raw(table).Raw(data);
    return b.bytes;
}

Bytes Noise(std::size_t n, unsigned seed)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
    return out;
}

TEST(StbDifferential, HandBuiltBitmapsOfEveryDepthDecodeAsInStb)
{
    struct Variant {
        unsigned bits;
        int tolerance; ///< 16-bit: stb widens 5 bits by repeating them, the reader by * 255 / 31
    };
    for (const Variant v : {Variant{1, 0}, Variant{4, 0}, Variant{8, 0}, Variant{16, 1}, Variant{24, 0}, Variant{32, 0}}) {
        for (const std::uint32_t w : {1u, 7u, 36u}) {
            const std::uint32_t h = 3;
            const std::uint32_t colors = v.bits <= 8 ? 1u << v.bits : 0;
            const std::uint64_t row = ((std::uint64_t{w} * v.bits + 31) / 32) * 4;
            Bytes data = Noise(row * h, v.bits * 100 + w);
            if (v.bits == 32)
                for (std::size_t i = 3; i < data.size(); i += 4)
                    data[i] = 0; // an unused fourth byte, as 32-bit files without masks carry
            const Bytes file = Bmp(w, h, v.bits, colors, Noise(4 * colors, 7), data);
            const RgbImage ours = Ours(Bitmap::Instance(), file);
            EXPECT_LE(Difference(ours, StbDecode(file), 3), v.tolerance) << v.bits << " bits, " << w << " wide";
        }
    }
}

/// A TGA file of the header fields, colour map and data.
Bytes TgaFile(unsigned type, unsigned w, unsigned h, unsigned depth, unsigned descriptor, unsigned mapLength,
          unsigned entrySize, const Bytes& map, const Bytes& data)
{
    Writer t;
    t.U8(0).U8(mapLength ? 1 : 0).U8(type).U16(0).U16(mapLength).U8(entrySize).U16(0).U16(0).U16(w).U16(h);
    t.U8(depth).U8(descriptor).Raw(map).Raw(data);
    return t.bytes;
}

TEST(StbDifferential, HandBuiltTgaVariantsDecodeAsInStb)
{
    const unsigned w = 5, h = 3;
    struct Variant {
        const char* what;
        Bytes file;
        unsigned channels;
    };
    const Variant variants[] = {
        {"colour-mapped, 24-bit entries", TgaFile(1, w, h, 8, 0, 8, 24, Noise(24, 1), {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6}), 3},
        {"colour-mapped, 16-bit entries", TgaFile(1, w, h, 8, 0, 4, 16, Noise(8, 2), Bytes(15, 3)), 3},
        {"16-bit true colour", TgaFile(2, w, h, 16, 0, 0, 0, {}, Noise(30, 3)), 3},
        {"24-bit, top-left origin", TgaFile(2, w, h, 24, 0x20, 0, 0, {}, Noise(45, 4)), 3},
        {"32-bit with alpha", TgaFile(2, w, h, 32, 8, 0, 0, {}, Noise(60, 5)), 4},
        {"run-length colour-mapped", TgaFile(9, w, h, 8, 0, 4, 24, Noise(12, 6), {0x84, 1, 0x04, 0, 1, 2, 3, 0, 0x84, 2}), 3},
        {"run-length 24-bit", TgaFile(10, w, h, 24, 0, 0, 0, {}, [] {
             Bytes d = {0x8E};
             const Bytes value = Noise(3, 8);
             d.insert(d.end(), value.begin(), value.end());
             return d;
         }()),
         3},
    };
    for (const Variant& v : variants) {
        const RgbImage ours = Ours(TGA::Instance(), v.file);
        EXPECT_EQ(Difference(ours, StbDecode(v.file), v.channels), 0) << v.what;
        // The same file as TGA 2.0 writers close it: an extension area and the footer after the data.
        Bytes version2 = v.file;
        const auto extension = static_cast<std::uint32_t>(version2.size());
        version2.insert(version2.end(), 495, 0);
        Writer footer;
        footer.U32(extension).U32(0).Text("TRUEVISION-XFILE.").U8(0);
        version2.insert(version2.end(), footer.bytes.begin(), footer.bytes.end());
        EXPECT_EQ(Difference(Ours(TGA::Instance(), version2), StbDecode(version2), v.channels), 0) << v.what << ", 2.0";
    }
}

} // namespace
