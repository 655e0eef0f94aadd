// mtl_reader_test.cpp - material libraries (colours, shininess, map statements and their options)
// and the texture import (combined colour and transparency, shared textures, unique short names,
// fields that decode to the source pixels), with the short-name operations and the field hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/image/converter/texture_field.h"
#include "tests/include/geometry/converter/obj_fixture.h"

namespace {

using ObjTest::ObjFixture;

// Runs the material library parser on its own, without an OBJ text around it. Load leaves the
// parsed materials in the inherited converter, where the tests inspect them, and Decoded turns a
// texture's stored field back into pixels for comparison with the source image.
class MtlReader : public ObjFixture {
protected:
    /// Reads the library text written as lib.mtl; returns the material named name.
    Converter::ObjMaterial* Load(const std::string& text, const char* name = "m")
    {
        // Some tests call Load repeatedly, so what the previous library left behind has to go
        // before the next one is parsed. A material pointer from an earlier Load is therefore
        // replaced, not reused, by the callers.
        converter.ResetParseState();
        FileSystem::Entry entry;
        entry.location = Wide(Write("lib.mtl", text));
        entry.name = StringW(StringA("lib.mtl"));
        converter.LoadObjMaterialLibrary(&entry);
        // The table stores pointers, so the lookup yields a pointer to a pointer, or null for an
        // unknown name. Load passes that on as nullptr, and the caller has to check before using
        // the result.
        Converter::ObjMaterial* const* m = converter.material_by_name.QueryPointer(StringA(name));
        return m ? *m : nullptr;
    }
    /// The pixels of the texture's one field.
    RgbImage Decoded(const Converter::ObjTexture* texture)
    {
        RgbImage image;
        // A fatal ASSERT cannot be used in a function that returns a value, so a wrong count does
        // not leave the function here. The count is tested again before fields[0] is touched, and
        // the caller then gets an empty image.
        EXPECT_EQ(texture->fields.Count(), 1u);
        if (texture->fields.Count() == 1) {
            EXPECT_TRUE(TextureField::Decode(texture->fields[0].pointer(), texture->fields[0].Count(), image));
        }
        return image;
    }
};

// One statement and the three colours expected after it. The statement is the sole one in its
// material, so the colours it does not address show the defaults: 0.2 ambient, 0.8 diffuse, 0
// specular, with 1 as fourth component.
struct ColourCase {
    const char* line;
    float ambient[4];
    float diffuse[4];
    float specular[4];
};

TEST_F(MtlReader, ColourStatements)
{
    // Ka adds 0.1 to the components and caps them at 1: 0.5 gives 0.6, 0 gives 0.1, and 0.95 gives
    // 1 instead of 1.05. With two numbers the default is kept but still raised, 0.2 to 0.3. Kd is
    // clamped to 0..1, so 2 -1 0.5 becomes 1 0 0.5, while Ks stores the same numbers unclamped. An
    // unreadable component keeps its default, as the 0.8 in the Kd row with x shows.
    const ColourCase cases[] = {
        {"Ka 0.5 0.5 0.5", {0.6f, 0.6f, 0.6f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}},
        {"Ka 0.95 0 0", {1, 0.1f, 0.1f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}},
        {"Ka 0.5 0.5", {0.3f, 0.3f, 0.3f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}},
        {"Kd 2 -1 0.5", {0.2f, 0.2f, 0.2f, 1}, {1, 0, 0.5f, 1}, {0, 0, 0, 1}},
        {"Ks 2 -1 0.5", {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {2, -1, 0.5f, 1}},
        {"Kd 0.1 x 0.3", {0.2f, 0.2f, 0.2f, 1}, {0.1f, 0.8f, 0.3f, 1}, {0, 0, 0, 1}},
        {"Ke 1 1 1", {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}},
        {"K", {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}},
    };
    for (const ColourCase& c : cases) {
        Converter::ObjMaterial* m = Load(std::string("newmtl m\n") + c.line + "\n");
        ASSERT_NE(m, nullptr) << c.line;
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(m->info.ambient[i], c.ambient[i]) << c.line << " ambient " << i;
            EXPECT_FLOAT_EQ(m->info.diffuse[i], c.diffuse[i]) << c.line << " diffuse " << i;
            EXPECT_FLOAT_EQ(m->info.specular[i], c.specular[i]) << c.line << " specular " << i;
        }
    }
}

TEST_F(MtlReader, Shininess)
{
    // The rows with 96 and 1 prove that the number is used, because 0.5 is also the result when
    // there is none: an unreadable value, a bare Ns and the unknown Nx all leave 0.5.
    const std::pair<const char*, float> cases[] = {{"Ns 96", 1.0f}, {"Ns 1", 0.3f}, {"Ns 5", 0.5f}, {"Ns x", 0.5f},
                                                   {"Ns", 0.5f},    {"Nx 9", 0.5f}};
    for (const auto& [line, expected] : cases) {
        Converter::ObjMaterial* m = Load(std::string("newmtl m\n") + line + "\n");
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->info.shininess, expected) << line;
    }
}

