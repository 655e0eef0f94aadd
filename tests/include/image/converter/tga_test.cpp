// tga_test.cpp - TGA files: true colour and colour-mapped, uncompressed and run-length, the origin
// bit, cut files and the refusals with their texts.
#include "include/image/converter/tga.h"

#include <gtest/gtest.h>

#include "tests/support/image/image_bytes.h"

namespace {

using ImageTest::Bytes;
using ImageTest::LoadText;
using ImageTest::PixelsOf;
using ImageTest::Writer;

// Builds small TGA files in memory, loads them through the TGA converter and compares the
// resulting picture or error text with a table. A case starts from header fields and payload
// bytes, changes single fields where it needs an odd file, and is turned into bytes by Build. The
// parameterised suites cover readable files and refused ones. The separate tests after them append
// footers, size the run-length data against the picture and try to save. Lengths in the header are
// set independently of the payload vectors, so a case can make them disagree on purpose.
struct Tga {
    unsigned identLength = 0;
    unsigned mapType = 0;
    unsigned type = 2;
    unsigned mapFirst = 0;
    unsigned mapLength = 0;
    unsigned entrySize = 0;
    unsigned width = 1;
    unsigned height = 1;
    unsigned depth = 24;
    unsigned descriptor = 0;
    Bytes ident;
    Bytes map;
    Bytes data;

