// texture_export_test.cpp - the textures of a written geometry as BMP files: alpha split, faces
// as numbered files, the statements of first and later materials, normal maps in the files' axes,
// channel counts, and every failure as a message that leaves the write successful.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/include/geometry/converter/writer_fixture.h"

namespace {

using ObjTest::Pixels;
using ObjTest::WriterFixture;
using Texts = std::vector<std::string>;

// Writes a small in-memory geometry as ship.obj and checks three results against each other: the
// BMP files read back as pixels, the map statements in ship.mtl and the recorded messages. A test
// builds its images, adds a texture and then hangs it on one or both materials. That order
// matters, because a layer holds the texture's address and adding another texture moves the list
// to a new array. Material a comes first and triggers the export; material b then depends on what
// the converter remembers under that address. A texture that cannot be exported costs its files
// and statements, but the write must still return true.
class TextureExport : public WriterFixture {
protected:
    // One sub-geometry and two materials without render objects are enough here, as the tests look
    // at the material library. The second material is there to meet a texture that the first has
    // already handled.
    TextureExport()
    {
        Subs({"hull"});
        Materials({"a", "b"});
    }
    /// The map statements of the library, in order.
    Texts Maps() const
    {
        Texts out;
        // Calling rfind with position 0 can match at the start of the line only, so this is a
        // prefix test. The newmtl lines are kept so that the expected lists show which material
        // each statement belongs to.
        for (const auto& l : Lines("ship.mtl"))
            if (l.rfind("map_", 0) == 0 || l.rfind("bump ", 0) == 0 || l.rfind("newmtl", 0) == 0)
                out.push_back(l);
        return out;
    }
    std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }
    /// Every channel c of image, pixel by pixel.
    static std::vector<unsigned char> Channel(const RgbImage& image, unsigned c)
    {
        std::vector<unsigned char> out;
        // The width is widened to 64 bits before the multiplication. Pixels are interleaved, so
        // channel 3 of a 2 x 2 image with four channels is at bytes 3, 7, 11 and 15.
        for (std::uint64_t p = 0; p < std::uint64_t{image.width} * image.height; ++p)
            out.push_back(image.pixels[p * image.channels + c]);
        return out;
    }
};

TEST_F(TextureExport, FourChannelColourTextureOfTwoFaces)
{
    // The faces differ in width, 2 against 4, so files written for the wrong face already fail at
    // the size check below.
    const RgbImage face0 = Image(2, 2, 4, 1);
    const RgbImage face1 = Image(4, 2, 4, 9);
    Zarn::TTexture& texture = AddTexture("hull", {face0, face1});
    Layer(0, &texture);
    ASSERT_TRUE(WriteTo("ship"));
    for (const char* name : {"hull.alpha.bmp", "hull.bmp", "hull1.alpha.bmp", "hull1.bmp"})
        EXPECT_TRUE(Exists(name)) << name;
    EXPECT_EQ(Maps(), (Texts{"newmtl a", "map_d hull.alpha.bmp", "map_Kd hull.bmp", "newmtl b"}));
    const Texts lines = Lines("ship.mtl");
    EXPECT_EQ(Texts(lines.begin() + 7, lines.begin() + 10), (Texts{"map_d hull.alpha.bmp", "map_Kd hull.bmp", ""}))
        << "after Ns, before the empty line";
    const Texts expected = {"  Alpha component of 'hull' written to " + Quoted("hull.alpha.bmp"),
                            "  Color component of 'hull' written to " + Quoted("hull.bmp"),
                            "  Alpha component of layer 1 'hull' written to " + Quoted("hull1.alpha.bmp"),
                            "  Color component of layer 1 'hull' written to " + Quoted("hull1.bmp")};
    // The slice fixes the order of the messages 1 to 4: face 0 before face 1, and alpha before
    // colour within a face. Face 0 is reported without a layer number, matching its file names
    // without a digit.
    EXPECT_EQ(Texts(recorder.messages.begin() + 1, recorder.messages.begin() + 5), expected);

    for (const auto& [file, face] : {std::pair{"hull", &face0}, std::pair{"hull1", &face1}}) {
        const RgbImage colour = Load(std::string(file) + ".bmp");
        const RgbImage alpha = Load(std::string(file) + ".alpha.bmp");
        ASSERT_EQ(colour.width, face->width);
        ASSERT_EQ(alpha.height, face->height);
        // The alpha file has three channels as well. The source's fourth channel is repeated in
        // each of them, which gives a grey picture.
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_EQ(Channel(colour, c), Channel(*face, c)) << file << " channel " << c;
            EXPECT_EQ(Channel(alpha, c), Channel(*face, 3)) << file << " alpha in channel " << c;
        }
    }
    // The remembered names are those of face 0, although face 1 was written after it. They are
    // what a later material puts into its statements.
    ASSERT_NE(converter.exported_textures.QueryPointer(&texture), nullptr);
    EXPECT_EQ(std::string(converter.exported_textures.QueryPointer(&texture)->c_str()), "hull.bmp");
    EXPECT_EQ(std::string(converter.exported_alpha_textures.QueryPointer(&texture)->c_str()), "hull.alpha.bmp");
}