TEST_F(MtlReader, StatementsWithoutMaterialAndNames)
{
    // The statements ahead of the first newmtl must neither fail nor create a material. The count
    // of three comes from the bare newmtl, whose name is empty, and the two named m.
    Converter::ObjMaterial* m = Load("Ka 1 1 1\nmap_Kd x.bmp\nnewmtl\nnewmtl m\nnewmtl m\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(converter.materials.Count(), 3u) << "an earlier material of the same name stays";
    EXPECT_EQ(converter.materials[2], m) << "the name finds the newest";
    EXPECT_STREQ(converter.materials[0]->name.c_str(), "");
    EXPECT_NE(LogText().find("Warning: trying to set map without material"), std::string::npos);
}

TEST_F(MtlReader, CommentsAreRemoved)
{
    SaveBmp("wood.bmp", Image(2, 2, 3, 1));
    // The names d and e stand inside comments, so c remains the one material. The block comment
    // spans a line end, and Kd follows its closing mark on the same line.
    Converter::ObjMaterial* m = Load("newmtl c // the first\n# newmtl d\n/* newmtl e\n */ Kd 0 0 0\nmap_Kd wood.bmp//x\n", "c");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(converter.materials.Count(), 1u);
    EXPECT_FLOAT_EQ(m->info.diffuse[0], 0.0f) << "the text after a block comment is read";
    EXPECT_NE(m->color_texture, nullptr) << "a path holding // is cut there";
}

TEST_F(MtlReader, MapStatementsAndOptions)
{
    SaveBmp("wood.bmp", Image(4, 2, 3, 1));
    std::filesystem::create_directories(dir / "tex");
    SaveBmp("tex/bark.bmp", Image(2, 2, 3, 5));
    // The options take three numbers each. Were one left unread, it would end up in the file name
    // and wood.bmp would not be found.
    Converter::ObjMaterial* m = Load("newmtl m\nmap_Kd -s 2 2 1 -o 0 0 0 wood.bmp\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->map_scale[0], 2.0f);
    EXPECT_EQ(m->map_scale[1], 2.0f);
    EXPECT_EQ(m->map_scale[2], 1.0f);
    ASSERT_NE(m->color_texture, nullptr);
    EXPECT_EQ(m->info.layers.Count(), 1u);
    EXPECT_EQ(m->info.layers[0].mode, 0x2100u);
    EXPECT_TRUE(recorder.Has("material 'm' has 1 layer(s)"));

    // "Map_Kd" is no map statement (the first letter is compared case-sensitively); "map_kd" is,
    // and a folder written with a backslash is found.
    m = Load("newmtl m\nMap_Kd wood.bmp\n");
    EXPECT_EQ(m->color_texture, nullptr);
    m = Load("newmtl m\nmap_kd \"tex\\bark.bmp\"\n");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->color_texture, nullptr);
    // The message names missing.bmp alone, which shows that -mm consumed its two numbers. The
    // unknown map_Ks is reported and sets no colour texture although its image exists.
    m = Load("newmtl m\nmap_Ks wood.bmp\nmap_Kd -mm 0 1 missing.bmp\n");
    EXPECT_EQ(m->color_texture, nullptr);
    EXPECT_TRUE(recorder.Has("unable to locate image 'missing.bmp'"));
    EXPECT_NE(LogText().find("Warning: trying to set unknown map type 'map_Ks'"), std::string::npos);
}

TEST_F(MtlReader, ColourAndTransparencyMakeFourChannels)
{
    const RgbImage colour = Image(4, 4, 3, 10);
    const RgbImage alpha = Image(4, 4, 1, 77);
    // Both formats are lossless here, so the decoded pixels can be compared for equality.
    SaveBmp("c.bmp", colour);
    SavePng("a.png", alpha);
    Converter::ObjMaterial* m = Load("newmtl m\nmap_Kd c.bmp\nmap_d a.png\n");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->color_texture, nullptr);
    const RgbImage out = Decoded(m->color_texture);
    ASSERT_EQ(out.channels, 4);
    ASSERT_EQ(out.width, 4u);
    // Pixels are packed without row padding. Pixel 5, for example, has its colour at 20 to 22 in
    // the result and 15 to 17 in the source, and its transparency at 23, taken from alpha pixel 5.
    for (std::uint64_t p = 0; p < 16; ++p) {
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out.pixels[4 * p + c], colour.pixels[3 * p + c]) << p;
        ASSERT_EQ(out.pixels[4 * p + 3], alpha.pixels[p]) << p;
    }
    EXPECT_EQ(m->color_texture->hash, Converter::HashTextureFields(m->color_texture->fields));
}

