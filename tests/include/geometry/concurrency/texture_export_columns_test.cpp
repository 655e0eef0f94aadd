// texture_export_columns_test.cpp - the texture export's per-column loops (the alpha split and
// the conversion to three channels) on the shared worker pool; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/include/geometry/converter/writer_fixture.h"

namespace {

class TextureExportColumns : public ObjTest::WriterFixture {
protected:
    static std::vector<unsigned char> Channel(const RgbImage& image, unsigned c)
    {
        std::vector<unsigned char> out;
        for (std::uint64_t p = 0; p < std::uint64_t{image.width} * image.height; ++p)
            out.push_back(image.pixels[p * image.channels + c]);
        return out;
    }
};

TEST_F(TextureExportColumns, WideTexturesAreSplitOverTheWorkers)
{
    // Wide enough for the loops over columns to leave the calling thread.
    const RgbImage colour = Image(1024, 8, 4, 3);
    const RgbImage grey = Image(2048, 2, 1, 7);
    Subs({"hull"});
    Materials({"a", "b"});
    AddTexture("hull", {colour});
    AddTexture("grey", {grey}); // the list grows: take the entries' places after both
    Layer(0, &geometry.texture_list.list[0]);
    Layer(1, &geometry.texture_list.list[1]);
    ASSERT_TRUE(WriteTo("ship"));
    const RgbImage writtenColour = Load("hull.bmp");
    const RgbImage writtenAlpha = Load("hull.alpha.bmp");
    const RgbImage writtenGrey = Load("grey.bmp");
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(Channel(writtenColour, c), Channel(colour, c)) << c;
        EXPECT_EQ(Channel(writtenAlpha, c), Channel(colour, 3)) << c;
        EXPECT_EQ(Channel(writtenGrey, c), Channel(grey, 0)) << c;
    }
}

} // namespace