    // Writes an 18-byte header (8 bytes up to the entry size, 10 after it), then identification,
    // map and pixel data in that order. Nothing is checked or corrected, so inconsistent fields
    // reach the loader as they are.
    Bytes Build() const
    {
        Writer w;
        w.U8(identLength).U8(mapType).U8(type).U16(mapFirst).U16(mapLength).U8(entrySize);
        w.U16(0).U16(0).U16(width).U16(height).U8(depth).U8(descriptor).Raw(ident).Raw(map).Raw(data);
        return w.bytes;
    }
};

// Leaves the map fields at zero and the descriptor at 0, so rows count as stored bottom first
// unless the caller changes it.
Tga File(unsigned type, unsigned w, unsigned h, unsigned depth, Bytes data)
{
    Tga t;
    t.type = type;
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.data = std::move(data);
    return t;
}

/// A colour-mapped file with a map of n 24-bit entries, entry i = (red i, green 10 + i, blue 20 + i).
Tga Mapped(unsigned type, unsigned w, unsigned h, unsigned n, Bytes data)
{
    Tga t = File(type, w, h, 8, std::move(data));
    t.mapType = 1;
    t.mapLength = n;
    t.entrySize = 24;
    for (unsigned i = 0; i < n; ++i) {
        // Entries are stored blue, green, red, the reverse of the order in which the expected
        // pixels are listed.
        t.map.push_back(static_cast<std::uint8_t>(20 + i));
        t.map.push_back(static_cast<std::uint8_t>(10 + i));
        t.map.push_back(static_cast<std::uint8_t>(i));
    }
    return t;
}

// The expected size and pixels are given apart from the header. Pixels are in red, green, blue
// order, with alpha last when there are four channels, while the file data has blue first.
struct TgaReadCase {
    const char* what;
    Tga file;
    std::uint32_t w, h;
    std::uint8_t channels;
    Bytes pixels;
};

class TgaReading : public ::testing::TestWithParam<TgaReadCase> {};

TEST_P(TgaReading, GivesThePicture)
{
    const TgaReadCase& t = GetParam();
    RgbImage image;
    // Starts from a value the loader must replace; the later check for 1 would prove less if the
    // field were left at its default.
    image.content = 6;
    // An empty text means the load succeeded. The assertion ends the test on failure, so the
    // picture of a failed load isn't compared.
    ASSERT_EQ(LoadText(TGA::Instance(), t.file.Build(), image), "") << t.what;
    EXPECT_EQ(image.width, t.w);
    EXPECT_EQ(image.height, t.h);
    EXPECT_EQ(image.channels, t.channels);
    EXPECT_EQ(image.content, 1u);
    EXPECT_EQ(PixelsOf(image), t.pixels) << t.what;
}

// In a run-length packet the high bit marks a run and the low seven bits hold the count minus one:
// 0x83 repeats one pixel four times, 0x01 is followed by two separate pixels. In the cut case the
// raw packet needs 6 bytes and has 4, so neither of its pixels is kept, not even the complete
// first one. Cases are named by index because test names can't contain the spaces of the
// descriptions.
INSTANTIATE_TEST_SUITE_P(
    TGA, TgaReading,
    ::testing::Values(
        TgaReadCase{"type 0 is an empty picture", File(0, 0, 0, 0, {}), 0, 0, 3, {}},
        TgaReadCase{"24-bit red then green", File(2, 2, 1, 24, {0, 0, 0xFF, 0, 0xFF, 0}), 2, 1, 3, {255, 0, 0, 0, 255, 0}},
        TgaReadCase{"16-bit values, top bit ignored", File(2, 2, 1, 16, {0x00, 0x7C, 0x00, 0x80}), 2, 1, 3,
                 {255, 0, 0, 0, 0, 0}},
        TgaReadCase{"32-bit has alpha", File(2, 1, 1, 32, {1, 2, 3, 4}), 1, 1, 4, {3, 2, 1, 4}},
        TgaReadCase{"rows in file order, bottom first", File(2, 1, 2, 24, {1, 2, 3, 4, 5, 6}), 1, 2, 3, {3, 2, 1, 6, 5, 4}},
        TgaReadCase{"top-left origin is read upright", [] {
                     Tga t = File(2, 1, 2, 24, {1, 2, 3, 4, 5, 6});
                     // Bit 5 marks the top row as stored first, so the two rows come out swapped
                     // compared with the case before.
                     t.descriptor = 0x20;
                     return t;
                 }(),
                 1, 2, 3, {6, 5, 4, 3, 2, 1}},
        TgaReadCase{"descriptor bits 6 and 7 are ignored, alpha bits do not change the depth", [] {
                     Tga t = File(2, 1, 1, 24, {1, 2, 3});
                     // 0xC8 sets bits 7 and 6 and an alpha count of 8; the picture still has three
                     // channels because the depth is 24.
                     t.descriptor = 0xC8;
                     return t;
                 }(),
                 1, 1, 3, {3, 2, 1}},
        TgaReadCase{"identification and first map entries are skipped", [] {
                     Tga t = Mapped(1, 2, 1, 3, {0, 2});
                     t.identLength = 2;
                     t.ident = {9, 9};
                     t.mapFirst = 1;
                     // One filler entry goes in front to match mapFirst = 1. Index 0 then selects
                     // the entry after the filler, giving 0, 10, 20, so indices count from behind
                     // the skipped part.
                     t.map.insert(t.map.begin(), {7, 7, 7});
                     return t;
                 }(),
                 2, 1, 3, {0, 10, 20, 2, 12, 22}},
        TgaReadCase{"colour map of 16-bit entries", [] {
                     // Zero entries keep the helper from adding 24-bit ones; the map is filled by
                     // hand below.
                     Tga t = Mapped(1, 1, 1, 0, {1});
                     t.mapLength = 2;
                     t.entrySize = 16;
                     // Entry 1 is 0x001F, the five blue bits all set, which widens to 255.
                     t.map = {0, 0, 0x1F, 0};
                     return t;
                 }(),
                 1, 1, 3, {0, 0, 255}},
        TgaReadCase{"run packet of four, raw packet of two", File(10, 6, 1, 24, {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9}), 6,
                 1, 3, {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
        TgaReadCase{"cut run-length true colour keeps zeros behind the cut",
                 File(10, 4, 1, 24, {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7}), 4, 1, 3,
                 {3, 2, 1, 3, 2, 1, 0, 0, 0, 0, 0, 0}},
        TgaReadCase{"run-length pixels past the last row are dropped", File(10, 1, 1, 24, {0x82, 1, 2, 3}), 1, 1, 3,
                 {3, 2, 1}},
        TgaReadCase{"run-length colour-mapped", Mapped(9, 3, 1, 4, {0x81, 3, 0x00, 1}), 3, 1, 3,
                 {3, 13, 23, 3, 13, 23, 1, 11, 21}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Holds finished bytes instead of a Tga, so that a case can also be a file too short to have a
// full header.
struct RefusalCase {
    const char* what;
    Bytes bytes;
    std::string text;
};

class TgaRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TgaRefusal, NamesTheFault)
{
    const RefusalCase& t = GetParam();
    RgbImage image;
    EXPECT_EQ(LoadText(TGA::Instance(), t.bytes, image), t.text) << t.what;
}

Bytes Built(Tga t)
{
    return t.Build();
}

// The 17-byte file is one byte short of a header. Texts about pixel depth name bytes, not bits:
// depth 24 is reported as 3 and depth 40 as 5, whereas the map entry size is reported in bits.
// Index 4 fails on a map of four entries because the last valid index is 3.
INSTANTIATE_TEST_SUITE_P(
    TGA, TgaRefusal,
    ::testing::Values(
        RefusalCase{"17 bytes", Bytes(17, 2), "File size mismatch"},
        RefusalCase{"unknown type", Built(File(5, 1, 1, 24, {1, 2, 3})), "Unsupported type: 5"},
        RefusalCase{"colour-mapped without a map", Built(File(1, 1, 1, 8, {0})), "Color map missing"},
        RefusalCase{"entry size 15", [] {
                        Tga t = Mapped(1, 1, 1, 1, {0});
                        t.entrySize = 15;
                        return t.Build();
                    }(),
                    "Invalid bit per color value: 15"},
        RefusalCase{"map longer than the file", [] {
                        Tga t = Mapped(1, 1, 1, 1, {0});
                        // 200 entries of 3 bytes need 600 bytes, but the file holds one entry and
                        // one index.
                        t.mapLength = 200;
                        return t.Build();
                    }(),
                    "File size mismatch"},
        RefusalCase{"colour-mapped depth 24", [] {
                        // Three data bytes are enough for one 24-bit pixel, so the depth is the
                        // fault here and not a short file.
                        Tga t = Mapped(1, 1, 1, 1, {0, 0, 0});
                        t.depth = 24;
                        return t.Build();
                    }(),
                    "Invalid bit per pixel value: 3"},
        RefusalCase{"depth 0", Built(File(2, 1, 1, 0, {0})), "Invalid bit per pixel value: 0"},
        RefusalCase{"depth 40", Built(File(2, 1, 1, 40, {0, 0, 0, 0, 0})), "Invalid bit per pixel value: 5"},
        RefusalCase{"one-byte true colour would be read past its pixel", Built(File(2, 1, 1, 8, {0})),
                    "Invalid bit per pixel value: 1"},
        RefusalCase{"index equal to the map length", Built(Mapped(1, 1, 1, 4, {4})), "Index out of bounds (4)"},
        RefusalCase{"grey uncompressed", Built(File(3, 1, 1, 8, {0})), "Compression not supported: 3"},
        RefusalCase{"grey run-length", Built(File(11, 1, 1, 8, {0, 0})), "Compression not supported: 11"},
        RefusalCase{"compressed colour-mapped", [] {
                        Tga t = Mapped(32, 1, 1, 1, {0});
                        return t.Build();
                    }(),
                    "Compression not supported: 32"},
        RefusalCase{"cut run-length colour-mapped", Built(Mapped(9, 4, 1, 4, {0x81, 1, 0x01, 2})), "File size error"},
        RefusalCase{"65535 x 65535 x 4", Built(File(2, 65535, 65535, 32, {})), "Image too large (65535 x 65535 x 4)"},
        RefusalCase{"uncompressed data longer than the file", Built(File(2, 4, 4, 24, {1, 2, 3})),
                    "read fault: Unknown exception"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

/// The 26-byte TGA 2.0 footer: extension and developer area offsets, the signature.
Bytes Footer(std::uint32_t extension, std::uint32_t developer)
{
    // Two 4-byte offsets, 17 signature characters and the closing zero make up the 26 bytes.
    Writer w;
    w.U32(extension).U32(developer).Text("TRUEVISION-XFILE.").U8(0);
    return w.bytes;
}

TEST(TGA, Version2FooterEndsTheRunLengthData)
{
    // A colour-mapped run-length file as PIL writes it: data, extension area, footer. Read to
    // the end of the file, the footer's bytes were packets past the data ("File size error").
    Tga t = Mapped(9, 3, 1, 4, {0x82, 2});
    // The single packet 0x82, 2 fills all three pixels with entry 2, so any byte read after it is
    // surplus.
    const Bytes body = t.Build();
    Bytes extension(495, 0);
    // The area begins with its own length, low byte first: 0x01EF is 495.
    extension[0] = 0xEF;
    extension[1] = 0x01;
    Bytes file = body;
    file.insert(file.end(), extension.begin(), extension.end());
    // Offsets count from the start of the file, so the extension area begins at the size of the
    // body; 0 stands for an absent area.
    const Bytes footer = Footer(static_cast<std::uint32_t>(body.size()), 0);
    file.insert(file.end(), footer.begin(), footer.end());
    RgbImage image;
    ASSERT_EQ(LoadText(TGA::Instance(), file, image), "");
    EXPECT_EQ(PixelsOf(image), (Bytes{2, 12, 22, 2, 12, 22, 2, 12, 22}));

    // Footer alone, and a developer area before the extension one: the earlier area ends the data.
    Bytes bare = body;
    // With both offsets zero, the footer itself is what ends the data.
    const Bytes bareFooter = Footer(0, 0);
    bare.insert(bare.end(), bareFooter.begin(), bareFooter.end());
    ASSERT_EQ(LoadText(TGA::Instance(), bare, image), "");
    EXPECT_EQ(PixelsOf(image), (Bytes{2, 12, 22, 2, 12, 22, 2, 12, 22}));
    Bytes both = body;
    both.insert(both.end(), {0x81, 0x01, 0x81, 0x01}); // developer area, then extension area
    // The developer area starts right behind the body and the extension area 2 bytes later.
    // Stopping at the later offset would leave 0x81, 0x01 to be read as another packet.
    const Bytes bothFooter = Footer(static_cast<std::uint32_t>(body.size() + 2), static_cast<std::uint32_t>(body.size()));
    both.insert(both.end(), bothFooter.begin(), bothFooter.end());
    ASSERT_EQ(LoadText(TGA::Instance(), both, image), "");
    EXPECT_EQ(PixelsOf(image), (Bytes{2, 12, 22, 2, 12, 22, 2, 12, 22}));

    // Without the signature's zero byte the last 26 bytes are data.
    Bytes unsigned_ = body;
    Bytes notFooter = Footer(0, 0);
    notFooter.back() = '!';
    unsigned_.insert(unsigned_.end(), notFooter.begin(), notFooter.end());
    EXPECT_EQ(LoadText(TGA::Instance(), unsigned_, image), "File size error");
}

TEST(TGA, RunLengthPictureLargerThanItsDataCanFillIsRefused)
{
    // 128 pixels per packet of 1 + 3 bytes: 2048 x 1024 needs at least 16384 packets.
    const Bytes packets(16383 * 4, 0xFF);
    RgbImage image;
    EXPECT_EQ(LoadText(TGA::Instance(), Built(File(10, 2048, 1024, 24, packets)), image),
              "Image too large for its data (2048 x 1024 from 65532 bytes)");
    // 16384 packets of 128 pixels give exactly 2048 x 1024 = 2097152, so the limit itself is
    // accepted.
    const Bytes enough(16384 * 4, 0xFF);
    EXPECT_EQ(LoadText(TGA::Instance(), Built(File(10, 2048, 1024, 24, enough)), image), "");
}

TEST(TGA, SavingIsNotImplemented)
{
    RgbImage image(1, 1, 3, 1);
    // A null file pointer will do because the call is expected to throw instead of writing.
    EXPECT_THROW(TGA::Instance().SaveToFilePointer(image, nullptr), Except::Program::FunctionalityNotImplemented);
}

} // namespace