TEST_F(TextureExport, SecondMaterialRefersToTheExportedFiles)
{
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 4, 1)});
    Layer(0, &texture);
    Layer(1, &texture);
    for (int round = 0; round < 2; ++round) { // each Write exports afresh
        recorder.messages.clear();
        // With the file gone, its presence after the write proves that this round exported it,
        // instead of relying on names kept from the round before.
        std::filesystem::remove(dir / "hull.bmp");
        ASSERT_TRUE(WriteTo("ship"));
        EXPECT_TRUE(Exists("hull.bmp")) << round;
        // The two materials differ in order: the exporting one states map_d before map_Kd, the
        // referring one map_Kd before map_d.
        EXPECT_EQ(Maps(), (Texts{"newmtl a", "map_d hull.alpha.bmp", "map_Kd hull.bmp", "newmtl b", "map_Kd hull.bmp",
                                 "map_d hull.alpha.bmp"}))
            << round;
        EXPECT_EQ(std::count(recorder.messages.begin(), recorder.messages.end(), "  Texture already exported."), 1)
            << round;
    }
}

TEST_F(TextureExport, NormalMapTakesTheFilesAxes)
{
    // The content mark makes this a normal map: the statement becomes bump instead of map_Kd, and
    // the axes are changed on writing.
    RgbImage normal(2, 1, 3, ::Image::contentNormal);
    const unsigned char bytes[] = {128, 128, 255, 10, 20, 0};
    std::copy(std::begin(bytes), std::end(bytes), normal.pixels.get());
    Zarn::TTexture& texture = AddTexture("hull", {normal});
    Layer(0, &texture);
    Layer(1, &texture);
    ASSERT_TRUE(WriteTo("ship"));
    EXPECT_EQ(Maps(), (Texts{"newmtl a", "bump hull.bmp", "newmtl b", "bump hull.bmp"}));
    EXPECT_TRUE(recorder.Has("  Normal map 'hull' written to " + Quoted("hull.bmp")));
    EXPECT_FALSE(Exists("hull.alpha.bmp"));
    // Each (x, y, z) is written as (x, -z, y) in byte arithmetic. In the first pixel z = 255
    // becomes 256 - 255 = 1, giving 128, 1, 128; in the second z = 0 stays 0, giving 10, 0, 20.
    EXPECT_EQ(Pixels(Load("hull.bmp")), (std::vector<unsigned char>{128, 1, 128, 10, 0, 20}));
}

TEST_F(TextureExport, ChannelCountsAreBroughtToThree)
{
    // Missing channels repeat the last one present, so 10, 20 becomes 10, 20, 20. The second of
    // two channels is not taken for alpha, hence no alpha file in any of these cases.
    const struct {
        std::uint8_t channels;
        std::vector<unsigned char> pixel; ///< one pixel
        std::vector<unsigned char> written;
    } cases[] = {
        {1, {77}, {77, 77, 77}},
        {2, {10, 20}, {10, 20, 20}},
        {3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        RgbImage image(1, 1, c.channels, ::Image::contentColor);
        std::copy(c.pixel.begin(), c.pixel.end(), image.pixels.get());
        // Each round appends another texture of the same name and points the layer at it. The
        // reference is good only until the next append, and hull.bmp is overwritten each time.
        Zarn::TTexture& texture = AddTexture("hull", {image});
        Layer(0, &texture);
        ASSERT_TRUE(WriteTo("ship"));
        EXPECT_EQ(Pixels(Load("hull.bmp")), c.written) << int(c.channels);
        EXPECT_FALSE(Exists("hull.alpha.bmp")) << int(c.channels);
        EXPECT_EQ(Maps(), (Texts{"newmtl a", "map_Kd hull.bmp", "newmtl b"})) << int(c.channels);
    }
}

TEST_F(TextureExport, TexturesThatAddNoStatement)
{
    Zarn::TTexture& faceless = AddTexture("hull", {});
    const struct {
        const char* what;
        bool layer;
        Zarn::TTexture* texture;
    } cases[] = {{"no layer", false, nullptr}, {"a layer without texture", true, nullptr}, {"a texture without faces", true, &faceless}};
    for (const auto& c : cases) {
        recorder.messages.clear();
        // Removes the layer of the previous case, which would otherwise still be attached.
        geometry.materials[0].info.layers.SetSize(0);
        if (c.layer)
            Layer(0, c.texture);
        ASSERT_TRUE(WriteTo("ship")) << c.what;
        EXPECT_EQ(Maps(), (Texts{"newmtl a", "newmtl b"})) << c.what;
        // The count is the same with and without a layer, so an absent texture or an empty face
        // list is passed over without a message.
        EXPECT_EQ(recorder.messages.size(), 5u) << c.what;
    }
}

TEST_F(TextureExport, BlankNameWritesNoFile)
{
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 3, 0)});
    Layer(0, &texture);
    // Two forms of a missing name: one of blanks and a tab only, and the value 0, which holds no
    // characters at all.
    for (std::uint64_t name : {Converter::MakeShortName(StringW(StringA(" \t  "))), std::uint64_t{0}}) {
        texture.short_name = name;
        recorder.messages.clear();
        ASSERT_TRUE(WriteTo("ship"));
        EXPECT_TRUE(recorder.Has("Failed to export texture. Target texture has no name"));
        EXPECT_EQ(Maps(), (Texts{"newmtl a", "newmtl b"}));
    }
    // No particular file name can be asked for here, so the whole folder is searched for pictures.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".bmp") << entry.path();
}