TEST_F(MtlReader, TransparencyAloneIsWhiteWithItsGrey)
{
    const RgbImage alpha = Image(2, 2, 1, 3);
    SavePng("a.png", alpha);
    Converter::ObjMaterial* m = Load("newmtl m\nmap_d a.png\n");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->color_texture, nullptr);
    const RgbImage out = Decoded(m->color_texture);
    ASSERT_EQ(out.channels, 4);
    for (std::uint64_t p = 0; p < 4; ++p) {
        EXPECT_EQ(out.pixels[4 * p], 255);
        EXPECT_EQ(out.pixels[4 * p + 2], 255);
        EXPECT_EQ(out.pixels[4 * p + 3], alpha.pixels[p]);
    }
}

TEST_F(MtlReader, TexturesAreSharedAndNamedUniquely)
{
    SaveBmp("woodwood.bmp", Image(2, 2, 3, 1));
    SaveBmp("woodwoodA.bmp", Image(2, 2, 3, 2));
    SaveBmp("woodwoodB.bmp", Image(2, 2, 3, 3));
    // No material is called m, so Load returns nullptr here and the materials are checked by
    // position. The names shorten to the same eight letters, woodwood; the second becomes
    // woodwoo0, and the third, finding that taken as well, woodwoo1.
    Load("newmtl a\nmap_Kd woodwood.bmp\nnewmtl b\nmap_Kd woodwood.bmp\nnewmtl c\nmap_Kd woodwoodA.bmp\n"
         "newmtl d\nbump woodwoodB.bmp\n");
    ASSERT_EQ(converter.materials.Count(), 4u);
    EXPECT_EQ(converter.materials[0]->color_texture, converter.materials[1]->color_texture) << "one texture, shared";
    EXPECT_EQ(converter.textures.Count(), 3u);
    EXPECT_STREQ(Converter::ShortNameToString(converter.materials[0]->color_texture->short_name).c_str(), "woodwood");
    EXPECT_STREQ(Converter::ShortNameToString(converter.materials[2]->color_texture->short_name).c_str(), "woodwoo0");
    ASSERT_NE(converter.materials[3]->bump_texture, nullptr);
    EXPECT_STREQ(Converter::ShortNameToString(converter.materials[3]->bump_texture->short_name).c_str(), "woodwoo1");
    EXPECT_EQ(converter.materials[3]->info.layers.Count(), 1u);
    EXPECT_TRUE(recorder.HasPrefix("bump map loaded '"));
}

TEST_F(MtlReader, ImagesThatDoNotLoadAreMessages)
{
    // The file exists and begins like a bitmap, so the lookup succeeds and the failure comes from
    // loading. Neither statement may leave a texture or a layer behind.
    Write("broken.bmp", "BMnot a bitmap");
    Converter::ObjMaterial* m = Load("newmtl m\nmap_Kd broken.bmp\nbump broken.bmp\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->color_texture, nullptr);
    EXPECT_EQ(m->bump_texture, nullptr);
    EXPECT_EQ(m->info.layers.Count(), 0u);
    EXPECT_TRUE(recorder.HasPrefix("Warning: Unable to load '"));
    EXPECT_TRUE(recorder.Has("material 'm' has 0 layer(s)"));
}

TEST(ShortNames, IncrementAndText)
{
    // Names are eight characters, padded with spaces. A name without a final digit gets a 0
    // appended, or put over its last letter when full. A carry grows to the left into free space
    // (tex9 to tex10) or over a letter (abcdefg9 to abcdef10), and eight nines wrap to zeros.
    const std::pair<const char*, const char*> increments[] = {
        {"tex     ", "tex0    "}, {"tex9    ", "tex10   "}, {"abcdefg9", "abcdef10"}, {"abcdefgh", "abcdefg0"},
        {"a99     ", "a100    "}, {"99999999", "00000000"}, {"ab12    ", "ab13    "}, {"x9999999", "10000000"},
    };
    for (const auto& [from, to] : increments) {
        std::uint64_t name = Converter::MakeShortName(StringW(StringA(from)));
        Converter::IncrementShortName(name);
        // The ninth byte stays zero and ends the string, since the eight bytes of the name carry
        // no terminator.
        char text[9] = {};
        std::memcpy(text, &name, 8);
        EXPECT_STREQ(text, to) << from;
    }
    // Trailing padding is cut and inner spaces stay, but a name of spaces alone yields one space
    // instead of an empty string.
    const std::pair<const char*, const char*> texts[] = {{"ab      ", "ab"}, {"        ", " "}, {"abcdefgh", "abcdefgh"},
                                                         {"a b     ", "a b"}};
    for (const auto& [from, to] : texts)
        EXPECT_STREQ(Converter::ShortNameToString(Converter::MakeShortName(StringW(StringA(from)))).c_str(), to) << from;
    EXPECT_STREQ(Converter::ShortNameToString(Converter::MakeShortName(StringW(StringA("longer than eight")))).c_str(),
                 "longer t");
}

TEST(TextureFieldHash, GoldenValues)
{
    Array<Zarn::FieldBytes, Strategy::Adopt> fields;
    EXPECT_EQ(Converter::HashTextureFields(fields), 0u);
    fields.SetSize(1);
    EXPECT_EQ(Converter::HashTextureFields(fields), 0u) << "an empty array hashes to 0";
    fields[0].SetSize(2);
    fields[0][0] = 1;
    // The last steps need 64 bits: 1049856 * 9 = 9448704, xor 4613 gives 9453317, and the product
    // with 32769 takes 39 bits. Reading this byte as 255 would change the sum from 1040 to 1296
    // and with it the result.
    fields[0][1] = 0xFF; // taken as the signed byte -1
    // a: 1 -> 1025 -> 1041; 1040 -> 1066000 -> 1049856; f = a * 9, f ^= f >> 11, f *= 32769.
    EXPECT_EQ(Converter::HashTextureFields(fields), 0x482012bf05ull);
    fields.SetSize(2); // two empty arrays: 0 * 17 + 0
    EXPECT_EQ(Converter::HashTextureFields(fields), 0u);
}

} // namespace