TEST_F(TextureExport, UndecodableFacesAreMessages)
{
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 3, 0), Image(2, 2, 3, 5), Image(2, 2, 3, 9)});
    texture.fields[0][0] ^= 0xFF; // the check sum no longer holds
    // Face 1 is damaged in another way, cut to three bytes. Face 2 stays intact to show that the
    // loop goes on after a failure and keeps the face's own number in hull2.bmp.
    texture.fields[1].SetSize(3);
    Layer(0, &texture);
    ASSERT_TRUE(WriteTo("ship"));
    EXPECT_TRUE(recorder.Has("  Failed to extract texture 'hull'"));
    EXPECT_TRUE(recorder.Has("  Failed to extract face 1 of texture 'hull'"));
    EXPECT_TRUE(recorder.Has("  Color component of layer 2 'hull' written to " + Quoted("hull2.bmp")));
    EXPECT_FALSE(Exists("hull.bmp"));
    EXPECT_FALSE(Exists("hull1.bmp"));
    EXPECT_TRUE(Exists("hull2.bmp"));
    // The statements name the file of face 0 only, so the good face 2 adds none.
    EXPECT_EQ(Maps(), (Texts{"newmtl a", "newmtl b"}));
}

TEST_F(TextureExport, FailedAlphaWriteStillRecordsTheAlphaName)
{
    std::filesystem::create_directories(dir / "hull.alpha.bmp"); // a folder where the file would go
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 4, 1)});
    Layer(0, &texture);
    Layer(1, &texture);
    ASSERT_TRUE(WriteTo("ship"));
    EXPECT_TRUE(recorder.Has("  Failed to write alpha of 'hull' to " + Quoted("hull.alpha.bmp")));
    EXPECT_TRUE(recorder.Has("  Color component of 'hull' written to " + Quoted("hull.bmp")));
    // Material a states only the colour file it wrote. The alpha name is recorded all the same, so
    // material b, which works from the recorded names, has a map_d line.
    EXPECT_EQ(Maps(), (Texts{"newmtl a", "map_Kd hull.bmp", "newmtl b", "map_Kd hull.bmp", "map_d hull.alpha.bmp"}));
}

TEST_F(TextureExport, FailedColourWriteRecordsNothing)
{
    // A folder of that name makes opening the file for writing fail. The image has three channels,
    // so no alpha file is involved.
    std::filesystem::create_directories(dir / "hull.bmp");
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 3, 1)});
    Layer(0, &texture);
    Layer(1, &texture);
    ASSERT_TRUE(WriteTo("ship"));
    const std::string failure = "  Failed to write texture 'hull' to " + Quoted("hull.bmp") +
                                " (File not found or inaccessible for writing: '" + Path("hull.bmp") + "')";
    EXPECT_EQ(std::count(recorder.messages.begin(), recorder.messages.end(), failure), 2) << "the second material tries again";
    EXPECT_FALSE(recorder.Has("  Texture already exported."));
    EXPECT_EQ(Maps(), (Texts{"newmtl a", "newmtl b"}));
    EXPECT_EQ(converter.exported_textures.QueryPointer(&texture), nullptr);
}

TEST_F(TextureExport, ObjFileWithoutFolderWritesIntoTheWorkingFolder)
{
    Zarn::TTexture& texture = AddTexture("hull", {Image(2, 2, 3, 1)});
    Layer(0, &texture);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const bool written = converter.Write(geometry, StringW(u"ship.obj"));
    // The working folder belongs to the whole process. It is restored before the first assertion,
    // because a failing ASSERT leaves the test at once and later tests would run in the wrong
    // folder.
    std::filesystem::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_TRUE(recorder.Has("  Color component of 'hull' written to './hull.bmp'"));
    EXPECT_TRUE(Exists("hull.bmp"));
}

} // namespace
